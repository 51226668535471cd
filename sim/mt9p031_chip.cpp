#include "mt9p031_chip.h"

#include <algorithm>

#include "sensor_window.h"

namespace w5sim {

namespace {

enum : uint16_t {
    kRowStart = 1,
    kColumnStart = 2,
    kRowSize = 3,
    kColumnSize = 4,
    kHorizontalBlank = 5,
    kShutterUpper = 8,
    kShutterLower = 9,
    kPllControl = 16,
    kPllConfig1 = 17,
    kPllConfig2 = 18,
    kRowMode = 34,
    kColumnMode = 35,
    kGain = 53,
};
// The least horizontal blanking the chip keeps, by column binning and row binning (1, 2, 4).
constexpr uint32_t kBlankMin[3][3] = {{450, 430, 420}, {796, 776, 766}, {1488, 1468, 1458}};

unsigned binIndex(uint32_t bin) {
    return bin >= 4 ? 2 : bin >= 2 ? 1 : 0;
}

double pixelMHz(const std::function<uint16_t(uint16_t)>& reg, double inputMHz) {
    if (!(reg(kPllControl) & 2)) return inputMHz; // PLL bypassed
    const uint16_t c1 = reg(kPllConfig1);
    const double m = c1 >> 8, n = (c1 & 0x3F) + 1, p1 = (reg(kPllConfig2) & 0x1F) + 1;
    return m == 0 ? inputMHz : inputMHz * m / n / p1;
}

// Analog gain in eighths (times 2 with bit 6), digital gain 1 + code / 8.
double gainOf(uint16_t v) {
    const double analog = (v & 0x3F) / 8.0 * (v & 0x40 ? 2 : 1);
    return analog * (1 + ((v >> 8) & 0x7F) / 8.0);
}

} // namespace

Mt9p031Readout mt9p031Readout(const std::function<uint16_t(uint16_t)>& reg, double inputMHz) {
    Mt9p031Readout p;
    const uint16_t cm = reg(kColumnMode), rm = reg(kRowMode);
    p.stepX = (cm & 7) + 1, p.binX = ((cm >> 4) & 3) + 1;
    p.stepY = (rm & 7) + 1, p.binY = ((rm >> 4) & 3) + 1;
    p.x0 = reg(kColumnStart), p.y0 = reg(kRowStart);
    // The row time counts the columns the window asks for; only those of the array come out.
    const uint32_t columns = (reg(kColumnSize) + 1u) / p.stepX;
    p.width = samplesBefore(kMt9p031Columns, p.x0, columns, p.stepX, true);
    p.height = samplesBefore(kMt9p031Rows, p.y0, (reg(kRowSize) + 1u) / p.stepY, p.stepY, true);
    const double pixel = 1 / pixelMHz(reg, inputMHz); // microseconds
    const double blank =
        std::max<double>(reg(kHorizontalBlank) + 1.0, kBlankMin[binIndex(p.binX)][binIndex(p.binY)]);
    const double row = 2 * pixel * std::max(columns / 2.0 + blank, 140.0 + 346.0 * p.binY);
    // A shutter width of 0 integrates as 1 row.
    const uint32_t shutter = std::max(uint32_t(reg(kShutterUpper)) << 16 | reg(kShutterLower), 1u);
    p.exposureUs = std::max(0.0, shutter * row - 2 * pixel * (208.0 * p.binY + 5));
    p.gain = gainOf(reg(kGain));
    return p;
}

} // namespace w5sim
