// What a simulated PCI Express camera shows, from the device side: the sensor reads its own
// registers (window, skipping or binning, integration, gain) and renders a fixed scene lying on
// its whole pixel array; the FPGA's frame former takes the columns, rows and data format the
// drivers programmed (registers 116, 120 and 128) from what the sensor puts out.
//
// - Scene: a ramp from black at the active image's left edge to full light at its right edge,
//   brighter towards the bottom, with a fine texture, so that every window shows where it lies;
//   the array's pixels around the active image see no light.
// - Each chip reads only the rows and columns its array has: a window past them puts out fewer
//   lines, or shorter ones (what each chip has and how it holds its window registers is with
//   its registers in pcie_picture.cpp and mt9p031_chip.h).
// - A sample is radiance x exposure (microseconds) x gain x kPcieResponse x full scale of the
//   sensor's converter, cut at full scale: brightness follows exposure x gain. No pedestal.
// - The MT9P031 skips and bins pairs of columns and rows (it is a mosaic sensor); the MT9V034
//   bins neighbours; the EV76C560 sub-samples every other column and row.
// - Samples of 8 bits (an 8-bit mode or 8 data bits) are the converter's top 8 bits, sent one
//   byte each; a deeper data format has the converter's samples at that depth (shifted).
// - A chip set to the row-number test pattern (row_numbers.h) puts out the pattern at its sensor
//   columns and rows instead, at the data format's depth.
#pragma once

#include <cstdint>
#include <span>

#include "pcie/pcie_sensor_model.h"

namespace w5sim {

// Full light at 10 ms and gain 1 reaches 0.8 of full scale.
inline constexpr double kPcieResponse = 0.8 / 10000.0;

struct PcieSensorPicture {
    uint32_t arrayWidth = 0, arrayHeight = 0; // the active image, which the scene spans
    uint32_t darkColumns = 0, darkRows = 0;   // the array's columns and rows before it
    unsigned bits = 10;                       // the sensor's converter
    uint32_t x0 = 0, y0 = 0;                  // first sensor column and row of the window
    uint32_t width = 0, height = 0;           // samples a line and lines the sensor puts out
    uint32_t stepX = 1, stepY = 1;            // sensor pixels (pairs when `pairs`) between samples
    uint32_t binX = 1, binY = 1;              // samples averaged into one
    bool pairs = false;
    double exposureUs = 0, gain = 1;
    bool rowNumbers = false; // the row-number test pattern instead of the scene
};

// The picture the chip's registers describe now.
PcieSensorPicture pcieSensorPicture(const PcieSensorModel& m);
// Light (0 to 1) at pixel (x, y) of the active image.
double pcieRadiance(uint32_t x, uint32_t y, uint32_t arrayWidth, uint32_t arrayHeight);
// Sample i of the sensor's output line `line`, at the converter's depth.
uint16_t pcieSensorSample(const PcieSensorPicture& p, uint32_t i, uint32_t line);

// What the frame former sends for the format the drivers programmed.
struct PcieFrameFormat {
    uint32_t columns, rows;
    uint32_t bits;  // depth nibble of the header: 8 for 8-bit samples, else the data bits
    uint8_t slot;   // mode-ring slot
    bool eightBit;  // one byte a sample (8 bits), else two
};
// From FPGA registers 116 (columns), 120 (rows) and 128 (data format).
PcieFrameFormat pcieFrameFormat(uint32_t columnsWord, uint32_t rowsWord, uint32_t formatWord);
// One line of the frame: the sensor's line at the format's depth, 0 where the sensor sent
// nothing.
void pcieFrameLine(const PcieSensorPicture& p, const PcieFrameFormat& f, uint32_t line, std::span<uint16_t> out);
// The line the frame former sends first of every field's lines, before the picture's: full
// scale and 0 in turn, which no picture line shows.
void pcieLeadingLine(const PcieFrameFormat& f, std::span<uint16_t> out);

} // namespace w5sim
