#include "pcie/pcie_picture.h"

#include <algorithm>
#include <cmath>

#include "mt9p031_chip.h"
#include "row_numbers.h"
#include "sensor_window.h"

namespace w5sim {

namespace {

uint16_t reg(const PcieSensorModel& m, uint16_t address) {
    const auto at = m.registers.find(address);
    return at == m.registers.end() ? 0 : at->second;
}

// MT9P031 (its array in mt9p031_chip.h), behind a PLL fed with 24 MHz.
void mt9p031(const PcieSensorModel& m, PcieSensorPicture& p) {
    p.bits = 12, p.pairs = true;
    takeMt9p031Readout(mt9p031Readout([&](uint16_t address) { return reg(m, address); }, 24), p);
}

// MT9V034, clocked at 27 MHz by the board. Its array, from the datasheet's description of the
// array and of registers 1-4: its window registers address it with the first optically active
// column at 1 and row at 4, and 753 columns by 481 rows are optically active (the 752 x 480 of
// the image and one more of each for mirrored readout); the scene spans the 752 x 480. The chip
// holds each window register within its range (column start 1-752, row start 4-482, height
// 1-480, width 1-752): a value beyond it reads as the range's end. It reads no row or column
// past the optically active ones: a window of row start 300 and height 480 puts out 185 lines.
enum : uint16_t {
    kV034ColumnStart = 1,
    kV034RowStart = 2,
    kV034WindowHeight = 3,
    kV034WindowWidth = 4,
    kV034HorizontalBlank = 5,
    kV034TotalShutter = 11,
    kV034ReadMode = 13,
    kV034AnalogGain = 53,
    kV034DigitalGain = 128,
    kV034FineShutter = 213,
};
constexpr double kV034PixelMHz = 27;
constexpr uint32_t kV034Width = 752, kV034Height = 480;
constexpr uint32_t kV034FirstColumn = 1, kV034FirstRow = 4, kV034LastRowStart = 482;
constexpr uint32_t kV034ColumnsEnd = kV034FirstColumn + 753, kV034RowsEnd = kV034FirstRow + 481;

uint32_t clampedReg(const PcieSensorModel& m, uint16_t address, uint32_t least, uint32_t most) {
    return std::clamp<uint32_t>(reg(m, address), least, most);
}

void mt9v034(const PcieSensorModel& m, PcieSensorPicture& p) {
    p.arrayWidth = kV034Width, p.arrayHeight = kV034Height, p.bits = 10;
    p.darkColumns = kV034FirstColumn, p.darkRows = kV034FirstRow;
    // Read mode: row binning in bits 0-1, column binning in bits 2-3 (0: none, 1: 2, 2: 4).
    const uint16_t mode = reg(m, kV034ReadMode);
    p.binY = 1u << std::min(mode & 3, 2), p.binX = 1u << std::min((mode >> 2) & 3, 2);
    p.stepX = p.binX, p.stepY = p.binY;
    p.x0 = clampedReg(m, kV034ColumnStart, kV034FirstColumn, kV034Width);
    p.y0 = clampedReg(m, kV034RowStart, kV034FirstRow, kV034LastRowStart);
    const uint32_t windowWidth = clampedReg(m, kV034WindowWidth, 1, kV034Width);
    const uint32_t windowHeight = clampedReg(m, kV034WindowHeight, 1, kV034Height);
    p.width = samplesBefore(kV034ColumnsEnd, p.x0, windowWidth / p.binX, p.stepX, false);
    p.height = samplesBefore(kV034RowsEnd, p.y0, windowHeight / p.binY, p.stepY, false);
    const double rowClocks = windowWidth + reg(m, kV034HorizontalBlank);
    const double rows = reg(m, kV034TotalShutter) + (rowClocks > 0 ? reg(m, kV034FineShutter) / rowClocks : 0);
    p.exposureUs = rows * rowClocks / kV034PixelMHz;
    // Analog gain in sixteenths; the digital gain in quarters above 4.
    const uint16_t digital = reg(m, kV034DigitalGain);
    p.gain = reg(m, kV034AnalogGain) / 16.0 * (digital >= 4 ? digital / 4.0 : 1.0);
}

// EV76C560: a 1280 x 1024 array (the datasheet's pixel array), which its region-of-interest
// registers address from 0; the chip reads no row or column past it. Its PLL runs at 114 MHz,
// or 96 with the other setting.
enum : uint16_t {
    kEvLineLength = 4,
    kEvPll = 8,
    kEvSubSampling = 10,
    kEvIntegration = 14,
    kEvGain = 17,
    kEvRoiY = 18,
    kEvRoiHeight = 19,
    kEvRoiX = 20,
    kEvRoiWidth = 21,
};

// Coarse steps 1, 1.5, 2, 3, 4, 6, 8 in bits 8-10; a fine byte of range 2^(bits 6-7) and
// 1 + (bits 0-5) / 64.
double evGain(uint16_t v) {
    constexpr double kCoarse[8] = {1, 1.5, 2, 3, 4, 6, 8, 8};
    const uint32_t fine = v & 0xFF;
    return kCoarse[(v >> 8) & 7] * double(1u << (fine >> 6)) * (1 + (fine & 0x3F) / 64.0);
}

void ev76c560(const PcieSensorModel& m, PcieSensorPicture& p) {
    p.arrayWidth = 1280, p.arrayHeight = 1024, p.bits = 10;
    // Sub-sampling: columns by 2 when bits 0-1 are set, rows by 2 when bits 8-9 are.
    const uint16_t sub = reg(m, kEvSubSampling);
    p.stepX = (sub & 3) != 0 ? 2 : 1, p.stepY = (sub & 0x300) != 0 ? 2 : 1;
    p.x0 = reg(m, kEvRoiX), p.y0 = reg(m, kEvRoiY);
    p.width = samplesBefore(p.arrayWidth, p.x0, reg(m, kEvRoiWidth) / p.stepX, p.stepX, false);
    p.height = samplesBefore(p.arrayHeight, p.y0, reg(m, kEvRoiHeight) / p.stepY, p.stepY, false);
    const double mhz = reg(m, kEvPll) == 0x5E21 ? 96 : 114;
    const double row = 16.0 * (reg(m, kEvLineLength) & 0x7FF) / mhz; // microseconds
    p.exposureUs = reg(m, kEvIntegration) * row;
    p.gain = evGain(reg(m, kEvGain));
}

} // namespace

PcieSensorPicture pcieSensorPicture(const PcieSensorModel& m) {
    PcieSensorPicture p;
    p.rowNumbers = m.rowNumbers;
    switch (m.chip) {
    case PcieSensorChip::Mt9p031: mt9p031(m, p); break;
    case PcieSensorChip::Mt9v034: mt9v034(m, p); break;
    case PcieSensorChip::Ev76c560: ev76c560(m, p); break;
    }
    return p;
}

double pcieRadiance(uint32_t x, uint32_t y, uint32_t arrayWidth, uint32_t arrayHeight) {
    if (x >= arrayWidth || y >= arrayHeight) return 0;
    const double ramp = arrayWidth > 1 ? double(x) / (arrayWidth - 1) : 0;
    const double rise = 0.6 + 0.4 * (arrayHeight > 1 ? double(y) / (arrayHeight - 1) : 0);
    const double texture = 0.75 + 0.25 * double((x * 13 + y * 7) & 31) / 31;
    return ramp * rise * texture;
}

namespace {

// Light at sensor pixel (x, y): the scene's on the active image, none around it.
double lightAt(const PcieSensorPicture& p, uint32_t x, uint32_t y) {
    if (x < p.darkColumns || y < p.darkRows) return 0;
    return pcieRadiance(x - p.darkColumns, y - p.darkRows, p.arrayWidth, p.arrayHeight);
}

// The sample at sensor pixel (x, y) with its binned neighbours, `scale` the full-light value.
uint16_t sampleAt(const PcieSensorPicture& p, uint32_t x, uint32_t y, double scale, double full) {
    const uint32_t apart = p.pairs ? 2 : 1; // neighbours binned together
    double sum = 0;
    for (uint32_t by = 0; by < p.binY; ++by)
        for (uint32_t bx = 0; bx < p.binX; ++bx)
            sum += lightAt(p, x + apart * bx, y + apart * by);
    return uint16_t(std::clamp(std::floor(sum / (p.binX * p.binY) * scale), 0.0, full));
}

double fullScale(const PcieSensorPicture& p) {
    return double((1u << p.bits) - 1);
}

double lightScale(const PcieSensorPicture& p) {
    return p.exposureUs * p.gain * kPcieResponse * fullScale(p);
}

} // namespace

uint16_t pcieSensorSample(const PcieSensorPicture& p, uint32_t i, uint32_t line) {
    return sampleAt(p, sensorAt(p.x0, i, p.stepX, p.pairs), sensorAt(p.y0, line, p.stepY, p.pairs), lightScale(p),
                    fullScale(p));
}

PcieFrameFormat pcieFrameFormat(uint32_t columnsWord, uint32_t rowsWord, uint32_t formatWord) {
    // The data format: the mode-ring slot in bits 24-31, an 8-bit mode in bit 13, the data bits
    // in bits 16-19. Samples of 8 bits go one byte each.
    const uint32_t bits = (formatWord & 0x2000) != 0 ? 8 : (formatWord >> 16) & 0xF;
    return {columnsWord & 0xFFFF, rowsWord & 0xFFFF, bits, uint8_t(formatWord >> 24), bits == 8};
}

void pcieFrameLine(const PcieSensorPicture& p, const PcieFrameFormat& f, uint32_t line, std::span<uint16_t> out) {
    const unsigned depth = f.eightBit ? 8 : f.bits;
    const double scale = lightScale(p), full = fullScale(p);
    const uint32_t y = sensorAt(p.y0, line, p.stepY, p.pairs);
    for (uint32_t i = 0; i < out.size(); ++i) {
        const bool sent = i < p.width && line < p.height;
        const uint32_t x = sensorAt(p.x0, i, p.stepX, p.pairs);
        if (p.rowNumbers) {
            out[i] = sent ? rowNumberSample(y, x, depth) : 0;
            continue;
        }
        const uint32_t v = sent ? sampleAt(p, x, y, scale, full) : 0;
        out[i] = uint16_t(depth <= p.bits ? v >> (p.bits - depth) : v << (depth - p.bits));
    }
}

void pcieLeadingLine(const PcieFrameFormat& f, std::span<uint16_t> out) {
    const unsigned depth = f.eightBit ? 8 : std::min(f.bits, 16u);
    const auto top = uint16_t((1u << depth) - 1);
    for (uint32_t i = 0; i < out.size(); ++i)
        out[i] = i % 2 == 0 ? top : 0;
}

} // namespace w5sim
