// What the simulated USB 2.0 camera's sensor shows: the scene of usb/usb3_scene.h laid over
// the sensor's whole pixel array (2592 x 1944 on the MT9P031, 3856 x 2764 on the MT9J003),
// read out as the sensor's own registers say.
//
// - Window: the sensor's start and size registers crop the array at sensor coordinates. The
//   MT9P031's active image lies behind 16 columns and 54 rows of its array (mt9p031_chip.h);
//   the MT9J003's column 0 and row 0 are its first active ones. Each chip reads only the rows and
//   columns its array has: a window past them puts out fewer lines, or shorter ones.
// - Black level: every sample stands on a pedestal, 168 on the 12-bit scale (the MT9J003's is its
//   data pedestal register).
// - Skipping reads pairs of columns (and rows) and leaves out the pairs between, so a colour
//   sensor keeps its mosaic; binning averages the left-out samples of the same colour in.
// - Exposure from the shutter registers and the row time the clock and blanking registers
//   give; gain as the gain register decodes. A sample is the pedestal and radiance x exposure x gain x
//   kSceneResponse x full scale, cut at full scale.
// - Depth from FPGA register 4 (0: 8 bits, 1: 10, else 12).
// - A field has as many lines as the sensor puts out for its window: a line of the FPGA's own
//   (full scale and zero by turns, unlike any picture) first, then the window's rows from its
//   first on; the window's last row stays behind.
// - The MT9J003 board's sensor is the colour one: red at even sensor rows and columns.
// - With the camera's row-number test pattern (row_numbers.h) every sample is the pattern's at
//   its sensor column and row, at the depth of the field: no scene, pedestal, exposure or gain.
#pragma once

#include <cstdint>
#include <span>

namespace w5sim {

struct Usb2Camera;

struct Usb2Picture {
    uint32_t width = 0, height = 0; // samples a line and lines the sensor sends
    unsigned bitsPerSample = 12;
    uint32_t x0 = 0, y0 = 0;         // the window's first sensor column and row
    uint32_t stepX = 1, stepY = 1;   // 2: every other pair of columns (rows)
    uint32_t binX = 1, binY = 1;     // same-colour samples averaged into one
    double exposureUs = 0, gain = 1;
    bool colour = false;
    uint32_t arrayWidth = 0, arrayHeight = 0; // the active pixel array the scene spans
    uint32_t darkColumns = 0, darkRows = 0;   // the array's columns and rows before it
    double pedestal = 0;                      // the black level, on the 12-bit scale
    bool rowNumbers = false;                  // the row-number test pattern instead of the scene
    bool operator==(const Usb2Picture&) const = default;
};

// The picture the sensor and FPGA registers describe; false when they describe none.
bool usb2Picture(const Usb2Camera& camera, Usb2Picture& out);
// One line of samples of that picture.
void usb2PictureLine(const Usb2Picture& p, uint32_t line, std::span<uint16_t> samples);
// The line the FPGA opens each field with.
void usb2FpgaLine(unsigned bitsPerSample, std::span<uint16_t> samples);
// Between fields: the next field shows the picture the registers describe now.
void usb2SceneApply(Usb2Camera& camera);

} // namespace w5sim
