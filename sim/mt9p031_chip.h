// The MT9P031 image sensor as it reads its own registers, the same chip on the USB 2.0 and the
// PCI Express cameras: the window it puts out, skipping and binning (both by pairs of columns
// and rows: it is a mosaic sensor), the exposure its shutter width and row time give, and the
// gain of its gain register.
//
// Its pixel array, from the datasheet's description of the array and of registers 1-4: 2752
// columns by 2004 rows, addressed from 0 by the window registers. The active image, 2592 x 1944,
// starts at column 16 and row 54 (the registers' power-on column and row start); around it lie
// a boundary of active pixels (columns 10-15 and 2608-2617, rows 50-53 and 1998-2001) and
// optically black pixels. A window may start at any row and column (row start 0-2004, column
// start 0-2750) and reach 2006 rows and 2752 columns (row size up to 2005, column size up to
// 2751): the chip reads every row and column of its array the window covers, boundary and black
// ones included, and none past it; a window beyond row 2003 or column 2751 puts out fewer lines
// or shorter ones.
#pragma once

#include <cstdint>
#include <functional>

namespace w5sim {

inline constexpr uint32_t kMt9p031Columns = 2752, kMt9p031Rows = 2004;
inline constexpr uint32_t kMt9p031ActiveX = 16, kMt9p031ActiveY = 54;
inline constexpr uint32_t kMt9p031ActiveWidth = 2592, kMt9p031ActiveHeight = 1944;

struct Mt9p031Readout {
    uint32_t x0 = 0, y0 = 0;        // first column and row of the window
    uint32_t width = 0, height = 0; // samples a line and lines put out: those the array has
    uint32_t stepX = 1, stepY = 1;  // pairs from one pair put out to the next
    uint32_t binX = 1, binY = 1;    // same-colour samples averaged into one
    double exposureUs = 0, gain = 1;
};

// From the chip's registers (8-bit addresses), its PLL fed with inputMHz.
Mt9p031Readout mt9p031Readout(const std::function<uint16_t(uint16_t)>& reg, double inputMHz);

// Puts the readout into a camera's picture record, whose fields of the window, the sampling,
// the exposure and the gain have the readout's names, and whose scene spans the active image
// (arrayWidth x arrayHeight behind darkColumns and darkRows of the array).
template <typename Picture> void takeMt9p031Readout(const Mt9p031Readout& r, Picture& p) {
    p.arrayWidth = kMt9p031ActiveWidth, p.arrayHeight = kMt9p031ActiveHeight;
    p.darkColumns = kMt9p031ActiveX, p.darkRows = kMt9p031ActiveY;
    p.x0 = r.x0, p.y0 = r.y0, p.width = r.width, p.height = r.height;
    p.stepX = r.stepX, p.stepY = r.stepY, p.binX = r.binX, p.binY = r.binY;
    p.exposureUs = r.exposureUs, p.gain = r.gain;
}

} // namespace w5sim
