// The picture of a simulated PCI Express camera: what each sensor shows as its registers say.
// Exposure and gain set by the sensor's own driver scale the signal in proportion; a window
// is the crop of the full frame at sensor coordinates, also when the sensor skips or bins.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "pcie/pcie_picture.h"
#include "platform/clock.h"
#include "sensors/pcie/pcie_sensors.h"
#include "support/pcie_register_board.h"
#include "w5api/w5status.h"

namespace {

using w5sim::PcieSensorChip;
using w5sim::PcieSensorPicture;

// The frame the FPGA sends for the words the driver wrote last.
std::vector<std::vector<uint16_t>> Frame(pcietest::RegisterBoard& b) {
    const w5sim::PcieFrameFormat f = w5sim::pcieFrameFormat(b.fpga[116], b.fpga[120], b.fpga[128]);
    const PcieSensorPicture p = w5sim::pcieSensorPicture(b.sensor);
    std::vector<std::vector<uint16_t>> lines(f.rows, std::vector<uint16_t>(f.columns));
    for (uint32_t y = 0; y < f.rows; ++y)
        w5sim::pcieFrameLine(p, f, y, lines[y]);
    return lines;
}

// The mean of the samples below `ceiling` in both frames, of the first frame.
double MeanBelow(const std::vector<std::vector<uint16_t>>& a, const std::vector<std::vector<uint16_t>>& b,
                 uint32_t ceiling) {
    double sum = 0;
    size_t n = 0;
    for (size_t y = 0; y < a.size(); ++y)
        for (size_t x = 0; x < a[y].size(); ++x)
            if (a[y][x] < ceiling && b[y][x] < ceiling) sum += a[y][x], ++n;
    return n != 0 ? sum / double(n) : 0;
}

struct DriverCase {
    const char* name;
    PcieSensorChip chip;
    int32_t (*setMode)(DeviceHandle*, _CAMERA*, tXMODE&);
    uint32_t width, height;
    int32_t mhz;
};

class PcieDriverPicture : public ::testing::TestWithParam<DriverCase> {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override { w5clock::UseVirtualClock(false); }

    // The full frame at an exposure (seconds) and gain (dB), as the driver programs it.
    std::vector<std::vector<uint16_t>> Take(double exposure, double gainDb) {
        const DriverCase& c = GetParam();
        tXMODE e{};
        e.mode.dwBinX = e.mode.dwBinY = e.mode.dwSkpX = e.mode.dwSkpY = 1;
        e.mode.Frequency = c.mhz * 1000000;
        e.mode.Htotal = int32_t(c.width);
        e.sensorWidth = c.width;
        e.sensorHeight = c.height;
        e.exposure = exposure;
        e.gainDb = gainDb;
        board.camera->usb20.frameRateReset = 1;
        EXPECT_EQ(c.setMode(board.handle.get(), board.camera.get(), e), ZA_OK);
        return Frame(board);
    }

    pcietest::RegisterBoard board{GetParam().chip};
};

// Twice the exposure, or 6.02 dB more gain, doubles every sample below saturation (the
// sensors have no pedestal: black is 0). The shutter counts whole rows, so a few per cent.
TEST_P(PcieDriverPicture, ExposureAndGainScaleTheSignal) {
    board.camera->sensor.sensorDataBits = 12;
    board.camera->busSpeedLimit = 800;
    board.fpga[40] = 0x1000;
    const auto base = Take(0.004, 0);
    const auto longer = Take(0.008, 0);
    const auto brighter = Take(0.004, 20 * std::log10(2.0));
    ASSERT_EQ(base.size(), GetParam().height);
    ASSERT_EQ(base[0].size(), GetParam().width);
    const double mean = MeanBelow(base, longer, 4000);
    ASSERT_GT(mean, 50) << "the scene shows";
    EXPECT_NEAR(MeanBelow(longer, base, 4000) / mean, 2.0, 0.06);
    EXPECT_NEAR(MeanBelow(brighter, base, 4000) / MeanBelow(base, brighter, 4000), 2.0, 0.06);
    // The left edge of the scene is black at any exposure.
    EXPECT_EQ(longer[GetParam().height / 2][0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, PcieDriverPicture,
    ::testing::Values(DriverCase{"Mt9p031", PcieSensorChip::Mt9p031, SetMode2DeviceMT9P, 2592, 1944, 96},
                      DriverCase{"Mt9v034", PcieSensorChip::Mt9v034, SetMode2DeviceMT9V, 752, 480, 27},
                      DriverCase{"Ev76c560", PcieSensorChip::Ev76c560, SetMode2DeviceEV, 1280, 1024, 114}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

// A window set on the chip (its row time kept) is the full frame's samples at the window's
// place: sensor coordinates, skipped or binned as the full frame is.
TEST(PcieSensorPicture, AWindowIsTheCropOfTheFullFrame) {
    using Registers = std::map<uint16_t, uint16_t>;
    struct Case {
        const char* name;
        PcieSensorChip chip;
        Registers full;   // the whole array, exposure and gain
        Registers window; // what a window changes
        uint32_t atX, atY; // where the window's first sample lies in the full frame
    };
    // MT9P031: PLL at 96 MHz, shutter 60 rows; a window of 1000 columns keeps the row (half the
    // columns put out and the blanking) with more blanking. Skipping reads pairs of columns and
    // rows two pairs apart.
    const Registers p031 = {{1, 0},    {2, 0},  {3, 1943}, {4, 2591},   {5, 1193}, {9, 60},
                            {16, 0x53}, {17, 0x2003}, {18, 1}, {53, 8}};
    Registers p031Skip = p031;
    p031Skip[34] = 1, p031Skip[35] = 1;
    // MT9V034: 100 rows of 813 clocks; a window 452 narrower keeps the row with more blanking.
    // The chip's first column and row are 1 and 4 (its least column and row starts).
    const Registers v034 = {{1, 1}, {2, 4}, {3, 480}, {4, 752}, {5, 61}, {11, 100}, {53, 16}};
    Registers v034Bin = v034;
    v034Bin[13] = 5; // 2 x 2
    // EV76C560: the row is the line length's, whatever the window.
    const Registers ev = {{4, 0x8070}, {8, 0x5F21}, {14, 300}, {17, 0}, {18, 0}, {19, 1024}, {20, 0}, {21, 1280}};
    Registers evSub = ev;
    evSub[10] = 0x0201;
    const Case cases[] = {
        {"Mt9p031", PcieSensorChip::Mt9p031, p031, {{1, 100}, {2, 64}, {3, 299}, {4, 999}, {5, 1989}}, 64, 100},
        {"Mt9p031Skipping", PcieSensorChip::Mt9p031, p031Skip, {{1, 100}, {2, 200}, {3, 599}, {4, 999}, {5, 1591}},
         100, 50},
        {"Mt9v034", PcieSensorChip::Mt9v034, v034, {{1, 41}, {2, 34}, {3, 200}, {4, 300}, {5, 513}}, 40, 30},
        {"Mt9v034Binning", PcieSensorChip::Mt9v034, v034Bin, {{1, 41}, {2, 34}, {3, 200}, {4, 300}, {5, 513}}, 20, 15},
        {"Ev76c560", PcieSensorChip::Ev76c560, ev, {{18, 100}, {19, 300}, {20, 200}, {21, 600}}, 200, 100},
        {"Ev76c560SubSampling", PcieSensorChip::Ev76c560, evSub, {{18, 100}, {19, 300}, {20, 200}, {21, 600}}, 100, 50},
    };
    for (const Case& c : cases) {
        w5sim::PcieSensorModel m = w5sim::pcieSensorModel(c.chip);
        for (auto [reg, value] : c.full)
            m.registers[reg] = value;
        const PcieSensorPicture full = w5sim::pcieSensorPicture(m);
        for (auto [reg, value] : c.window)
            m.registers[reg] = value;
        const PcieSensorPicture window = w5sim::pcieSensorPicture(m);
        EXPECT_DOUBLE_EQ(window.exposureUs, full.exposureUs) << c.name;
        ASSERT_GT(window.width, 0u) << c.name;
        ASSERT_LT(window.width, full.width) << c.name;
        ASSERT_LT(window.height, full.height) << c.name;
        size_t differ = 0, lit = 0;
        for (uint32_t y = 0; y < window.height; ++y)
            for (uint32_t x = 0; x < window.width; ++x) {
                const uint16_t v = w5sim::pcieSensorSample(window, x, y);
                differ += v != w5sim::pcieSensorSample(full, c.atX + x, c.atY + y);
                lit += v > 0;
            }
        EXPECT_EQ(differ, 0u) << c.name;
        EXPECT_GT(lit, size_t(window.width) * window.height / 2) << c.name;
    }
}

// The FPGA sends 8-bit samples as the top 8 bits of the converter's, and deeper data formats at
// their depth: an 8-bit frame is the 16-bit one at 8 bits.
TEST(PcieSensorPicture, EightBitSamplesAreTheDeepOnesAtEightBits) {
    w5sim::PcieSensorModel m = w5sim::pcieSensorModel(PcieSensorChip::Mt9v034);
    m.registers = {{3, 480}, {4, 752}, {5, 61}, {11, 500}, {53, 16}};
    const PcieSensorPicture p = w5sim::pcieSensorPicture(m);
    const auto eight = w5sim::pcieFrameFormat(752, 480, 0x0588A001);  // an 8-bit mode
    const auto bits8 = w5sim::pcieFrameFormat(752, 480, 0x05888001);  // 8 data bits
    const auto ten = w5sim::pcieFrameFormat(752, 480, 0x058A4001);    // 10 data bits
    const auto twelve = w5sim::pcieFrameFormat(752, 480, 0x058C0001); // 12 data bits
    EXPECT_TRUE(eight.eightBit);
    EXPECT_TRUE(bits8.eightBit);
    EXPECT_FALSE(ten.eightBit);
    EXPECT_EQ(twelve.bits, 12u);
    EXPECT_EQ(eight.slot, 5);
    std::vector<uint16_t> a(752), b(752), c(752), d(752);
    uint32_t top = 0;
    for (uint32_t y : {0u, 240u, 479u}) {
        w5sim::pcieFrameLine(p, eight, y, a);
        w5sim::pcieFrameLine(p, bits8, y, b);
        w5sim::pcieFrameLine(p, ten, y, c);
        w5sim::pcieFrameLine(p, twelve, y, d);
        for (uint32_t x = 0; x < 752; ++x) {
            ASSERT_EQ(a[x], c[x] >> 2) << x << ", " << y;
            ASSERT_EQ(b[x], a[x]) << x << ", " << y;
            ASSERT_EQ(d[x], c[x] << 2) << x << ", " << y;
            top = std::max<uint32_t>(top, c[x]);
        }
    }
    EXPECT_GT(top, 512u) << "the bright end reaches the upper half of the scale";
    EXPECT_LT(top, 1024u);
}

} // namespace
