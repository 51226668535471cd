// The MT9P031 image sensor as it reads its own registers, the same chip on the USB 2.0 and the
// PCI Express cameras: the window it puts out, skipping and binning (both by pairs of columns
// and rows: it is a mosaic sensor), the exposure its shutter width and row time give, and the
// gain of its gain register.
#pragma once

#include <cstdint>
#include <functional>

namespace w5sim {

struct Mt9p031Readout {
    uint32_t x0 = 0, y0 = 0;        // first column and row of the window
    uint32_t width = 0, height = 0; // samples a line and lines put out
    uint32_t stepX = 1, stepY = 1;  // pairs from one pair put out to the next
    uint32_t binX = 1, binY = 1;    // same-colour samples averaged into one
    double exposureUs = 0, gain = 1;
};

// From the chip's registers (8-bit addresses), its PLL fed with inputMHz.
Mt9p031Readout mt9p031Readout(const std::function<uint16_t(uint16_t)>& reg, double inputMHz);

// Puts the readout into a camera's picture record, whose fields of the window, the sampling,
// the exposure and the gain have the readout's names.
template <typename Picture> void takeMt9p031Readout(const Mt9p031Readout& r, Picture& p) {
    p.x0 = r.x0, p.y0 = r.y0, p.width = r.width, p.height = r.height;
    p.stepX = r.stepX, p.stepY = r.stepY, p.binX = r.binX, p.binY = r.binY;
    p.exposureUs = r.exposureUs, p.gain = r.gain;
}

} // namespace w5sim
