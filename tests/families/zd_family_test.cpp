// The zd family on a register board with a simulated MT9P031: mode requests and their checks,
// the loader that puts them into the mode ring and the sensor, mode sequences stepped by the
// software trigger, and the small slots (trigger, readiness, GPIO, LEDs, temperature,
// extensions, buffer size, factory information, hardware initialisation).
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "device/cmos_mode_words.h"
#include "device/dev_link.h"
#include "families/common_mode_ops.h"
#include "families/family_fillers.h"
#include "families/family_runtime.h"
#include "families/zd/zd_gpio.h"
#include "families/zd/zd_mode.h"
#include "families/zd/zd_slots.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "sensors/pcie/pcie_sensors.h"
#include "support/pcie_register_board.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace {

using pcietest::RegisterBoard;
using w5sim::PcieSensorChip;

constexpr uint32_t kFullWidth = 2592, kFullHeight = 1944;

class ZdFamily : public ::testing::Test {
  protected:
    ZdFamily() : board(PcieSensorChip::Mt9p031) {
        w5clock::UseVirtualClock(true);
        h = board.handle.get();
        cam = board.camera.get();
        h->link = &link;
        link.camera = cam;
        link.runtime = &runtime;
        link.locks.timingGeneratorMutex = CreateMutex(nullptr, 0, nullptr);
        link.locks.setModeEvent = CreateEvent(nullptr, 1, 0, nullptr);
        cam->family = FAMILY_ZD;
        cam->sensor.sensorDataBits = 12;
        cam->profile.ModeCnt = 2;
        tMODE& full = cam->profile.Mode[0];
        full.dwCx = int32_t(kFullWidth);
        full.dwCy = int32_t(kFullHeight);
        full.dwFields = full.dwBinX = full.dwBinY = full.dwSkpX = full.dwSkpY = 1;
        full.Htotal = full.Hactive = int32_t(kFullWidth);
        full.Vtotal = full.Vactive = int32_t(kFullHeight);
        full.VactvStart = 54;
        full.Gain[0] = 6.0;
        tMODE& eight = cam->profile.Mode[1];
        eight = full;
        eight.dwRDO = int32_t(kRdo8Bit);
        ZD_MT9P_InitFtbl(h);
        zd_InitFtbl(runtime.family, *cam);
        board.fpga[40] = 0x1000;
    }
    ~ZdFamily() override {
        while (runtime.pending != nullptr)
            xmRem(cam, runtime.pending);
        CloseHandle(link.locks.timingGeneratorMutex);
        CloseHandle(link.locks.setModeEvent);
        h->link = nullptr;
        w5clock::UseVirtualClock(false);
    }
    // The mode state the loader put into the ring last.
    const tXMODE& Loaded() const { return cam->modeRing[(cam->modeRingNext + 255) % 256]; }

    RegisterBoard board;
    DeviceHandle* h;
    _CAMERA* cam;
    FamilyRuntime runtime{};
    DevLinkEntry link{};
};

TEST_F(ZdFamily, ModeRequestsAreCheckedBeforeAnythingIsQueued) {
    struct Case {
        uint32_t mode, x, y, width, height;
        int32_t result;
    };
    const Case cases[] = {
        {0, 0, 0, 6, 4, ZA_ERR_INVALID_ARGUMENT},            // width not a multiple of 4
        {0, 1, 0, 8, 4, ZA_ERR_INVALID_ARGUMENT},            // odd offset
        {0, 0, 0, 8, 5, ZA_ERR_INVALID_ARGUMENT},            // odd height
        {0, 0, 0, kFullWidth + 4, 4, ZA_ERR_INVALID_ARGUMENT}, // wider than the mode
        {0, 8, 1900, 8, 60, ZA_ERR_INVALID_ARGUMENT},        // beyond the bottom
        {2, 0, 0, 8, 4, ZA_OK},                              // no such mode: nothing changes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zd_SetMode(h, cam, 1000, c.mode, nullptr, c.x, c.y, c.width, c.height), c.result) << c.width;
        EXPECT_EQ(runtime.pending, nullptr);
        EXPECT_EQ(cam->zd.setModePending, 0u);
    }
    // Raw modes name the records behind the modes.
    cam->rawModes = 1;
    cam->profile.Mode[2] = cam->profile.Mode[0];
    cam->profile.Mode[2].dwRDO = int32_t(kRdoRaw);
    ASSERT_EQ(zd_SetMode(h, cam, 1000, 2, nullptr, 0, 0, 0, 0), ZA_OK);
    EXPECT_NE(runtime.pending, nullptr);
}

TEST_F(ZdFamily, TheLoaderAppliesTheQueuedModeOnce) {
    cam->requestedFps = 10.0f;
    cam->usb20.frameRateReset = 0;
    ASSERT_EQ(zd_SetMode(h, cam, 2000, 0, nullptr, 0, 100, 640, 480), ZA_OK);
    // A second request before the load replaces the first.
    ASSERT_EQ(zd_SetMode(h, cam, 5000, 0, nullptr, 0, 100, 640, 2), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(WaitForSingleObject(link.locks.setModeEvent, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(board.sensor.writes.empty()); // nothing reaches the sensor before the load

    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 0u);
    const tXMODE& e = Loaded();
    // The exposure the shutter's whole rows give, the nearest to the request; the camera
    // reports that one.
    EXPECT_NEAR(e.exposureUs, 5000u, 100);
    EXPECT_EQ(cam->exposure, e.exposureUs);
    EXPECT_EQ(e.lines, 2u); // a height of 2 stays 2 rows
    EXPECT_EQ(e.firstLine, 100u);
    EXPECT_EQ(e.columns, kFullWidth);
    EXPECT_EQ(e.mode.minCy, 2);
    EXPECT_DOUBLE_EQ(e.gainDb, 6.0);
    EXPECT_EQ(e.readoutWord, 154u); // first readout line: the mode's 54 + 100
    EXPECT_EQ(e.sensorWidth, kFullWidth);
    EXPECT_EQ(e.bitsPerSample, 12u);
    // The sensor took the state: window rows from the readout line, exposure, and the rate bit
    // set below 200 frames per second.
    EXPECT_EQ(board.sensorRegister(1), 154);
    EXPECT_EQ(board.sensorWritesOf(53).size(), 1u);
    EXPECT_EQ(board.writesOf(80), std::vector<uint32_t>{1});
    EXPECT_EQ(WaitForSingleObject(link.locks.setModeEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(com_IsSetModeComplete(h, cam), 1);

    // Nothing pending: the loader does nothing.
    board.sensor.writes.clear();
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_TRUE(board.sensor.writes.empty());

    // At 250 frames per second bit 0 of register 80 is cleared at the next load.
    board.fpga[80] = 0x11;
    ASSERT_EQ(zd_SetExposure(h, cam, 100), ZA_OK);
    cam->requestedFps = 250.0f;
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(board.writesOf(80).back(), 0x10u);
    EXPECT_EQ(Loaded().familyWords[kCmosDirectUpdate], 1u);
    EXPECT_NEAR(Loaded().exposureUs, 100u, 20);
    EXPECT_EQ(cam->exposure, Loaded().exposureUs);

    // An 8-bit mode sends 8-bit samples whatever the data bits.
    ASSERT_EQ(zd_SetMode(h, cam, 100, 1, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(Loaded().bitsPerSample, 8u);
    EXPECT_EQ(Loaded().sensorDataBits, 8u);
    EXPECT_EQ(Loaded().lines, kFullHeight);
}

TEST_F(ZdFamily, ModeSequencesStepWithTheSoftwareTrigger) {
    SETMODE r{};
    r.version = 3;
    r.size = sizeof(SETMODE);
    r.exposure = 1000;
    r.width = 640;
    r.height = 480;
    ASSERT_EQ(zd_SetModeEx(h, cam, &r), ZA_OK);
    r.exposure = 3000;
    ASSERT_EQ(zd_SetModeEx(h, cam, &r), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 2u);

    // Without a running acquisition the sequence waits.
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_TRUE(board.writesOf(56).empty());
    EXPECT_EQ(cam->pendingCount, 2u);

    // Each load of a sequence mode is followed by the trigger; the state waits for it (mode 4).
    cam->acquisitionRunning = 1;
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(board.writesOf(56), std::vector<uint32_t>{1});
    EXPECT_EQ(Loaded().trigger, 4u);
    EXPECT_NEAR(Loaded().exposureUs, 1000u, 50);
    EXPECT_EQ(cam->pendingCount, 1u);
    // The last mode is no sequence any more: loaded without a trigger.
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(board.writesOf(56).size(), 1u);
    EXPECT_NEAR(Loaded().exposureUs, 3000u, 50);

    // A camera busy with a frame for all its reads holds the sequence back.
    ASSERT_EQ(zd_SetModeEx(h, cam, &r), ZA_OK);
    ASSERT_EQ(zd_SetModeEx(h, cam, &r), ZA_OK);
    board.fpga[176] = 1u << 20;
    const uint32_t before = cam->modeRingNext;
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->modeRingNext, before);
    board.failingReads.insert(176);
    EXPECT_EQ(zd_LoadTG(h, cam), ZA_ERR_READ);

    // A camera that steps the sequence itself leaves the loader idle.
    board.failingReads.clear();
    board.fpga[176] = 0;
    r.sequenceFlag = 1;
    ASSERT_EQ(zd_SetModeEx(h, cam, &r), ZA_OK);
    ASSERT_EQ(zd_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->modeRingNext, before);
}

TEST_F(ZdFamily, TriggerAndReadiness) {
    ASSERT_EQ(zd_IsReady(h, cam), 1);
    ASSERT_EQ(zd_PingTrigger(h, cam), ZA_OK);
    EXPECT_EQ(board.writesOf(56), std::vector<uint32_t>{1});

    board.fpga[176] = 1u << 20;
    EXPECT_EQ(zd_IsReady(h, cam), 0);
    const uint64_t start = w5clock::MonotonicMs();
    EXPECT_EQ(zd_PingTrigger(h, cam), ZA_ERR_TRIGGER);
    EXPECT_LE(w5clock::MonotonicMs() - start, 20u * 10);
    EXPECT_EQ(board.writesOf(56).size(), 1u);

    board.failingReads.insert(176);
    EXPECT_EQ(zd_IsReady(h, cam), 2);
    EXPECT_EQ(zd_PingTrigger(h, cam), ZA_ERR_READ);
    board.failingReads.clear();
    board.fpga[176] = 0;
    board.failingWrites.insert(56);
    EXPECT_EQ(zd_PingTrigger(h, cam), ZA_ERR_WRITE);
}

TEST_F(ZdFamily, GpioAndLeds) {
    for (uint32_t port = 1; port <= 4; ++port)
        ASSERT_EQ(zd_SetGPIO(h, cam, port, 0), ZA_OK);
    ASSERT_EQ(zd_SetGPIO(h, cam, 2, 1), ZA_OK);
    ASSERT_EQ(zd_SetGPIO(h, cam, 4, 1), ZA_OK);
    EXPECT_EQ(board.writesOf(176).back(), (1u << 5) | (1u << 7));
    EXPECT_EQ(zd_SetGPIO(h, cam, 5, 1), ZA_ERR_INVALID_ARGUMENT);

    board.fpga[176] = 0b0100u << 16;
    uint32_t mode = 0, level = 9;
    ASSERT_EQ(zd_GetGPIO(h, cam, 3, &mode, &level), ZA_OK);
    EXPECT_EQ(level, 1u);
    ASSERT_EQ(zd_GetGPIO(h, cam, 2, &mode, &level), ZA_OK);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(mode, 1u);
    // Port -1 without a frame record: level 0.
    level = 9;
    ASSERT_EQ(zd_GetGPIO(h, cam, UINT32_MAX, nullptr, &level), ZA_OK);
    EXPECT_EQ(level, 0u);

    struct Led {
        uint32_t led, mode, state;
    };
    const Led leds[] = {{1, 3, 3}, {2, 5, 3 | 5u << 4}, {2, 8, 3 | 7u << 4 | 1u << 9}, {1, 8, 7 | 1u << 8 | 7u << 4 | 1u << 9}};
    for (const Led& l : leds) {
        ASSERT_EQ(zd_SetLED(h, cam, l.led, l.mode), ZA_OK);
        EXPECT_EQ(board.writesOf(184).back(), l.state) << l.led << " " << l.mode;
    }
    EXPECT_EQ(zd_SetLED(h, cam, 3, 1), ZA_ERR_INVALID_ARGUMENT);
    board.failingWrites.insert(184);
    EXPECT_EQ(zd_SetLED(h, cam, 1, 1), ZA_ERR_WRITE);
}

TEST_F(ZdFamily, ExtensionsReachTheirRegisters) {
    board.fpga[196] = 0x0F;
    board.fpga[192] = 0xFFFFFFFF;
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DEBOUNCE_INPUT, 2), ZA_OK);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DEBOUNCE_ENABLE, 0), ZA_OK);
    EXPECT_EQ(board.fpga[196], 0x0Bu);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DEBOUNCE_POLARITY, 1), ZA_OK);
    EXPECT_EQ(board.fpga[196], 0x4Bu);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DEBOUNCE_T0, 0x12345), ZA_OK);
    EXPECT_EQ(board.fpga[192], 0xFFFFE000u | 0x0345u);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DEBOUNCE_T1, 0x1), ZA_OK);
    EXPECT_EQ(board.fpga[192], 0xE001E345u);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_LUT_ENABLE, 5), ZA_OK);
    EXPECT_EQ(board.fpga[100], 1u);

    // Register access by selector.
    ASSERT_EQ(zd_SetExtention(h, cam, 4000, 0x300), ZA_OK);
    ASSERT_EQ(zd_SetExtention(h, cam, 4001, 0xABCD), ZA_OK);
    EXPECT_EQ(board.fpga[0x300], 0xABCDu);
    ASSERT_EQ(zd_SetExtention(h, cam, 4002, 0x300), ZA_OK);
    uint32_t value = 0;
    ASSERT_EQ(zd_GetExtention(h, cam, 4003, &value), ZA_OK);
    EXPECT_EQ(value, 0xABCDu);

    // Depths other than 0, 8, 10, 12 and 14 are not taken; flags are stored as 0 or 1.
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DATA_BITS, 9), ZA_OK);
    EXPECT_EQ(cam->sensor.sensorDataBits, 12u);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_DATA_BITS, 10), ZA_OK);
    EXPECT_EQ(cam->sensor.sensorDataBits, 10u);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_VERTICAL_FLIP, 7), ZA_OK);
    EXPECT_EQ(cam->sensor.verticalFlip, 1u);
    ASSERT_EQ(zd_SetExtention(h, cam, ZA_EXT_HDR_T1, 0x1F3), ZA_OK);
    ASSERT_EQ(zd_GetExtention(h, cam, ZA_EXT_HDR_T1, &value), ZA_OK);
    EXPECT_EQ(value, 0xF3u);
    EXPECT_EQ(zd_SetExtention(h, cam, ZA_EXT_VSUB, 1), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zd_GetExtention(h, cam, ZA_EXT_DATA_BITS, &value), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(ZdFamily, TemperatureBufferSizeAndLookUpTable) {
    board.thermometer = 0x1930; // 403 sixteenths: 25.1875 degrees
    float housing = 0, chip = 0;
    ASSERT_EQ(zd_GetTemperatureEx(h, &housing, &chip), ZA_OK);
    EXPECT_FLOAT_EQ(housing, 25.1875f);
    EXPECT_FLOAT_EQ(chip, 25.1875f);

    EXPECT_EQ(zd_SetAcquisitionBufferSize(h, cam, 32767999), ZA_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(zd_SetAcquisitionBufferSize(h, cam, 32768000), ZA_OK);
    EXPECT_EQ(cam->zd.dmaBufferSize, 45056000u);
    EXPECT_EQ(zd_SetAcquisitionBufferSize(h, cam, UINT32_MAX - 1), ZA_ERR_INVALID_ARGUMENT);

    LUT lut{};
    lut.version = 1;
    lut.size = sizeof(LUT);
    lut.useDefault = 1;
    ASSERT_EQ(zd_SetLUT(h, cam, &lut), ZA_OK);
    EXPECT_EQ(board.writesOf(104).size(), 4096u);
    h->sensorOps.SetLUT = nullptr;
    EXPECT_EQ(zd_SetLUT(h, cam, &lut), ZA_ERR_NOT_SUPPORTED);
}

// The flash's factory block as the transport reads it.
std::vector<uint8_t>& FactoryBlock() {
    static std::vector<uint8_t> block(4096, 0xFF);
    return block;
}

int32_t ReadFactory(DeviceHandle*, uint32_t address, uint32_t length, uint8_t* buffer) {
    if (address != 4096 || length != 4096) return ZA_ERR_INVALID_ARGUMENT;
    std::memcpy(buffer, FactoryBlock().data(), length);
    return ZA_OK;
}

int32_t DetectFlash(DeviceHandle* h) {
    h->camera->flash.flashSize = 0x400000;
    h->camera->flash.factoryInfoAddress = 4096;
    return ZA_OK;
}

TEST_F(ZdFamily, FactoryInformationFromTheFlash) {
    char t1[256], t2[256], t3[256], t4[256];
    uint32_t number = 7;
    // Without flash access: all "Not set", 12.
    EXPECT_EQ(zd_GetFactoryInfo(h, t1, t2, t3, t4, &number), ZA_ERR_NOT_SUPPORTED);
    EXPECT_STREQ(t4, "Not set");
    EXPECT_EQ(number, 0u);

    h->ops.zaDetectEEPROMsize = DetectFlash;
    h->ops.zaReadEEPROM = ReadFactory;
    std::vector<uint8_t>& block = FactoryBlock();
    const uint32_t serial = 0x00123456;
    std::memcpy(block.data() + 276, &serial, 4);
    std::memset(block.data() + 280, 'x', 256); // a text without a terminator
    ASSERT_EQ(zd_GetFactoryInfo(h, t1, t2, t3, t4, &number), ZA_OK);
    EXPECT_EQ(number, serial);
    EXPECT_EQ(std::strlen(t4), 255u);
    EXPECT_STREQ(t1, "Not set");
    block[280] = 0xFF;
    ASSERT_EQ(zd_GetFactoryInfo(h, t1, t2, t3, t4, &number), ZA_OK);
    EXPECT_STREQ(t4, "Not set");
}

TEST_F(ZdFamily, HardwareInitialisation) {
    runtime.family.ParseCCDparams = nullptr; // keeps the test's modes
    ASSERT_EQ(zd_InitHardware(h, cam, nullptr), ZA_OK);
    EXPECT_EQ(board.writesOf(44), std::vector<uint32_t>{0});
    EXPECT_EQ(board.writesOf(40).front(), 0xFFFEFFAFu);
    EXPECT_EQ(board.writesOf(96), std::vector<uint32_t>{3}); // the sensor is enabled
    EXPECT_EQ(board.writesOf(100), std::vector<uint32_t>{0});
    EXPECT_EQ(cam->busSpeedLimit, 800u);
    EXPECT_EQ(cam->sensor.gpiMode[0], 4u);
    EXPECT_EQ(cam->sensor.gpoMode[3], 3u);
    EXPECT_EQ(cam->zd.ledMode[0], 3u);
    EXPECT_EQ(cam->zd.dmaBufferSize, 65536000u);
    EXPECT_EQ(cam->fieldSlots, 4u);
    EXPECT_EQ(cam->usb20.hardwareInitialised, 1u);
    EXPECT_EQ(cam->usb20.lineRepair, 1u);
    EXPECT_EQ(cam->pendingCount, 1u); // the first mode waits for the loader

    // A second call sets the depth only.
    board.fpgaWrites.clear();
    cam->sensor.sensorDataBits = 0;
    ASSERT_EQ(zd_InitHardware(h, cam, nullptr), ZA_OK);
    EXPECT_TRUE(board.fpgaWrites.empty());
    EXPECT_EQ(cam->sensor.sensorDataBits, 12u);

    // A sensor that cannot be enabled fails the first initialisation.
    RegisterBoard silent(PcieSensorChip::Mt9p031);
    ZD_MT9P_InitFtbl(silent.handle.get());
    silent.failingWrites.insert(96);
    EXPECT_EQ(zd_InitHardware(silent.handle.get(), silent.camera.get(), nullptr), ZA_ERR_WRITE);
    EXPECT_EQ(silent.camera->usb20.hardwareInitialised, 0u);
}

} // namespace
