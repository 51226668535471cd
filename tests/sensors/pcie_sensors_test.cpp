// The PCI Express sensor drivers on a register board: what each mode application, enable and
// stream switch sends the FPGA and the sensor, the shared FPGA words, the look-up table and
// the SPI bridge's command words.
#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "device/cmos_mode_words.h"
#include "pcie/pcie_picture.h"
#include "platform/clock.h"
#include "sensors/pcie/pcie_sensor_common.h"
#include "sensors/pcie/pcie_sensors.h"
#include "support/pcie_register_board.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

using pcietest::RegisterBoard;
using w5sim::PcieSensorChip;

float Seconds(uint32_t word) {
    return std::bit_cast<float>(word);
}

double Db(double gain) {
    return 20 * std::log10(gain);
}

// A mode state of a W x H window at the origin, 12-bit samples, with the mode's clock in MHz
// (0: the driver's default) and a line of W samples.
tXMODE ModeState(uint32_t W, uint32_t H, int32_t mhz, double exposure, double gain) {
    tXMODE e{};
    e.mode.dwBinX = e.mode.dwBinY = e.mode.dwSkpX = e.mode.dwSkpY = 1;
    e.mode.Frequency = mhz * 1000000;
    e.mode.Htotal = int32_t(W);
    e.sensorWidth = W;
    e.sensorHeight = H;
    e.exposure = exposure;
    e.gainDb = Db(gain);
    e.ringIndex = 7;
    return e;
}

class PcieSensor : public ::testing::Test {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override { w5clock::UseVirtualClock(false); }
    static void Prepare(RegisterBoard& b) {
        b.camera->sensor.sensorDataBits = 12;
        b.camera->busSpeedLimit = 800;
        b.fpga[40] = 0x1000;
    }
};

// --- Shared FPGA words -------------------------------------------------------------------

TEST_F(PcieSensor, IoFunctionWordFromOutputAndInputModes) {
    using pciesensor::IoFunctions;
    using pciesensor::SecondInput;
    _CAMERA cam{};
    auto set = [&](std::array<uint32_t, 4> gpo, std::array<uint32_t, 4> gpi) {
        for (int i = 0; i < 4; ++i) {
            cam.sensor.gpoMode[i] = gpo[i];
            cam.sensor.gpiMode[i] = gpi[i];
        }
    };
    struct Case {
        std::array<uint32_t, 4> gpo, gpi;
        bool triggered, inverted;
        uint32_t base;
        SecondInput second;
        uint32_t expect;
    };
    const Case cases[] = {
        // Outputs by mode: 0/1 one-bit function and enable, 3 function 3 and enable, 5 function 3
        // only, 6 function 2 and enable; 8 nothing.
        {{1, 3, 5, 6}, {8, 8, 8, 8}, true, false, 0, SecondInput::None,
         (1u << 16 | 1u << 24) | (3u << 18 | 1u << 25) | (3u << 20) | (2u << 22 | 1u << 27)},
        {{7, 8, 8, 8}, {8, 8, 8, 8}, true, false, 0, SecondInput::None, 2u << 16},
        // The first input of mode 2 is the trigger input (0x800 unless inverted).
        {{8, 8, 8, 8}, {8, 2, 2, 8}, true, false, 0, SecondInput::None, 0x100 | 0x200 | 0x800},
        {{8, 8, 8, 8}, {8, 8, 2, 8}, true, true, 0, SecondInput::None, 0x100 | 0x400},
        // The second input function: its offset, and 0x19 (0x11 inverted) in full.
        {{8, 8, 8, 8}, {8, 8, 4, 8}, true, false, 9, SecondInput::Offset, 9 | 4},
        {{8, 8, 8, 8}, {8, 4, 8, 8}, true, false, 0, SecondInput::Full, 2 | 0x19},
        {{8, 8, 8, 8}, {8, 4, 8, 8}, true, true, 0, SecondInput::Full, 2 | 0x11},
        // Free run: the fixed functions and the trigger input only.
        {{1, 1, 1, 1}, {2, 4, 8, 8}, false, false, 0, SecondInput::Full, 0x0F550000 | 0x100 | 0x800},
    };
    for (const Case& c : cases) {
        set(c.gpo, c.gpi);
        EXPECT_EQ(IoFunctions(cam, c.triggered, c.inverted, c.base, c.second), c.expect)
            << std::hex << c.expect;
    }
}

TEST_F(PcieSensor, DataFormatWord) {
    using pciesensor::DataFormat;
    EXPECT_EQ(DataFormat(7, true, 12), 0x0788A001u);
    EXPECT_EQ(DataFormat(7, false, 8), 0x07888001u);
    EXPECT_EQ(DataFormat(0xFF, false, 10), 0xFF8A4001u);
    EXPECT_EQ(DataFormat(1, false, 12), 0x018C0001u);
    EXPECT_EQ(DataFormat(1, false, 14), 0x018E0001u);
}

// --- Look-up table -----------------------------------------------------------------------

TEST_F(PcieSensor, LookUpTableRampWindowAndRefusals) {
    RegisterBoard b(PcieSensorChip::Mt9v034);
    LUT lut{};
    lut.version = 1;
    lut.size = sizeof(LUT);
    lut.useDefault = 1;
    ASSERT_EQ(SetLUTMT9V(b.handle.get(), b.camera.get(), &lut), ZA_OK);
    std::vector<uint32_t> port = b.writesOf(104);
    ASSERT_EQ(port.size(), 1024u);
    for (uint32_t i : {0u, 3u, 4u, 7u, 8u, 1023u})
        EXPECT_EQ(port[i], (i << 16) | (i / 4)) << i;

    // Above a black level of 100 the ramp spans what is left.
    b.camera->profile.Mode[0].defBL = 100;
    b.fpgaWrites.clear();
    ASSERT_EQ(SetLUTMT9V(b.handle.get(), b.camera.get(), &lut), ZA_OK);
    port = b.writesOf(104);
    EXPECT_EQ(port[99] & 0xFF, 0u);
    EXPECT_EQ(port[100] & 0xFF, 0u);
    EXPECT_EQ(port[550] & 0xFF, 124u); // 450 / (924 / 256)
    EXPECT_EQ(port[1023] & 0xFF, 255u);

    // The caller's bytes for entries first..last, last cut at the table's end.
    lut.useDefault = 0;
    for (uint32_t i = 0; i < 4096; ++i)
        lut.table[i] = uint8_t(i * 3);
    lut.first = 1020;
    lut.last = 3000;
    b.fpgaWrites.clear();
    ASSERT_EQ(SetLUTMT9V(b.handle.get(), b.camera.get(), &lut), ZA_OK);
    port = b.writesOf(104);
    ASSERT_EQ(port.size(), 4u);
    EXPECT_EQ(port[0], (1020u << 16) | uint8_t(1020 * 3));
    // A first entry beyond the table starts from 0; the MT9P031 takes 4096 entries.
    lut.first = 5000;
    lut.last = 4095;
    b.fpgaWrites.clear();
    ASSERT_EQ(SetLUTMT9P(b.handle.get(), b.camera.get(), &lut), ZA_OK);
    port = b.writesOf(104);
    ASSERT_EQ(port.size(), 4096u);
    EXPECT_EQ(port[4095], (4095u << 16) | uint8_t(4095 * 3));

    LUT wrong = lut;
    wrong.size = 4096;
    EXPECT_EQ(SetLUTMT9P(b.handle.get(), b.camera.get(), &wrong), ZA_ERR_INVALID_ARGUMENT);
    wrong = lut;
    wrong.version = 2;
    EXPECT_EQ(SetLUTEV(b.handle.get(), b.camera.get(), &wrong), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SetLUTEV(b.handle.get(), b.camera.get(), nullptr), ZA_ERR_INVALID_ARGUMENT);
}

// --- MT9P031 -----------------------------------------------------------------------------

TEST_F(PcieSensor, Mt9p031EnableAndStreamSwitches) {
    RegisterBoard b(PcieSensorChip::Mt9p031);
    DeviceHandle* h = b.handle.get();
    ZD_MT9P_InitFtbl(h);
    EXPECT_EQ(h->sensorOps.PreProcess, nullptr);
    EXPECT_EQ(h->sensorOps.SetLUT, SetLUTMT9P);
    EXPECT_EQ(EnableSensorMT9P(h, b.camera.get()), ZA_OK);
    EXPECT_EQ(b.writesOf(96), std::vector<uint32_t>{3});
    EXPECT_EQ(StartVideoStreamMT9P(h, 0, b.camera.get()), ZA_OK);
    EXPECT_EQ(b.sensorWritesOf(16), (std::vector<uint16_t>{0x51, 0x53}));
    EXPECT_EQ(b.sensorRegister(11), 1);
    EXPECT_EQ(StopVideoStreamMT9P(h), ZA_OK);
    EXPECT_EQ(b.sensorRegister(7), 0);
    EXPECT_EQ(DisableSensorMT9P(h), 1);
    EXPECT_EQ(b.writesOf(96).back(), 4u);

    // A sensor that does not acknowledge.
    b.sensor.answers = false;
    EXPECT_EQ(EnableSensorMT9P(h, b.camera.get()), ZA_ERR_WRITE);
    EXPECT_EQ(StartVideoStreamMT9P(h, 0, b.camera.get()), ZA_ERR_WRITE);
}

TEST_F(PcieSensor, Mt9p031FullFrameModeApplication) {
    RegisterBoard b(PcieSensorChip::Mt9p031);
    Prepare(b);
    _CAMERA& c = *b.camera;
    c.usb20.frameRateReset = 1;
    tXMODE e = ModeState(2592, 1944, 0, 0.01, 2.0);
    e.familyWords[kCmosFirstColumn] = 16;
    e.readoutWord = 54;
    ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_OK);

    // The control word is held busy and given back, the queued frames dropped.
    EXPECT_EQ(b.writesOf(40), (std::vector<uint32_t>{0x1021, 0x1000}));
    EXPECT_EQ(b.fifoDrains, 1u);
    // Window, free-run trigger set-up, geometry words, data format with the ring slot.
    EXPECT_EQ(b.sensorRegister(2), 16);
    EXPECT_EQ(b.sensorRegister(1), 54);
    EXPECT_EQ(b.sensorRegister(4), 2591);
    EXPECT_EQ(b.sensorRegister(3), 1943);
    EXPECT_EQ(b.sensorRegister(30), 0x4002);
    EXPECT_EQ(b.sensorRegister(48), 0);
    EXPECT_EQ(b.writesOf(116), std::vector<uint32_t>{(2592u + 2000) << 16 | 2592});
    EXPECT_EQ(b.writesOf(120), std::vector<uint32_t>{(1944u + 180) << 16 | 1944});
    EXPECT_EQ(b.writesOf(112), std::vector<uint32_t>{0xF2A101});
    EXPECT_EQ(b.writesOf(128), std::vector<uint32_t>{0x078C0001});
    EXPECT_EQ(b.writesOf(140), std::vector<uint32_t>{0});
    EXPECT_EQ(b.writesOf(108), std::vector<uint32_t>{0x10000});
    // 96 MHz without a clock in the mode: its PLL pair once.
    EXPECT_EQ(c.pixelClockMHz, 96u);
    EXPECT_EQ(b.sensorWritesOf(17), std::vector<uint16_t>{0x2003});
    EXPECT_EQ(b.sensorWritesOf(18), std::vector<uint16_t>{1});
    EXPECT_EQ(b.sensorRegister(53), 16); // gain 2
    // Frames of 2592 x 1944 x 2 bytes in the driver's buffer: 5, halved.
    EXPECT_EQ(c.zd.framesInBuffer, 3u);
    // The highest rate became the rate; the shutter covers the exposure in rows.
    EXPECT_EQ(c.usb20.frameRateReset, 0u);
    EXPECT_FLOAT_EQ(Seconds(c.modeTiming[3]), 1.0f / c.requestedFps);
    EXPECT_GT(c.requestedFps, 5.0f);
    const uint32_t width = uint32_t(b.sensorRegister(8)) << 16 | b.sensorRegister(9);
    const double row = 2.0 / 96e6 * (std::max(b.sensorRegister(5) + 1, 450) + 2592 / 2.0);
    EXPECT_NEAR(width * row, 0.01, 2 * row);
    EXPECT_EQ(b.sensorRegister(6), 8);
}

// The chip takes a shutter width of 0 as 1 row: an exposure below half a row is given that row,
// and the mode says what it integrates: the row time less 2 x (208 + 5) pixel clocks, 4.4375 us
// at 96 MHz. The full frame's row of at least 2 x (450 + 1296) clocks is some 36 us.
TEST_F(PcieSensor, Mt9p031ExposureBelowHalfARowGetsOneRow) {
    for (const double exposure : {0.0, 5e-6}) {
        SCOPED_TRACE(exposure);
        RegisterBoard b(PcieSensorChip::Mt9p031);
        Prepare(b);
        _CAMERA& c = *b.camera;
        c.usb20.frameRateReset = 1;
        tXMODE e = ModeState(2592, 1944, 0, exposure, 2.0);
        ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_OK);
        EXPECT_EQ(uint32_t(b.sensorRegister(8)) << 16 | b.sensorRegister(9), 1u);
        const double row = 2.0 / 96e6 * (std::max(b.sensorRegister(5) + 1, 450) + 2592 / 2.0);
        EXPECT_NEAR(e.exposure, row - 2.0 / 96e6 * 213, 1e-9);
        EXPECT_EQ(e.exposureUs, uint32_t(std::lround(e.exposure * 1e6)));
        EXPECT_GT(e.exposureUs, 30u);
    }
}

// The camera's least exposure is one row of the rows a short exposure gets. A triggered mode
// runs at the highest rate a long exposure leaves, whose rows are longer, but asked for the
// least it gets the short rows back. 2592 x 1944 at 96 MHz, 16-bit samples, 800 Mbit/s:
// 800e6 / (2592 x 1952 x 16) = 9.882 frames of rows, a row of 96e6 / 9.882 / 1952 = 4976.7
// clocks, bandwidth blanking (4976 - 2592) / 2 = 1192; the fastest row 2 x (1296 + 1193) =
// 4978 clocks, its blanking again (4978 - 2592) / 2 = 1193 (1192), the row 2 x (1194 + 1296)
// = 4980 clocks (4978); one row less 426 clocks: 4554 / 96 = 47.44 us (47.42), 47. A second's
// exposure in trigger mode 1 lowers the rate to 1 frame/s: blanking 4095, a row of
// 2 x (4096 + 1296) clocks, 112 us.
TEST_F(PcieSensor, Mt9p031LeastExposureIsOneShortRow) {
    RegisterBoard b(PcieSensorChip::Mt9p031);
    Prepare(b);
    _CAMERA& c = *b.camera;
    tXMODE e = ModeState(2592, 1944, 96, 1.0, 1.0);
    e.trigger = 1;
    ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_OK);
    EXPECT_EQ(b.sensorRegister(5), 4095);
    EXPECT_EQ(c.minExposure, 47u);
    for (const uint32_t asked : {47u, 46u}) {
        SCOPED_TRACE(asked);
        e = ModeState(2592, 1944, 96, asked * 1e-6, 1.0);
        e.trigger = 1;
        ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_OK);
        EXPECT_EQ(e.exposureUs, 47u);
        EXPECT_EQ(c.minExposure, 47u);
        // One row of the short rows, less 2 x (208 + 5) pixel clocks.
        EXPECT_EQ(uint32_t(b.sensorRegister(8)) << 16 | b.sensorRegister(9), 1u);
        const double row = 2.0 / 96e6 * (std::max(b.sensorRegister(5) + 1, 450) + 2592 / 2.0);
        EXPECT_NEAR(row - 2.0 / 96e6 * 213, 47e-6, 0.5e-6);
    }
}

TEST_F(PcieSensor, Mt9p031ClocksTriggersAndDirectUpdates) {
    struct Pll {
        int32_t mhz;
        std::vector<uint16_t> config1;
    };
    // 32 and 40 MHz take the 48 MHz pair; 64, 80 and 88 MHz write theirs twice.
    const Pll plls[] = {{32, {0x1001}}, {40, {0x1001}}, {56, {0x1C02}}, {64, {0x2002, 0x2002}},
                        {80, {0x2802, 0x2802}}, {88, {0x2C02, 0x2C02}}, {96, {0x2003}}};
    for (const Pll& p : plls) {
        RegisterBoard b(PcieSensorChip::Mt9p031);
        Prepare(b);
        tXMODE e = ModeState(640, 480, p.mhz, 0.001, 1.0);
        ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), b.camera.get(), e), ZA_OK);
        EXPECT_EQ(b.sensorWritesOf(17), p.config1) << p.mhz;
        EXPECT_EQ(b.camera->pixelClockMHz, uint32_t(p.mhz));
    }

    // Trigger mode 2 with snapshot input 2 and the second input on port 3: register 180 starts
    // from 9 and takes the second input's offset only; the rate becomes the highest.
    RegisterBoard b(PcieSensorChip::Mt9p031);
    Prepare(b);
    _CAMERA& c = *b.camera;
    c.sensor.gpoMode[0] = c.sensor.gpoMode[1] = c.sensor.gpoMode[2] = c.sensor.gpoMode[3] = 8;
    c.sensor.gpiMode[1] = 2;
    c.sensor.gpiMode[2] = 4;
    c.sensor.burstCount = 3;
    c.requestedFps = 1.0f;
    tXMODE e = ModeState(640, 480, 48, 0.001, 1.0);
    e.trigger = 2;
    ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_OK);
    EXPECT_EQ(b.sensorRegister(30), 0x4392);
    EXPECT_EQ(b.sensorRegister(48), 1);
    EXPECT_EQ(b.writesOf(180), std::vector<uint32_t>{9 | 0x100 | 0x200 | 0x800 | 4});
    EXPECT_EQ(b.writesOf(140), std::vector<uint32_t>{1});
    EXPECT_EQ(b.writesOf(108), std::vector<uint32_t>{4u << 16});
    EXPECT_FLOAT_EQ(1.0f / c.requestedFps, Seconds(c.modeTiming[3]));
    EXPECT_GT(c.requestedFps, 30.0f);

    // A direct update changes exposure and gain only.
    b.fpgaWrites.clear();
    b.sensor.writes.clear();
    e.familyWords[kCmosDirectUpdate] = 1;
    e.exposure = 0.002;
    e.gainDb = Db(4.0);
    ASSERT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_OK);
    EXPECT_TRUE(b.sensorWritesOf(4).empty());
    EXPECT_TRUE(b.sensorWritesOf(17).empty());
    EXPECT_TRUE(b.sensorWritesOf(32).empty());
    EXPECT_TRUE(b.writesOf(180).empty());
    EXPECT_EQ(b.sensorWritesOf(53), std::vector<uint16_t>{32});
    EXPECT_EQ(b.sensorWritesOf(9).size(), 1u);

    // An unreadable control word ends the application before anything is written.
    b.failingReads.insert(40);
    b.fpgaWrites.clear();
    b.sensor.writes.clear();
    EXPECT_EQ(SetMode2DeviceMT9P(b.handle.get(), &c, e), ZA_ERR_READ);
    EXPECT_TRUE(b.fpgaWrites.empty());
    EXPECT_TRUE(b.sensor.writes.empty());
}

// --- MT9V034 -----------------------------------------------------------------------------

TEST_F(PcieSensor, Mt9v034ModeApplication) {
    struct Case {
        uint32_t width;
        uint16_t hb;
    };
    for (const Case& k : {Case{640, 61}, Case{600, 100}, Case{752, 61}}) {
        RegisterBoard b(PcieSensorChip::Mt9v034);
        Prepare(b);
        _CAMERA& c = *b.camera;
        c.usb20.frameRateReset = 1;
        // Exposure 0 integrates the shortest time, 19 us.
        tXMODE e = ModeState(k.width, 480, 0, 0.0, 2.0);
        ASSERT_EQ(SetMode2DeviceMT9V(b.handle.get(), &c, e), ZA_OK);
        EXPECT_EQ(b.sensorRegister(5), k.hb) << k.width;
        const double tRow = (k.width + k.hb) / 24e6;
        EXPECT_EQ(b.sensorRegister(11), uint16_t(0.000019 / tRow)) << k.width;
        EXPECT_EQ(b.sensorRegister(213), uint16_t((0.000019 / tRow - uint16_t(0.000019 / tRow)) * (k.width + k.hb)));
        EXPECT_EQ(c.pixelClockMHz, 24u);
        EXPECT_EQ(b.sensorRegister(3), 480);
        EXPECT_EQ(b.sensorRegister(4), k.width);
        EXPECT_EQ(b.sensorRegister(53), 32);
        EXPECT_EQ(b.sensorRegister(7), 0x308);
        EXPECT_EQ(b.sensorRegister(6), 38);
        EXPECT_EQ(b.writesOf(40), (std::vector<uint32_t>{0x1021, 0x1000}));
        // Free run at the highest rate: (38 + 480) rows.
        EXPECT_NEAR(1.0 / c.requestedFps, 518 * tRow, 1e-7);
    }

    // A slower rate asked for gets vertical blanking; a gain above 4 goes digital.
    RegisterBoard b(PcieSensorChip::Mt9v034);
    Prepare(b);
    _CAMERA& c = *b.camera;
    c.requestedFps = 10.0f;
    c.acquisitionRunning = 1;
    c.sensor.verticalFlip = 1;
    tXMODE e = ModeState(752, 480, 0, 0.001, 6.0);
    e.mode.dwBinX = e.mode.dwBinY = 2;
    ASSERT_EQ(SetMode2DeviceMT9V(b.handle.get(), &c, e), ZA_OK);
    const double tRow = (752 + 71) / 24e6;
    EXPECT_EQ(b.sensorRegister(6), uint16_t(1.0 / (tRow * 10.0) - 480));
    EXPECT_EQ(b.sensorRegister(7), 0x388);
    EXPECT_EQ(b.sensorRegister(13), 0x1 | 0x4 | 0xD0);
    EXPECT_EQ(b.sensorRegister(114), 16);
    EXPECT_EQ(b.sensorRegister(53), 64);
    EXPECT_EQ(b.sensorRegister(128), 6);
    EXPECT_EQ(b.sensorRegister(154), 752);
    EXPECT_FLOAT_EQ(c.requestedFps, 10.0f);

    b.failingReads.insert(40);
    EXPECT_EQ(SetMode2DeviceMT9V(b.handle.get(), &c, e), ZA_ERR_READ);
}

// A mode that bins only one way. The chip's read mode holds the row binning in bits 0-1 and the
// column binning in bits 2-3 (0: none, 1: by 2, 2: by 4), the row flip in bit 4 and the column
// flip in bit 5; the driver adds bits 6 and 7. So, without flips:
//   columns by 2, rows by 1: 0xC0 | 1 << 2 = 0xC4;  columns by 1, rows by 2: 0xC0 | 1 = 0xC1;
//   columns by 4, rows by 2: 0xC0 | 2 << 2 | 1 = 0xC9.
// The chip then puts out W / binX samples a line and H / binY lines.
TEST_F(PcieSensor, Mt9v034BinsColumnsAndRowsAsTheModeSays) {
    struct Case {
        int32_t binX, binY;
        uint16_t readMode;
    };
    for (const Case k : {Case{2, 1, 0xC4}, Case{1, 2, 0xC1}, Case{4, 2, 0xC9}}) {
        RegisterBoard b(PcieSensorChip::Mt9v034);
        Prepare(b);
        tXMODE e = ModeState(752, 480, 0, 0.001, 1.0);
        e.mode.dwBinX = k.binX;
        e.mode.dwBinY = k.binY;
        ASSERT_EQ(SetMode2DeviceMT9V(b.handle.get(), b.camera.get(), e), ZA_OK);
        EXPECT_EQ(b.sensorRegister(13), k.readMode) << k.binX << "x" << k.binY;
        const w5sim::PcieSensorPicture p = w5sim::pcieSensorPicture(b.sensor);
        EXPECT_EQ(p.width, 752u / uint32_t(k.binX)) << k.binX << "x" << k.binY;
        EXPECT_EQ(p.height, 480u / uint32_t(k.binY)) << k.binX << "x" << k.binY;
    }
}

TEST_F(PcieSensor, Mt9v034StreamSwitchKeepsTheOtherBits) {
    RegisterBoard b(PcieSensorChip::Mt9v034);
    DeviceHandle* h = b.handle.get();
    ASSERT_EQ(StartVideoStreamMT9V(h, 0, b.camera.get()), ZA_OK);
    EXPECT_EQ(b.sensorRegister(7), 0x388);
    ASSERT_EQ(StopVideoStreamMT9V(h), ZA_OK);
    EXPECT_EQ(b.sensorRegister(7), 0x308);
    ASSERT_EQ(EnableSensorMT9V(h, b.camera.get()), ZA_OK);
    EXPECT_EQ(b.writesOf(96), (std::vector<uint32_t>{5, 2, 5}));
    b.sensor.answers = false;
    EXPECT_EQ(StartVideoStreamMT9V(h, 0, b.camera.get()), ZA_ERR_READ);
}

// --- EV76C560 and the SPI bridge ---------------------------------------------------------

TEST_F(PcieSensor, SpiBridgeCommandWords) {
    RegisterBoard b(PcieSensorChip::Ev76c560);
    DeviceHandle* h = b.handle.get();
    ASSERT_EQ(WriteSPIWORD(h, 11, 0x0002), ZA_OK);
    EXPECT_EQ(b.spiLog, std::vector<uint32_t>{0x8B000200});
    uint16_t value = 0;
    ASSERT_EQ(ReadSPIWORD(h, 11, &value), ZA_OK);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(b.spiLog.back(), 0x0B000000u);
    EXPECT_EQ(ReadSPIWORD(h, 11, nullptr), ZA_ERR_INVALID_ARGUMENT);

    EXPECT_EQ(WriteSPIWORD(static_cast<DeviceHandle*>(W5_NO_DEVICE), 11, 1), ZA_ERR_INVALID_HANDLE);
    // The bridge's failures come back as they are, also through the stream switches.
    for (int32_t failure : {ZA_ERR_READ, ZA_ERR_WRITE, ZA_ERR_TIMEOUT}) {
        b.spiFailure = failure;
        EXPECT_EQ(WriteSPIWORD(h, 11, 1), failure);
        EXPECT_EQ(StopVideoStreamEV(h), failure);
    }
}

TEST_F(PcieSensor, Ev76c560EnableWaitsForTheSensorWithinItsBounds) {
    RegisterBoard ok(PcieSensorChip::Ev76c560);
    ZD_EV_InitFtbl(ok.handle.get());
    EXPECT_EQ(ok.handle->sensorOps.PreProcess(ok.handle.get(), ok.camera.get()), 1);
    ASSERT_EQ(EnableSensorEV(ok.handle.get(), ok.camera.get()), ZA_OK);
    EXPECT_EQ(ok.writesOf(96), std::vector<uint32_t>{1});
    EXPECT_EQ(ok.sensorRegister(9), 0x634B);
    EXPECT_EQ(ok.sensorRegister(122), 0x0004);
    EXPECT_EQ(ok.sensorRegister(11) & 3, 1);

    struct Fault {
        bool standby, calibrates, locks;
    };
    for (const Fault f : {Fault{false, true, true}, Fault{true, false, true}, Fault{true, true, false}}) {
        RegisterBoard b(PcieSensorChip::Ev76c560);
        b.sensor.reachesStandby = f.standby;
        b.sensor.oscillatorCalibrates = f.calibrates;
        b.sensor.pllLocks = f.locks;
        const uint64_t start = w5clock::MonotonicMs();
        EXPECT_EQ(EnableSensorEV(b.handle.get(), b.camera.get()), ZA_ERR_SENSOR_BUS);
        // At most 300 status polls of 5 ms per wait.
        EXPECT_LE(w5clock::MonotonicMs() - start, 2 * 300 * 5u + 10);
        EXPECT_TRUE(b.sensorWritesOf(122).empty());
    }
}

TEST_F(PcieSensor, Ev76c560ModeApplication) {
    struct Gain {
        double gain;
        uint16_t code;
    };
    for (const Gain g : {Gain{1.0, 0}, Gain{2.0, 0x200}, Gain{12.0, 0x620}, Gain{200.0, 0x6FF}}) {
        RegisterBoard b(PcieSensorChip::Ev76c560);
        Prepare(b);
        tXMODE e = ModeState(1280, 1024, 0, 0.0, g.gain);
        ASSERT_EQ(SetMode2DeviceEV(b.handle.get(), b.camera.get(), e), ZA_OK);
        EXPECT_EQ(b.sensorRegister(17), g.code) << g.gain;
    }

    RegisterBoard b(PcieSensorChip::Ev76c560);
    Prepare(b);
    _CAMERA& c = *b.camera;
    c.colorFlag = 1;
    c.sensor.linLog = 0x13;
    tXMODE e = ModeState(1280, 1024, 0, 0.0, 1.0);
    e.familyWords[kCmosFirstColumn] = 8;
    e.readoutWord = 4;
    ASSERT_EQ(SetMode2DeviceEV(b.handle.get(), &c, e), ZA_OK);
    // 114 MHz: lr = 660, ll = 896 / 8; exposure 0 integrates 6 us.
    EXPECT_EQ(c.pixelClockMHz, 114u);
    EXPECT_EQ(b.sensorRegister(8), 0x5F21);
    EXPECT_EQ(b.sensorRegister(4), 112 | 0x8000);
    const double tRow = 16.0 * 112 / 114e6;
    EXPECT_EQ(b.sensorRegister(14), uint16_t(0.000006 / tRow));
    EXPECT_EQ(b.sensorRegister(7), 0xA00 | 0x3 | 0x400);
    EXPECT_EQ(b.sensorRegister(18), 4);
    EXPECT_EQ(b.sensorRegister(19), 1024);
    EXPECT_EQ(b.sensorRegister(20), 8);
    EXPECT_EQ(b.sensorRegister(21), 1280);
    EXPECT_TRUE(b.sensorWritesOf(31).empty());
    // Free run: frame of max(H + 20, lines + 1) rows; the control word restored at the end.
    EXPECT_EQ(b.sensorRegister(12), 1044);
    EXPECT_EQ(b.sensorRegister(11), 4);
    EXPECT_NEAR(c.requestedFps, 1.0 / (tRow * 1044), 0.01);
    EXPECT_EQ(b.writesOf(40).back(), 0x1000u);
    EXPECT_EQ(c.zd.framesInBuffer, 53248000u / (2 * 1280 * 1033) >> 1);

    // Triggered with HDR: the window goes to all three region sets; the integration to the
    // two knee registers.
    c.sensor.hdrEnable = 1;
    c.sensor.hdrSlope1 = 62;
    c.sensor.hdrSlope2 = 32;
    e.trigger = 1;
    ASSERT_EQ(SetMode2DeviceEV(b.handle.get(), &c, e), ZA_OK);
    EXPECT_EQ(b.sensorRegister(33), 8);
    EXPECT_EQ(b.sensorRegister(43), 1280);
    EXPECT_EQ(b.sensorRegister(10), 0x1000);
    EXPECT_EQ(b.sensorRegister(11), 0x140);
    EXPECT_EQ(b.writesOf(140).back(), 1u);

    // A sensor that never reaches standby: 40 within the polls, the control word restored.
    b.sensor.reachesStandby = false;
    b.fpgaWrites.clear();
    EXPECT_EQ(SetMode2DeviceEV(b.handle.get(), &c, e), ZA_ERR_SENSOR_BUS);
    EXPECT_EQ(b.writesOf(40).back(), 0x1000u);
}

TEST_F(PcieSensor, Ev76c560BorderReadoutTakesItsTwoWindowsIntoTheModeState) {
    RegisterBoard b(PcieSensorChip::Ev76c560);
    Prepare(b);
    _CAMERA& c = *b.camera;
    ZgExtensionWords& x = c.zgExt;
    // Border words B0..B7: a left window 64 columns from column 16, a right one of 32 from
    // column 1200; 8 rows from row 2 and 6 rows from row 1000.
    const uint32_t B[8] = {16, 64, 2, 8, 1200, 32, 1000, 6};
    std::copy(std::begin(B), std::end(B), x.border);
    x.borderEnable = 1;
    c.sensor.hdrEnable = 1;
    tXMODE e = ModeState(1280, 1024, 0, 0.001, 1.0);
    e.mode.dwRDO = int32_t(kRdoRaw);
    e.mode.Horigin = 4;
    e.mode.Vorigin = 10;
    ASSERT_EQ(SetMode2DeviceEV(b.handle.get(), &c, e), ZA_OK);
    // Registers 18..25: Y, H, X, W of the first window, then of the second (origin added).
    const uint16_t roi[8] = {2 + 10, 8, 16 + 4, 64, 1000 + 10, 6, 1200 + 4, 32};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(b.sensorRegister(18 + i), roi[i]) << "register " << 18 + i;
    // The mode state: the sensor window from the first window's corner, 64 + 32 columns and
    // 8 + 6 rows; a frame of exactly those, which the worker expects and the frame stage lays out.
    EXPECT_EQ(e.familyWords[kCmosFirstColumn], 20u);
    EXPECT_EQ(e.readoutWord, 12u);
    EXPECT_EQ(e.sensorWidth, 96u);
    EXPECT_EQ(e.sensorHeight, 14u);
    EXPECT_EQ(e.columns, 96u);
    EXPECT_EQ(e.windowWidth, 96u);
    EXPECT_EQ(e.lines, 14u);
    EXPECT_EQ(e.windowHeight, 14u);
    EXPECT_EQ(e.totalLines, 14u);
    EXPECT_EQ(e.windowX, 0u);
    EXPECT_EQ(e.windowY, 0u);
    EXPECT_EQ(c.sensor.hdrEnable, 0u) << "border readout switches HDR off";
    // Line length and frame length follow the narrower window: lr = 96 / 2 + 20 < 896.
    EXPECT_EQ(b.sensorRegister(4), 112 | 0x8000);
    EXPECT_EQ(b.sensorRegister(12) >= 14 + 20, true);

    // Without the raw flag the mode's window is read out and the state keeps its words.
    RegisterBoard plain(PcieSensorChip::Ev76c560);
    Prepare(plain);
    std::copy(std::begin(B), std::end(B), plain.camera->zgExt.border);
    plain.camera->zgExt.borderEnable = 1;
    tXMODE f = ModeState(1280, 1024, 0, 0.001, 1.0);
    ASSERT_EQ(SetMode2DeviceEV(plain.handle.get(), plain.camera.get(), f), ZA_OK);
    EXPECT_EQ(plain.sensorRegister(21), 1280);
    EXPECT_EQ(f.sensorWidth, 1280u);
    EXPECT_EQ(f.sensorHeight, 1024u);
}

TEST_F(PcieSensor, SpiBridgeExportedCallsCheckTheHandle) {
    uint16_t value = 0;
    EXPECT_EQ(WriteSPIWORD(W5_NO_DEVICE, 11, 1), ZA_ERR_INVALID_HANDLE);
    EXPECT_EQ(ReadSPIWORD(W5_NO_DEVICE, 11, &value), ZA_ERR_INVALID_HANDLE);
    int notAHandle = 0;
    EXPECT_EQ(WriteSPIWORD(static_cast<void*>(&notAHandle), 11, 1), ZA_ERR_INVALID_HANDLE);
}

} // namespace
