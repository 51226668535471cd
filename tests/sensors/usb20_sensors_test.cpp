// The USB 2.0 sensor drivers on simulated cameras: the open picks the driver by the model,
// the enable and stream switches reach the sensor's register file, and a mode application
// sets clock, blanking, shutter, gain and the timing words as the sensor needs them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <vector>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/device_handle.h"
#include "device/frame_records.h"
#include "sensors/mt9p031_timing.h"
#include "sensors/usb20/usb20_sensors.h"
#include "transport/usb20/usb20_transport.h"
#include "transport/usb20_fixture.h"
#include "usb/usb2_scene.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

using w5sim::Usb2Board;
using w5sim::Usb2Camera;

constexpr uint32_t kMt9pSerial = 0x00020021; // W5-U2-P5M
constexpr uint32_t kMt9jSerial = 0x00020022; // W5-U2-J3C

class Usb20Sensor : public usb20test::Usb20Bed {
  protected:
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaUninitialize(handle), 0);
        }
        Usb20Bed::TearDown();
    }
    void openCamera(uint32_t serial, Usb2Board board) {
        w5sim::Usb2CameraConfig config = usb20test::Ready(serial);
        config.board = board;
        cam = add(config);
        ASSERT_EQ(zaInitialize(nullptr, serial, &handle), ZA_OK);
        h = ToDevice(handle);
        c = h->camera;
        Usb20Of(h).largePacket = 1;
        c->sensor.sensorDataBits = 12;
        c->usb20.shutterType = 2;
        sim(cam, [](Usb2Camera& s) { s.sensorWrites.clear(); });
    }
    std::map<uint16_t, uint16_t> sensor() {
        return sim(cam, [](Usb2Camera& s) { return s.sensor; });
    }
    std::vector<std::pair<uint16_t, uint16_t>> sensorWrites() {
        return sim(cam, [](Usb2Camera& s) { return s.sensorWrites; });
    }
    uint16_t fpga(unsigned reg) {
        return sim(cam, [&](Usb2Camera& s) { return s.fpga[reg]; });
    }
    // A full-resolution MT9P031 mode state: 2592 x 1944 at the mode's clock (in Hz, as profiles give it).
    tXMODE fullMode(double exposure, double gainDb, int32_t mhz = 48) {
        tXMODE e{};
        e.mode.dwBinX = e.mode.dwBinY = e.mode.dwSkpX = e.mode.dwSkpY = 1;
        e.mode.Frequency = mhz * 1000000;
        e.sensorWidth = 2592;
        e.sensorHeight = 1944;
        e.exposure = exposure;
        e.gainDb = gainDb;
        e.ringIndex = 5;
        return e;
    }
    static float Seconds(uint32_t word) { return std::bit_cast<float>(word); }

    int cam = -1;
    HANDLE handle = W5_NO_DEVICE;
    DeviceHandle* h = nullptr;
    _CAMERA* c = nullptr;
};

TEST_F(Usb20Sensor, TheOpenPicksTheDriverOfTheModel) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    EXPECT_EQ(h->sensorOps.SetMode2Device, SetMode2DeviceZEK1);
    EXPECT_EQ(h->sensorOps.EnableSensor, EnableSensorZEK1);
    EXPECT_EQ(h->sensorOps.DarkSideInfo, DarkSideInfoZEK1);
    EXPECT_EQ(h->sensorOps.SetGain, nullptr);
    EXPECT_EQ(zaUninitialize(handle), 0);
    handle = W5_NO_DEVICE;
    openCamera(kMt9jSerial, Usb2Board::Mt9j003);
    EXPECT_EQ(h->sensorOps.SetMode2Device, SetMode2DeviceZEK2);
    EXPECT_EQ(h->sensorOps.StopVideoStream, StopVideoStreamZEK2);
    EXPECT_EQ(h->sensorOps.DarkSideInfo, DarkSideInfoZEK2);
}

// A frame record of rows x pitch bytes (pitch a multiple of 128) with the depth and window
// height of its field, every sample `fill`.
struct DarkFrame {
    std::vector<uint8_t> memory;
    tFLW* frame;
    DarkFrame(uint32_t pitch, uint32_t rows, uint32_t depth, uint32_t windowHeight, uint16_t fill) {
        memory.assign(sizeof(tFLW) + 128 + uint64_t(pitch) * rows, 0);
        frame = reinterpret_cast<tFLW*>(memory.data());
        frame->allocSize = int32_t(memory.size());
        frame->data = reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(frame + 1) + 127) & ~uintptr_t{127});
        frame->pitch = pitch;
        frame->fields[0].flags = depth;
        frame->fields[0].xmode.windowHeight = windowHeight;
        frame->statistics[3] = 99; // a statistic of an earlier measurement
        std::fill_n(frame->data, uint64_t(pitch / 2) * rows, fill);
    }
    uint16_t* row(uint32_t r) { return frame->data + uint64_t(r) * frame->pitch / 2; }
};

// MT9P031: the smaller of the first row's mean and the window rows' first-pixel mean; rows
// beyond what the record holds are not read.
TEST_F(Usb20Sensor, Mt9p031BlackLevelFromTheFirstRowAndColumn) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    DarkFrame bright(256, 4, 12, 4, 500); // 128 samples a row
    std::fill_n(bright.row(0), 128, 40);  // first row: mean 40
    for (uint32_t r = 1; r < 4; ++r)
        bright.row(r)[0] = 60;            // first column: (40 + 3 x 60) / 4 = 55
    EXPECT_EQ(DarkSideInfoZEK1(h, c, bright.frame), 0);
    EXPECT_EQ(bright.frame->statistics[0], 40.0);
    EXPECT_EQ(bright.frame->statistics[3], 0.0);

    DarkFrame column(256, 4, 12, 1000, 100); // a window taller than the record
    column.row(0)[0] = 4;                    // first row: (4 + 127 x 100) / 128 = 99
    for (uint32_t r = 1; r < 4; ++r)
        column.row(r)[0] = 4;                // first column: 4
    EXPECT_EQ(DarkSideInfoZEK1(h, c, column.frame), 0);
    EXPECT_EQ(column.frame->statistics[0], 4.0);
}

// MT9J003: the sensor's data pedestal (168 once enabled) at the frame's depth.
TEST_F(Usb20Sensor, Mt9j003BlackLevelIsTheDataPedestal) {
    openCamera(kMt9jSerial, Usb2Board::Mt9j003);
    ASSERT_EQ(EnableSensorZEK2(h, c), 0);
    for (auto [depth, level] : {std::pair{8u, 10.0}, {10u, 42.0}, {12u, 168.0}, {14u, 168.0}}) {
        DarkFrame f(128, 2, depth, 2, 0);
        EXPECT_EQ(DarkSideInfoZEK2(h, c, f.frame), 0);
        EXPECT_EQ(f.frame->statistics[0], level) << depth << " bits";
        EXPECT_EQ(f.frame->statistics[3], 0.0);
    }
}

TEST_F(Usb20Sensor, Mt9p031EnableAndStreamSwitchesReachTheSensor) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    EXPECT_EQ(EnableSensorZEK1(h, c), 0);
    EXPECT_EQ(fpga(15), 40000);
    EXPECT_EQ(fpga(1), 1);
    EXPECT_EQ(sensor()[7], 0x1F82);
    EXPECT_EQ(StartVideoStreamZEK1(h, 0, c), 0);
    EXPECT_EQ(fpga(21), 1);
    EXPECT_EQ(sensor()[16], 0x53);
    EXPECT_EQ(StopVideoStreamZEK1(h), 0);
    EXPECT_EQ(fpga(21), 0);
    EXPECT_EQ(sensor()[7], 0);
    EXPECT_EQ(DisableSensorZEK1(h), 1);
    EXPECT_EQ(sensor()[7], 0x1F80);
}

TEST_F(Usb20Sensor, Mt9p031FullResolutionAt48MHz) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    c->busSpeedLimit = 384;
    c->usb20.frameRateReset = 1;
    tXMODE e = fullMode(0.01, 20 * std::log10(2.51));
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    std::map<uint16_t, uint16_t> s = sensor();
    EXPECT_EQ(fpga(15), 35270);
    EXPECT_EQ(c->pixelClockMHz, 48u);
    EXPECT_EQ(s[17], 0x1001);
    EXPECT_EQ(s[18], 3);
    EXPECT_EQ(s[4], 2591);
    EXPECT_EQ(s[3], 1943);
    EXPECT_EQ(s[35], 0);
    EXPECT_EQ(s[53], 20);
    EXPECT_EQ(s[30], 0x4003);
    EXPECT_EQ(s[32], 0x2040);
    EXPECT_EQ(fpga(7), 5);
    EXPECT_EQ(fpga(4), 2);
    EXPECT_EQ(fpga(14), 0);
    EXPECT_EQ(c->modeRingNext, 1u);
    EXPECT_EQ(c->usb20.frameRateReset, 0u);
    // The highest frame rate became the rate; the exposure does not limit it.
    EXPECT_GT(c->requestedFps, 1.0f);
    EXPECT_LT(c->requestedFps, 100.0f);
    EXPECT_FLOAT_EQ(Seconds(c->modeTiming[3]), 1.0f / c->requestedFps);
    EXPECT_EQ(s[6], 8);
    // The shutter width covers the exposure in rows.
    const double row = fpga(18) / 48e6;
    const uint32_t width = uint32_t(s[8]) << 16 | s[9];
    EXPECT_NEAR(width * row, 0.01, 2 * row + 1e-4);

    // On 512-byte packets the clock is one step lower.
    Usb20Of(h).largePacket = 0;
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    EXPECT_EQ(c->pixelClockMHz, 40u);
    EXPECT_EQ(sensor()[17], 0x5007);
}

TEST_F(Usb20Sensor, Mt9p031FrameRateLimits) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    // An exposure longer than the frame lowers the highest rate to 1 / exposure.
    c->usb20.frameRateReset = 1;
    tXMODE e = fullMode(0.5, 0);
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    EXPECT_FLOAT_EQ(Seconds(c->modeTiming[3]), 0.5f);
    EXPECT_FLOAT_EQ(c->requestedFps, 2.0f);
    // A rate above the highest is held to it: the least blanking.
    c->requestedFps = 1000;
    e = fullMode(0.001, 0);
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    EXPECT_EQ(sensor()[6], 8);
    const uint16_t fastRow = fpga(18);
    // A very slow rate needs more than 2047 blank rows: held at 2047.
    c->requestedFps = 0.01f;
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    EXPECT_EQ(sensor()[6], 2047);
    EXPECT_GE(fpga(18), fastRow);
}

TEST_F(Usb20Sensor, Mt9p031GainCodes) {
    struct Case {
        double gain;
        int32_t code;
    } cases[] = {{1.0, 8}, {2.5, 20}, {4.0, 32}, {4.1, 32}, {4.25, 0x51}, {8.0, 0x60},
                 {8.5, 96}, {9.0, 0x160}, {128.0, 0x7860}, {0.9, -1}, {128.5, -1}};
    for (const Case& k : cases)
        EXPECT_EQ(Mt9p031GainCode(k.gain), k.code) << k.gain;
}

TEST_F(Usb20Sensor, Mt9p031DirectUpdateKeepsGeometryClockAndTrigger) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    tXMODE e = fullMode(0.01, 0);
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    sim(cam, [](Usb2Camera& s) { s.sensorWrites.clear(); });
    e.familyWords[kCmosDirectUpdate] = 1;
    e.exposure = 0.02;
    EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
    for (auto [reg, value] : sensorWrites())
        for (uint16_t kept : {1, 2, 3, 4, 17, 18, 32, 34, 35, 48})
            EXPECT_NE(reg, kept) << "register " << reg << " := " << value;
    EXPECT_EQ(sensor()[30], 0); // a direct update of a free-running mode clears the read mode
}

// The trigger set-up of each trigger mode: the board's trigger source (FPGA 8), the sensor's
// snapshot read mode (register 30) and register 48, the strobe set-up (FPGA 17) and its rows
// (FPGA 20), and the delay in rows of FPGA 18 (FPGA 19) from the high-level trigger delay.
// Full mode: l = 2 x ceil(1944 / 2) = 1944 rows, so an ERS strobe starts at l - 8 = 1936; a
// delay of 10 ms is more than half a row, which adds 4 to the strobe code.
TEST_F(Usb20Sensor, Mt9p031TriggerModesSetTheBoardTheSnapshotModeAndTheDelay) {
    openCamera(kMt9pSerial, Usb2Board::Zek3);
    constexpr int32_t kDelayUs = 10000;
    c->qv.trigger_delay = kDelayUs;
    constexpr int kUnchanged = -1;
    struct Case {
        const char* what;
        uint32_t trigger, inverted, shutter;
        uint16_t source, snapshotWord, readMode, strobe;
        int strobeRows;
        bool delayed;
    } cases[] = {
        {"input, rising edge, ERS", 1, 0, 1, 0, 1, 0x4132, 0x8B | 4, 1936, true},
        {"input, falling edge, global reset", 1, 1, 2, 8, 1, 0x41B6, 2 | 4, 8, true},
        {"software, global reset", 4, 0, 2, 2, 1, 0x41B6, 2 | 4, 8, true},
        {"free run with the strobe", 3, 0, 2, 1, 0, 0x4032, 0x89, 1944, false},
        {"free run", 0, 0, 2, 1, 0, 0x4003, 0, kUnchanged, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sim(cam, [](Usb2Camera& s) { s.fpga[19] = s.fpga[20] = 0x5555; });
        tXMODE e = fullMode(0.001, 0);
        e.trigger = k.trigger;
        e.familyWords[kCmosTriggerInverted] = k.inverted;
        c->usb20.shutterType = k.shutter;
        EXPECT_EQ(SetMode2DeviceZEK1(h, c, e), 0);
        EXPECT_EQ(fpga(8) & 0xF, k.source);
        EXPECT_EQ(sensor()[48], k.snapshotWord);
        EXPECT_EQ(sensor()[30], k.readMode);
        EXPECT_EQ(fpga(17), k.strobe);
        EXPECT_EQ(fpga(20), k.strobeRows == kUnchanged ? 0x5555 : k.strobeRows);
        if (k.delayed) {
            const double rowUs = fpga(18) / 48.0;
            EXPECT_NEAR(fpga(19) * rowUs, kDelayUs, rowUs) << fpga(19) << " rows of " << rowUs << " us";
        } else {
            EXPECT_EQ(fpga(19), 0x5555);
        }
    }
}

TEST_F(Usb20Sensor, Mt9j003EnableTableAndDirectUpdate) {
    openCamera(kMt9jSerial, Usb2Board::Mt9j003);
    EXPECT_EQ(EnableSensorZEK2(h, c), 0);
    const auto writes = sensorWrites();
    ASSERT_EQ(writes.size(), 25u);
    EXPECT_EQ(writes.front(), (std::pair<uint16_t, uint16_t>{0x301A, 0x11D9}));
    EXPECT_EQ(writes[12], (std::pair<uint16_t, uint16_t>{0x31AE, 0x0301}));
    EXPECT_EQ(writes.back(), (std::pair<uint16_t, uint16_t>{0x3EEC, 0x1C2C}));
    EXPECT_EQ(fpga(15), 10000);

    sim(cam, [](Usb2Camera& s) { s.sensor[0x301A] = 0x11DC; });
    tXMODE e = fullMode(0.01, 20 * std::log10(3.01), 32);
    e.sensorWidth = 3840;
    e.sensorHeight = 2748;
    c->usb20.frameRateReset = 1;
    EXPECT_EQ(SetMode2DeviceZEK2(h, c, e), 0);
    std::map<uint16_t, uint16_t> s = sensor();
    EXPECT_EQ(s[0x034C], 3840);
    EXPECT_EQ(s[0x034E], 2748);
    EXPECT_EQ(s[0x3040], 0x41);
    EXPECT_EQ(s[0x301A], 0x11DE);
    EXPECT_EQ(s[0x3022], 0);
    EXPECT_EQ(s[0x305E], 0x1000 | 0x840 | 96);
    EXPECT_GE(s[0x300C], 1648);
    EXPECT_EQ(fpga(7), 5);
    // The next request takes the next ring entry: fields in flight still name this one.
    EXPECT_EQ(c->modeRingNext, 1u);

    sim(cam, [](Usb2Camera& sm) { sm.sensorWrites.clear(); });
    e.familyWords[kCmosDirectUpdate] = 1;
    e.exposure = 0.02;
    EXPECT_EQ(SetMode2DeviceZEK2(h, c, e), 0);
    EXPECT_EQ(c->modeRingNext, 2u);
    bool integration = false;
    for (auto [reg, value] : sensorWrites()) {
        integration |= reg == 0x3012;
        for (uint16_t kept : {0x3010, 0x3040, 0x0344, 0x0346, 0x0348, 0x034A, 0x034C, 0x034E})
            EXPECT_NE(reg, kept) << "register " << reg << " := " << value;
    }
    EXPECT_TRUE(integration);
}

// What the MT9J003 makes of a mode application, read back from the simulated chip: the rows and
// columns the window and odd increments select, and the exposure that the integration, line
// length and PLL registers give. Hand-worked: the driver counts the pixel clock as 2 x the mode's
// 160 MHz, which the board's PLL set-up (120 MHz x 64 / 2 / 2 / 6) also gives, so the chip's
// exposure (coarse x line length + fine) / 320 MHz must match the request within one row. At a
// requested 1 frame per second the line length the rate asks for, 320e6 / 1 / (143 + rows),
// passes 65535 clocks: the 16-bit register must still hold it, else the exposure falls apart.
TEST_F(Usb20Sensor, Mt9j003PictureAndExposureFollowTheMode) {
    struct Case {
        const char* name;
        uint32_t skip;
        float fps; // requested frame rate; 0: the fastest
    };
    for (const Case& k : {Case{"full", 1, 0}, Case{"skip 2", 2, 0}, Case{"full at 1 fps", 1, 1},
                          Case{"skip 2 at 1 fps", 2, 1}}) {
        SCOPED_TRACE(k.name);
        if (c == nullptr) openCamera(kMt9jSerial, Usb2Board::Mt9j003);
        EXPECT_EQ(EnableSensorZEK2(h, c), 0);
        tXMODE e = fullMode(0.004, 0, 160);
        e.mode.dwSkpX = e.mode.dwSkpY = int32_t(k.skip);
        e.sensorWidth = 3856;
        e.sensorHeight = 2764;
        c->requestedFps = k.fps;
        c->usb20.frameRateReset = k.fps == 0 ? 1 : 0;
        c->busSpeedLimit = 384;
        EXPECT_EQ(SetMode2DeviceZEK2(h, c, e), 0);
        const w5sim::Usb2Picture p = sim(cam, [](Usb2Camera& s) {
            w5sim::Usb2Picture picture;
            EXPECT_TRUE(w5sim::usb2Picture(s, picture));
            return picture;
        });
        EXPECT_EQ(p.width, 3856 / k.skip);
        EXPECT_EQ(p.height, 2764 / k.skip);
        EXPECT_EQ(p.stepX, k.skip);
        EXPECT_EQ(p.stepY, k.skip);
        const double row = sensor()[0x300C] / 320.0; // microseconds
        EXPECT_NEAR(p.exposureUs, 4000, row);
    }
}

} // namespace

// The camera's least exposure is the shortest the mode integrates, worked out where the shutter
// is programmed, and asked for it integrates just that: one row on the MT9P031, no row and the
// least fine integration on the MT9J003. A shorter request gets no less.
// MT9P031, 2592 columns (t = 2592), no bandwidth limit, binning 1: the fastest row is
// 2 x (t/2 + max(0 + 1, 450)) = 3492 clocks; at that rate a frame of K = 1944 + 8 rows gives the
// blanking (3492 - 2592) / 2 = 450 (449 when the division lands just below), so the row is
// 2 x (451 + 1296) = 3494 clocks (or 3492). One row less 2 x (208 + 5) = 426 clocks:
// (3494 - 426) / 48 = 63.92 us (63.875), 64 us either way; at 96 MHz the same clocks, 32 us.
// A window of 972 rows keeping that frame rate (K = 980): 3492 x 1952 / 980 = 6955.5, the
// blanking (6955 - 2592) / 2 = 2181, the row 2 x (2182 + 1296) = 6956 clocks, (6956 - 426) / 48
// = 136.04 us, 136. MT9J003 (pixel clock twice the mode's 160 MHz): 1010 clocks of 320 MHz,
// 3.16 us, 3; skipping, 1970 clocks, 6.16 us, 6.
TEST_F(Usb20Sensor, TheLeastExposureIsTheShortestTheModeIntegrates) {
    struct Case {
        const char* name;
        uint32_t serial;
        Usb2Board board;
        uint32_t rows, skip;
        int32_t mhz;
        bool highestRate; // else the rate of the case before stays
        uint32_t leastUs;
    };
    for (const Case& k : {Case{"MT9P031 48 MHz", kMt9pSerial, Usb2Board::Zek3, 1944, 1, 48, true, 64},
                          Case{"MT9P031 window", kMt9pSerial, Usb2Board::Zek3, 972, 1, 48, false, 136},
                          Case{"MT9P031 96 MHz", kMt9pSerial, Usb2Board::Zek3, 1944, 1, 96, true, 32},
                          Case{"MT9J003 full", kMt9jSerial, Usb2Board::Mt9j003, 2764, 1, 160, true, 3},
                          Case{"MT9J003 skip 2", kMt9jSerial, Usb2Board::Mt9j003, 2764, 2, 160, true, 6}}) {
        SCOPED_TRACE(k.name);
        const bool j003 = k.board == Usb2Board::Mt9j003;
        // A case at the highest rate starts on a camera of its own; the others keep the rate.
        if (k.highestRate) {
            if (c != nullptr) {
                EXPECT_EQ(zaUninitialize(handle), 0);
            }
            openCamera(k.serial, k.board);
            EXPECT_EQ(j003 ? EnableSensorZEK2(h, c) : EnableSensorZEK1(h, c), 0);
            EXPECT_EQ(j003 ? StartVideoStreamZEK2(h, 0, c) : StartVideoStreamZEK1(h, 0, c), 0);
        }
        c->busSpeedLimit = 0;
        if (k.highestRate) c->usb20.frameRateReset = 1;
        const auto apply = [&](double exposure) {
            tXMODE e = fullMode(exposure, 0, k.mhz);
            e.sensorWidth = j003 ? 3856 : 2592;
            e.sensorHeight = k.rows;
            e.mode.dwSkpX = e.mode.dwSkpY = int32_t(k.skip);
            EXPECT_EQ(j003 ? SetMode2DeviceZEK2(h, c, e) : SetMode2DeviceZEK1(h, c, e), 0);
            return e;
        };
        apply(0.01);
        EXPECT_EQ(c->minExposure, k.leastUs);
        for (const uint32_t asked : {k.leastUs, k.leastUs - 1}) {
            SCOPED_TRACE(asked);
            const tXMODE e = apply(asked * 1e-6);
            EXPECT_EQ(e.exposureUs, k.leastUs);
            EXPECT_EQ(c->minExposure, k.leastUs);
            // What the chip integrates: its registers give the picture's exposure.
            const w5sim::Usb2Picture p = sim(cam, [](Usb2Camera& s) {
                w5sim::Usb2Picture picture;
                EXPECT_TRUE(w5sim::usb2Picture(s, picture));
                return picture;
            });
            EXPECT_EQ(std::lround(p.exposureUs), long(k.leastUs));
            const std::map<uint16_t, uint16_t> r = sensor();
            if (j003) {
                EXPECT_EQ(r.at(0x3012), 0) << "no whole row";
                const uint32_t leastFine = k.skip == 1 ? 1010 : 1970;
                EXPECT_EQ(r.at(0x3014), leastFine) << "the least fine integration";
                EXPECT_NEAR(p.exposureUs * 2 * k.mhz, leastFine, 0.01);
            } else {
                EXPECT_EQ(uint32_t(r.at(8)) << 16 | r.at(9), 1u) << "one row";
                // One row (FPGA 18: the row time in 48 MHz clocks) less 426 pixel clocks.
                EXPECT_NEAR(p.exposureUs, fpga(18) / 48.0 - 426.0 / k.mhz, 0.05);
            }
        }
    }
    EXPECT_EQ(zaUninitialize(handle), 0);
    handle = W5_NO_DEVICE;
}

// The mode state the fields name carries the exposure the chip integrates, as the chip's own
// registers give it (the simulated picture's exposure), so that the family reports what the
// camera does. A window keeps the full frame's rate by longer rows; the MT9P031 shutter then
// takes the whole row count nearest to the request, within half a row of it. The MT9J003
// adds a part row in pixel clocks, the exposure's whole clocks (2 ms at 320 MHz: 640,000)
// whatever its row length, but never less than its least fine integration (1010 clocks,
// 3.16 us): asked for no exposure at all it integrates those. The MT9P031 takes a shutter width
// of 0 as 1 row, so below half a row it is given 1 row, which integrates the row time less
// 2 x (208 + 5) pixel clocks (8.875 us at 48 MHz): a full row at 48 MHz is some 80 us, so
// asked for none or 10 us it integrates about 70 us and says so.
TEST_F(Usb20Sensor, TheModeStateNamesTheExposureTheChipIntegrates) {
    struct Case {
        const char* name;
        uint32_t serial;
        Usb2Board board;
        uint32_t width, height, windowHeight;
        int32_t mhz;
        double exposure; // seconds
    };
    for (const Case& k : {Case{"MT9P031 2 ms", kMt9pSerial, Usb2Board::Zek3, 2592, 1944, 972, 48, 0.002},
                          Case{"MT9P031 10 us", kMt9pSerial, Usb2Board::Zek3, 2592, 1944, 972, 48, 0.00001},
                          Case{"MT9P031 none", kMt9pSerial, Usb2Board::Zek3, 2592, 1944, 972, 48, 0.0},
                          Case{"MT9P031 5.55 ms", kMt9pSerial, Usb2Board::Zek3, 2592, 1944, 480, 48, 0.00555},
                          Case{"MT9J003 2 ms", kMt9jSerial, Usb2Board::Mt9j003, 3856, 2764, 1380, 160, 0.002},
                          Case{"MT9J003 1 ms", kMt9jSerial, Usb2Board::Mt9j003, 3856, 2764, 688, 160, 0.001},
                          Case{"MT9J003 4 ms", kMt9jSerial, Usb2Board::Mt9j003, 3856, 2764, 1380, 160, 0.004},
                          Case{"MT9J003 none", kMt9jSerial, Usb2Board::Mt9j003, 3856, 2764, 1380, 160, 0.0}}) {
        SCOPED_TRACE(k.name);
        if (c != nullptr) {
            EXPECT_EQ(zaUninitialize(handle), 0);
        }
        openCamera(k.serial, k.board);
        const bool j003 = k.board == Usb2Board::Mt9j003;
        // The sensor as it streams: enabled, its PLL running.
        EXPECT_EQ(j003 ? EnableSensorZEK2(h, c) : EnableSensorZEK1(h, c), 0);
        EXPECT_EQ(j003 ? StartVideoStreamZEK2(h, 0, c) : StartVideoStreamZEK1(h, 0, c), 0);
        c->busSpeedLimit = 384;
        c->usb20.frameRateReset = 1; // the full frame's highest rate, which the window keeps
        for (const uint32_t rows : {k.height, k.windowHeight}) {
            SCOPED_TRACE(rows);
            tXMODE e = fullMode(k.exposure, 0, k.mhz);
            e.sensorWidth = k.width;
            e.sensorHeight = rows;
            EXPECT_EQ(j003 ? SetMode2DeviceZEK2(h, c, e) : SetMode2DeviceZEK1(h, c, e), 0);
            const w5sim::Usb2Picture p = sim(cam, [](Usb2Camera& s) {
                w5sim::Usb2Picture picture;
                EXPECT_TRUE(w5sim::usb2Picture(s, picture));
                return picture;
            });
            EXPECT_EQ(p.height, rows);
            EXPECT_NEAR(e.exposure * 1e6, p.exposureUs, 1e-3);
            EXPECT_EQ(e.exposureUs, uint32_t(std::lround(p.exposureUs)));
            if (j003) {
                // Whole clocks of 320 MHz: the same ones in the full frame and the window.
                EXPECT_EQ(std::lround(p.exposureUs * 320), std::max(std::lround(k.exposure * 320e6), 1010L));
            } else if (const double rowUs = fpga(18) / 48.0; k.exposure * 1e6 < rowUs / 2) {
                // FPGA 18 holds the row time in 48 MHz clocks.
                const std::map<uint16_t, uint16_t> s = sensor();
                EXPECT_EQ(uint32_t(s.at(8)) << 16 | s.at(9), 1u);
                EXPECT_NEAR(p.exposureUs, rowUs - 8.875, 0.05);
            } else {
                EXPECT_LE(std::fabs(p.exposureUs - k.exposure * 1e6), rowUs / 2 + 0.05);
            }
        }
    }
    EXPECT_EQ(zaUninitialize(handle), 0);
    handle = W5_NO_DEVICE;
}
