// The zg family on simulated USB 3.0 cameras: hardware initialisation, modes and the
// single-value setters, the small slots, and the virtual camera, which shares the family but
// has no hardware.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/family_selection.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_fillers.h"
#include "families/field_worker.h"
#include "families/family_runtime.h"
#include "device/mode_record.h"
#include "families/zd/zd_gpio.h"
#include "families/ze/ze_profile.h"
#include "families/zf/zf_modes.h"
#include "families/zg/zg_modes.h"
#include "families/zg/zg_slots.h"
#include "model_catalogue.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "support/sim_camera.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "usb/usb_testbed.h"
#include "w5api/za.h"

namespace {

// Serial numbers whose model key names the model.
constexpr uint32_t kEv76Mono = 0x00140042, kEv76Colour = 0x00140043, kCmv2000Colour = 0x00140045,
                   kVitaMono = 0x00140041;

constexpr unsigned kRegDeviceState = 2, kRegTrigger = 4, kRegLed = 7, kRegFpgaType = 127;
constexpr uint8_t kCameraResetRequest = 0xFF;

// The defaults describe the camera that tests use when the model does not matter, so a test names
// only the property it varies.
w5sim::Usb3CameraConfig Camera(uint32_t serial = kEv76Mono, const char* code = "U3E5") {
    return w5test::SimUsb3Config(serial, code);
}

// Common ground of the hardware tests. The camera, its handle and the USB bed come from the base
// fixture; the helpers here look at the simulated camera through withCamera, which hands back the
// result of the callback. Callbacks with nothing to report therefore return a plain 0.
class ZgCamera : public w5test::SimCameraTest {
  protected:
    // Hides the base version only to supply a default configuration. A test that must alter the
    // simulated camera before initialisation calls open with a callback instead and initialises by
    // itself.
    void openAndInitialise(const w5sim::Usb3CameraConfig& config = Camera()) {
        SimCameraTest::openAndInitialise(config);
    }
    FamilyFunctionTable family() { return FamilyTableOf(h()); }

    // The values written to an FPGA register, in order.
    std::vector<uint16_t> fpgaWrites(unsigned address) {
        // The log holds sensor and FPGA writes together, and both kinds have their own addresses,
        // so the sensor flag has to be tested along with the address.
        return bed.withCamera(camera, [&](w5sim::Usb3Camera& c) {
            std::vector<uint16_t> values;
            for (const auto& w : c.model.writes)
                if (!w.sensor && w.address == address) values.push_back(w.value);
            return values;
        });
    }
    // Initialisation writes registers too. Call this after it, so that a later fpgaWrites shows
    // only what the call under test wrote.
    void clearWrites() {
        bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
            c.model.writes.clear();
            return 0;
        });
    }
    // The next access of an FPGA register fails.
    void failNextAccess(unsigned address) {
        // Faults are set by access number, counted from the opening of the camera. If the register
        // has been accessed 5 times, the fault is placed on access 6. The count is per register,
        // so traffic to other registers does not use the fault up.
        bed.withCamera(camera, [&](w5sim::Usb3Camera& c) {
            const unsigned done = c.model.accesses[{false, address}];
            c.model.faults.push_back({false, address, done + 1});
            return 0;
        });
    }
    // Counted on the camera's side, so a reset shows up here whatever result the library returned
    // for it.
    unsigned cameraResets() {
        return bed.withCamera(camera, [](w5sim::Usb3Camera& c) { return c.cameraResets; });
    }

};

// --- Initialisation and the first mode, per sensor -----------------------------------------

struct ModelCase {
    const char* name;
    uint32_t serial;
    const char* code;
    // Given to the sensor model separately from the serial number, so each row has to keep the two
    // in agreement.
    bool colour;
};

class ZgModels : public ZgCamera, public ::testing::WithParamInterface<ModelCase> {};

// Goes through the public calls twice over: initialisation has to leave a usable mode by itself,
// and an explicit zaSetMode then has to keep the same window and produce an exposure and a ring
// entry.
TEST_P(ZgModels, InitialisesAndSetsTheFirstModes) {
    const ModelCase& m = GetParam();
    // The callback changes the camera model before zaInitializeHardware runs, so the library meets
    // the right sensor variant on its first look.
    open(Camera(m.serial, m.code), [&](w5sim::Usb3Camera& c) { c.model.colour = m.colour; });
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    _CAMERA* c = cam();
    EXPECT_EQ(c->family, FAMILY_ZG);
    EXPECT_EQ(c->colorFlag != 0, m.colour);
    EXPECT_EQ(c->zg.hardwareInitialised, 1u);
    EXPECT_GT(c->profile.ModeCnt, 0);
    EXPECT_EQ(c->sensor.sensorDataBits, 12u);
    EXPECT_EQ(c->busSpeedLimit, 3600u);
    EXPECT_EQ(c->packetsPerTransferBlock, 1024u);
    EXPECT_EQ(c->packetsPerTransfer, 1024u);
    EXPECT_EQ(c->fieldSlots, 4u);
    EXPECT_EQ(c->transferCount, 126u);
    EXPECT_EQ(c->zg.ledMode[0], 8u);
    EXPECT_EQ(c->zg.ledMode[1], 3u);
    EXPECT_EQ(c->sensor.gpiMode[0], 5u);
    EXPECT_NE(c->pixelClockMHz, 0u);
    // The first mode was applied: the full window of mode 0.
    EXPECT_EQ(c->currentMode, 0u);
    EXPECT_EQ(c->roiWidth, uint32_t(c->profile.Mode[0].dwCx));
    EXPECT_EQ(c->roiHeight, uint32_t(c->profile.Mode[0].dwCy));

    // Taken from the profile, not written as constants, because the window differs between the
    // sensors in the list.
    const uint32_t width = uint32_t(c->profile.Mode[0].dwCx);
    const uint32_t height = uint32_t(c->profile.Mode[0].dwCy);
    // Width and height 0 ask for the full window: the checks below expect the size of mode 0, not
    // an empty window.
    ASSERT_EQ(zaSetMode(handle, 2000, 0, 0, 0, 0, 0), ZA_OK);
    EXPECT_NE(c->exposure, 0u);
    // The ring entry of the applied mode is the newest change, as the worker tells its fields.
    const tXMODE& applied = c->modeRing[c->sensor.currentMode.ringIndex];
    EXPECT_NE(applied.sequence, kEmptyModeEntry);
    EXPECT_TRUE(IsNewestMode(c, c->sensor.currentMode.ringIndex));
    EXPECT_EQ(c->roiWidth, width);
    EXPECT_EQ(c->roiHeight, height);
    // Reducing the height by 4 keeps the window inside the sensor: 3 + (height - 4) is height - 1.
    // The offset of 3 is thus refused for being odd and not for running over the edge.
    EXPECT_EQ(zaSetMode(handle, 2000, 0, 0, 3, width, height - 4), ZA_ERR_INVALID_ARGUMENT) << "odd offset";
    bed.withCamera(camera, [&](w5sim::Usb3Camera& cam) {
        // The message is built only when the check fails, so front() is not called on an empty
        // list. The parameter cam hides the fixture's cam() inside this callback.
        EXPECT_TRUE(cam.model.deviceErrors.empty()) << cam.model.deviceErrors.front();
        return 0;
    });
}

INSTANTIATE_TEST_SUITE_P(Sensors, ZgModels,
                         ::testing::Values(ModelCase{"Ev76c560Mono", kEv76Mono, "U3E5", false},
                                           ModelCase{"Ev76c560Colour", kEv76Colour, "U3E5", true},
                                           ModelCase{"Cmv2000Colour", kCmv2000Colour, "U3C2", true},
                                           ModelCase{"Vita1300Mono", kVitaMono, "U3V1", false}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Calls the slot once directly and once through the public function. The first call must cause no
// USB request and keep a data width that is already set; the second shows that a width of 0 is
// filled in with the default of 12 even though the camera is already initialised.
TEST_F(ZgCamera, ASecondInitialisationDoesNotTouchTheCamera) {
    openAndInitialise();
    cam()->sensor.sensorDataBits = 10; // set earlier through extension 1005: kept
    // The baseline is taken after the first initialisation, so an equal count afterwards means
    // that the second one sent nothing.
    const size_t requests = bed.requests(camera).size();
    EXPECT_EQ(family().InitHardware(h(), cam(), nullptr), ZA_OK);
    EXPECT_EQ(bed.requests(camera).size(), requests);
    EXPECT_EQ(cam()->sensor.sensorDataBits, 10u);
    cam()->sensor.sensorDataBits = 0;
    EXPECT_EQ(zaInitializeHardware(handle), ZA_OK);
    EXPECT_EQ(cam()->sensor.sensorDataBits, 12u);
}

// The type register is readable here but holds a foreign value. The refusal must come before the
// first write to the device state register, and the initialised flag must stay 0 so that a later
// attempt is not mistaken for a repeat.
TEST_F(ZgCamera, AnFpgaOfAnotherLineIsRefused) {
    open(Camera(), [](w5sim::Usb3Camera& c) { c.model.fpgaType = 0x4741; }); // "GA"
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_UNKNOWN_HARDWARE);
    EXPECT_EQ(cam()->zg.hardwareInitialised, 0u);
    EXPECT_TRUE(fpgaWrites(kRegDeviceState).empty()) << "nothing started";
}

TEST_F(ZgCamera, AFailedFpgaReadGives2) {
    // The fault sits on the very first access of the type register, so initialisation has no type
    // to judge and must report the read error instead of unknown hardware.
    open(Camera(), [](w5sim::Usb3Camera& c) { c.model.faults.push_back({false, kRegFpgaType, 1}); });
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_READ);
    EXPECT_EQ(cam()->zg.hardwareInitialised, 0u);
}

// A device state left non-zero: cleared on firmware 2.7, a reset and 55 before it. Stopping
// the stream writes 0 to the register first, and enabling the sensor does once more.
struct DeviceStateCase {
    // Bits preset in the simulated camera before initialisation; 0 means that it was left in
    // order.
    uint16_t leftOver;
    uint8_t firmwareMinor;
    int32_t result;
    unsigned resets;
    // How many times 0 is expected in the device state register. With bits left over, firmware
    // minor 7 gives 3: stopping the stream, clearing the state, enabling the sensor. Minor 6 gives
    // 1, because the reset ends initialisation right after the stream stop. With nothing left over
    // there is no clearing, which gives 2.
    size_t stateWrites;
};

class ZgDeviceState : public ZgCamera, public ::testing::WithParamInterface<DeviceStateCase> {};

TEST_P(ZgDeviceState, ALeftOverStateIsClearedOrResets) {
    const DeviceStateCase& s = GetParam();
    w5sim::Usb3CameraConfig config = Camera();
    config.firmwareMinor = s.firmwareMinor;
    // Bits that stopping the stream does not clear.
    open(config, [&](w5sim::Usb3Camera& c) { c.model.capabilityBits = s.leftOver; });
    EXPECT_EQ(zaInitializeHardware(handle), s.result);
    EXPECT_EQ(cameraResets(), s.resets);
    EXPECT_EQ(cam()->zg.hardwareInitialised, s.result == ZA_OK ? 1u : 0u);
    // Comparing with a vector of that many zeros checks the number of writes and their values at
    // once: an extra write or a non-zero one fails.
    EXPECT_EQ(fpgaWrites(kRegDeviceState), std::vector<uint16_t>(s.stateWrites, 0));
}

INSTANTIATE_TEST_SUITE_P(Firmware, ZgDeviceState,
                         ::testing::Values(DeviceStateCase{0x0400, 7, ZA_OK, 0, 3},
                                           DeviceStateCase{0x0400, 6, ZA_ERR_DEVICE_STATE, 1, 1},
                                           DeviceStateCase{0, 6, ZA_OK, 0, 2}),
                         [](const ::testing::TestParamInfo<DeviceStateCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// Same camera on a slower link: the limit drops from the 3600 expected on SuperSpeed to 384.
TEST_F(ZgCamera, AHighSpeedLinkGetsTheSmallerBudget) {
    w5sim::Usb3CameraConfig config = Camera();
    config.superSpeed = false;
    openAndInitialise(config);
    EXPECT_EQ(cam()->busSpeedLimit, 384u);
}

// "PPTB" is clamped to what SetModeEx accepts; "DoBPC" taken as it is.
struct ConfigCase {
    // Lines placed below the section header of the configuration file; an empty text leaves the
    // section without keys and so shows the defaults.
    const char* text;
    uint32_t packets;
    uint32_t doBPC;
};

class ZgConfiguration : public ZgCamera, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ZgConfiguration, PacketsPerTransferAndBadPixelSwitch) {
    const ConfigCase& c = GetParam();
    // The file has to be in place before the camera is opened and initialised, since the values
    // are expected right after that.
    w5test::WriteModuleFile("config.ini", std::string("[KELLMARN\\za40api]\n") + c.text);
    openAndInitialise();
    EXPECT_EQ(cam()->packetsPerTransferBlock, c.packets);
    EXPECT_EQ(cam()->packetsPerTransfer, c.packets);
    EXPECT_EQ(cam()->doBPC, c.doBPC);
}

// The range is 64 to 1024: 300 is kept, 5 is raised to 64 and 4096 is lowered to 1024. The value
// -1 also ends at 64, so it counts as a negative number and not as a huge unsigned one, which
// would have ended at 1024.
INSTANTIATE_TEST_SUITE_P(Keys, ZgConfiguration,
                         ::testing::Values(ConfigCase{"", 1024, 0}, ConfigCase{"PPTB=300\nDoBPC=1\n", 300, 1},
                                           ConfigCase{"PPTB=5\n", 64, 0}, ConfigCase{"PPTB=-1\n", 64, 0},
                                           ConfigCase{"PPTB=4096\n", 1024, 0}),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                             return "Case" + std::to_string(info.index);
                         });

// --- Setters ----------------------------------------------------------------------------------

// Every setter waits at most 5 seconds for the set-mode mutex that another thread holds, then
// gives 10 and changes nothing.
TEST_F(ZgCamera, SettersTimeOutOnAHeldSetModeMutex) {
    openAndInitialise();
    HANDLE mutex = h()->link->locks.timingGeneratorMutex;
    std::atomic<bool> held{false}, release{false};
    // A Windows-style mutex belongs to the thread that took it and can be taken again by that
    // thread. Holding it therefore needs a thread of its own, and the same thread must release it.
    w5test::Thread holder([&] {
        ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        held = true;
        EXPECT_TRUE(w5test::WaitUntil([&] { return release.load(); }));
        ReleaseMutex(mutex);
    });
    // Without this wait the first setter could win the race for the mutex and succeed.
    ASSERT_TRUE(w5test::WaitUntil([&] { return held.load(); }));

    // Values from before the attempts. A setter that wrote its value first and waited afterwards
    // would be noticed by the comparison at the end.
    const uint32_t exposure = cam()->exposure, x = cam()->roiX;
    const std::vector<std::pair<const char*, std::function<int32_t()>>> setters = {
        {"SetMode", [&] { return zg_SetMode(h(), cam(), 1000, 0, nullptr, 0, 0, 0, 0); }},
        {"SetExposure", [&] { return zg_SetExposure(h(), cam(), 1000); }},
        {"SetOffsetX", [&] { return zg_SetOffsetX(h(), cam(), 16); }},
        {"SetOffsetY", [&] { return zg_SetOffsetY(h(), cam(), 16); }},
        {"SetWidth", [&] { return zg_SetWidth(h(), cam(), 64); }},
        {"SetHeight", [&] { return zg_SetHeight(h(), cam(), 64); }},
        {"SetGain", [&] { return zg_SetGain(h(), cam(), 3.0f); }},
    };
    for (const auto& [name, set] : setters) {
        const uint64_t start = w5clock::MonotonicMs();
        std::atomic<int32_t> result{-1};
        // The setter blocks until the virtual clock moves, and this thread is the one that moves
        // it, so the call has to run elsewhere.
        w5test::Thread caller([&] { result = set(); });
        // Time may advance only once the caller is waiting. Advanced earlier, the 4999 ms would
        // pass before its timeout had begun, and the last millisecond would not end the wait.
        ASSERT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() != 0; })) << name;
        // 4999 ms must leave the setter waiting and one more must release it, which pins the limit
        // to exactly 5000 ms without spending real time.
        w5clock::AdvanceVirtualClock(4999);
        EXPECT_FALSE(caller.Done()) << name << " gave up early";
        w5clock::AdvanceVirtualClock(1);
        caller.Join();
        EXPECT_EQ(result, ZA_ERR_TIMEOUT) << name;
        EXPECT_GE(w5clock::MonotonicMs() - start, 5000u) << name;
    }
    // The mutex stays held across all the setters in the list and is given back only here, so each
    // of them met the same obstacle.
    release = true;
    holder.Join();
    EXPECT_EQ(cam()->exposure, exposure);
    EXPECT_EQ(cam()->roiX, x);
}

// Each setter reaches its own sensor operation; without it, the mode in force is applied again
// with the new value in its place (the gain has no place and re-applies the mode).
TEST_F(ZgCamera, SettersWithoutTheirOperationReapplyTheMode) {
    openAndInitialise();
    // A window of 320 by 240 leaves room on the sensor for the offsets set below.
    ASSERT_EQ(zaSetMode(handle, 3000, 0, 0, 0, 320, 240), ZA_OK);
    // A reference into the open device, so clearing the entries changes what the setters find.
    // SetMode stays in place at first, because it carries the fallback.
    SensorOps& ops = h()->sensorOps;
    ops.SetExposure = nullptr, ops.SetOffsetX = nullptr, ops.SetOffsetY = nullptr;
    ops.SetWidth = nullptr, ops.SetHeight = nullptr, ops.SetGain = nullptr;
    EXPECT_EQ(zg_SetOffsetX(h(), cam(), 16), ZA_OK);
    EXPECT_EQ(zg_SetOffsetY(h(), cam(), 8), ZA_OK);
    EXPECT_EQ(zg_SetWidth(h(), cam(), 160), ZA_OK);
    EXPECT_EQ(zg_SetHeight(h(), cam(), 120), ZA_OK);
    EXPECT_EQ(zg_SetGain(h(), cam(), 6.0f), ZA_OK);
    EXPECT_EQ(zg_SetExposure(h(), cam(), 4000), ZA_OK);
    // Each call replaced one value and applied the whole mode again, so finding all four values
    // here also shows that later calls kept what earlier ones had set.
    EXPECT_EQ(cam()->roiX, 16u);
    EXPECT_EQ(cam()->roiY, 8u);
    EXPECT_EQ(cam()->roiWidth, 160u);
    EXPECT_EQ(cam()->roiHeight, 120u);
    EXPECT_EQ(cam()->currentMode, 0u);
    EXPECT_EQ(zg_SetWidth(h(), cam(), 162), ZA_ERR_INVALID_ARGUMENT) << "the sensor layer's checks still hold";
    // With SetMode gone too there is nothing left to fall back on, so even a plausible width of
    // 128 is answered with not supported.
    ops.SetMode = nullptr;
    EXPECT_EQ(zg_SetWidth(h(), cam(), 128), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(zg_SetMode(h(), cam(), 0, 0, nullptr, 0, 0, 0, 0), ZA_ERR_NOT_SUPPORTED);
}

TEST_F(ZgCamera, SetModeExTakesOnlyPacketsPerTransferInItsRange) {
    openAndInitialise();
    struct Case {
        uint32_t packets;
        int32_t result;
        // The value in the camera afterwards. A refused request keeps the last accepted one, so
        // the rows depend on their order: 1025 is refused and leaves the 64 of the row before it.
        uint32_t stored;
    };
    const Case cases[] = {{63, ZA_ERR_INVALID_ARGUMENT, 1024}, {64, ZA_OK, 64},
                          {1025, ZA_ERR_INVALID_ARGUMENT, 64}, {1024, ZA_OK, 1024},
                          {0, ZA_ERR_INVALID_ARGUMENT, 1024},  {0xFFFFFFFF, ZA_ERR_INVALID_ARGUMENT, 1024}};
    for (const Case& c : cases) {
        SETMODE r{};
        r.version = 1, r.size = sizeof r;
        r.packetsPerBlock = c.packets;
        EXPECT_EQ(zg_SetModeEx(h(), cam(), &r), c.result) << c.packets;
        EXPECT_EQ(cam()->packetsPerTransferBlock, c.stored) << c.packets;
        EXPECT_EQ(cam()->packetsPerTransfer, 1024u) << "in use from the next stream start only";
    }
    // A record too short to hold the field is not read there.
    auto shortRecord = std::make_unique<uint8_t[]>(44);
    // The buffer is exactly 44 bytes long, so reading the field beyond the stated size would leave
    // the allocation and not just pick up a zero.
    SETMODE* r = reinterpret_cast<SETMODE*>(shortRecord.get());
    r->version = 1, r->size = 44;
    EXPECT_EQ(zg_SetModeEx(h(), cam(), r), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zg_SetModeEx(h(), cam(), nullptr), ZA_ERR_INVALID_ARGUMENT);
    // Setting a mode finishes within the call, so there is nothing to wait for; the answer is 1
    // after refused requests as well.
    EXPECT_EQ(zg_IsSetModeComplete(h(), cam()), 1);
}

// --- Small slots ------------------------------------------------------------------------------

TEST_F(ZgCamera, SoftwareTriggerWritesRegister4) {
    openAndInitialise();
    clearWrites();
    EXPECT_EQ(zg_PingTrigger(h(), cam()), ZA_OK);
    EXPECT_EQ(zg_SetSWTriggerValue(h(), cam(), 7), ZA_OK);
    EXPECT_EQ(zg_SetSWTriggerValue(h(), cam(), 0), ZA_OK);
    EXPECT_EQ(zg_SetSWTriggerValue(h(), cam(), -1), ZA_OK);
    // The ping writes 1. The value setter writes 2 for anything other than 0, so both 7 and -1
    // give 2, and 0 writes 0.
    EXPECT_EQ(fpgaWrites(kRegTrigger), (std::vector<uint16_t>{1, 2, 0, 2}));
    failNextAccess(kRegTrigger);
    // The failing access is reported as a write error: the register is written straight away,
    // without a read before it.
    EXPECT_EQ(zg_PingTrigger(h(), cam()), ZA_ERR_WRITE);
}

// Each row gives the register before and after, which shows which bits a code owns. LED 1 with
// code 1 turns 0x0013 into 0x0014: bit 0x0010 stays and the low three bits change from 3 to 4. LED
// 2 uses the same layout 8 bits higher. LED 3 has the single bit 0x8000, which code 7 sets and
// code 8 clears. The bits of the other LEDs must survive, as in 0x1703 becoming 0x0003.
TEST_F(ZgCamera, LedCodesSetTheirRegisterBits) {
    openAndInitialise();
    struct Case {
        uint32_t led, code;
        uint16_t before;
        int32_t result;
        uint16_t after;
    };
    const Case cases[] = {
        {1, 8, 0x0000, ZA_OK, 0x0010},         {1, 7, 0x0017, ZA_OK, 0x0000},
        {1, 1, 0x0013, ZA_OK, 0x0014},         {1, 3, 0x0000, ZA_OK, 0x0003},
        {1, 4, 0x0007, ZA_OK, 0x0001},         {1, 5, 0x0000, ZA_OK, 0x0002},
        {2, 8, 0x0000, ZA_OK, 0x1000},         {2, 5, 0x1700, ZA_OK, 0x1200},
        {2, 7, 0x1703, ZA_OK, 0x0003},         {3, 7, 0x0000, ZA_OK, 0x8000},
        {3, 8, 0x8010, ZA_OK, 0x0010},         {3, 1, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0x0000},
        {2, 2, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0}, {1, 6, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0},
        {1, 0, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0}, {1, 9, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0},
        {0, 8, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0}, {4, 8, 0x0000, ZA_ERR_INVALID_ARGUMENT, 0},
    };
    for (const Case& c : cases) {
        bed.setFpgaRegister(camera, kRegLed, c.before);
        // Done after presetting the register, so that the log holds only the setter's own writes
        // when a refused code is checked for having written nothing.
        clearWrites();
        // LEDs count from 1 and the array from 0. The range test keeps the rows with LED 0 and 4
        // from indexing outside the array.
        const uint32_t recorded = c.led >= 1 && c.led <= 3 ? cam()->zg.ledMode[c.led - 1] : 0;
        EXPECT_EQ(zg_SetLED(h(), cam(), c.led, c.code), c.result) << c.led << " " << c.code;
        if (c.result == ZA_OK) {
            EXPECT_EQ(bed.fpgaRegister(camera, kRegLed), c.after) << c.led << " " << c.code;
            EXPECT_EQ(cam()->zg.ledMode[c.led - 1], c.code);
        } else {
            EXPECT_TRUE(fpgaWrites(kRegLed).empty()) << c.led << " " << c.code;
            if (c.led >= 1 && c.led <= 3) {
                EXPECT_EQ(cam()->zg.ledMode[c.led - 1], recorded);
            }
        }
    }
    failNextAccess(kRegLed);
    // The setter reads the register to keep the other LEDs' bits, so its first access is a read
    // and the error is a read error.
    EXPECT_EQ(zg_SetLED(h(), cam(), 1, 8), ZA_ERR_READ);
}

// Transfers of packet size x packets per transfer: 2 to 1024 of them, in 64 bits.
TEST_F(ZgCamera, AcquisitionBufferSizeBounds) {
    // Both link speeds go through the same table. The packet is 1024 or 512 bytes, which halves
    // the transfer size and moves the bounds with it.
    for (bool superSpeed : {true, false}) {
        SCOPED_TRACE(superSpeed ? "SuperSpeed" : "high speed");
        w5sim::Usb3CameraConfig config = Camera();
        config.superSpeed = superSpeed;
        // The second pass uses a different serial number, so it opens a distinct camera and not
        // the one simulated in the first pass.
        config.serialNumber += superSpeed ? 0 : 0x100000;
        // The fixture has one handle. The camera of the previous pass must be closed before its
        // handle is overwritten.
        if (handle != W5_NO_DEVICE) {
            ASSERT_EQ(zaUninitialize(handle), ZA_OK);
        }
        openAndInitialise(config);
        const uint32_t packet = superSpeed ? 1024 : 512;
        const uint32_t s = packet * 1024;
        struct Case {
            uint64_t bytes;
            int32_t result;
            uint32_t transfers;
        };
        // With a SuperSpeed transfer of 1048576 bytes, 2097152 bytes give 2 transfers and one byte
        // less is refused. 3 * s + 5 is rounded down to 3. The upper bound is on the bytes, not on
        // the rounded count: 1024 * s + 1 would still divide to 1024 but is refused. Refused rows
        // keep the count of the row before.
        const Case cases[] = {{2ull * s, ZA_OK, 2},       {2ull * s - 1, ZA_ERR_INVALID_ARGUMENT, 2},
                              {3ull * s + 5, ZA_OK, 3},   {1024ull * s, ZA_OK, 1024},
                              {1024ull * s + 1, ZA_ERR_INVALID_ARGUMENT, 1024}, {0, ZA_ERR_INVALID_ARGUMENT, 1024}};
        for (const Case& c : cases) {
            // The public call takes 32 bits, and a larger size would be cut off by the cast. The
            // largest row, 1073741825, still fits.
            if (c.bytes > UINT32_MAX) continue;
            EXPECT_EQ(zaSetAcquisitionBufferSize(handle, DWORD(c.bytes)), c.result) << c.bytes;
            EXPECT_EQ(cam()->transferCount, c.transfers) << c.bytes;
            // Checked after refused sizes too: the packet and transfer sizes depend on the link
            // and the configuration, not on the size asked for.
            EXPECT_EQ(cam()->m_maxBytesInPacket, packet);
            EXPECT_EQ(cam()->m_maxBufferSize, s);
        }
        // Packets per transfer of 64: a smaller transfer, the bounds follow it.
        cam()->packetsPerTransferBlock = 64;
        // On SuperSpeed this is 2 * 1024 * 64 = 131072 bytes, far below the old minimum of
        // 2097152, yet it is exactly two of the smaller transfers.
        EXPECT_EQ(zaSetAcquisitionBufferSize(handle, 2 * packet * 64), ZA_OK);
        EXPECT_EQ(cam()->transferCount, 2u);
        EXPECT_EQ(cam()->m_maxBufferSize, packet * 64);
        // Nothing configured yet: no transfer size to divide by.
        cam()->packetsPerTransferBlock = 0;
        EXPECT_EQ(zaSetAcquisitionBufferSize(handle, 2 * s), ZA_ERR_INVALID_ARGUMENT);
    }
}

TEST_F(ZgCamera, TemperatureResetLutAndTimestamp) {
    open(Camera(), [](w5sim::Usb3Camera& c) { c.config.temperature = 41.5; });
    ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    float housing = 0, chip = 0;
    EXPECT_EQ(zg_GetTemperatureEx(h(), &housing, &chip), ZA_OK);
    EXPECT_FLOAT_EQ(housing, 41.5f);
    EXPECT_FLOAT_EQ(chip, 41.5f);
    // Either reading may be unwanted; a null pointer for the housing must not stop the chip value
    // from being delivered.
    EXPECT_EQ(zg_GetTemperatureEx(h(), nullptr, &chip), ZA_OK);

    EXPECT_EQ(zg_ResetCamera(h(), cam()), ZA_OK);
    EXPECT_EQ(cameraResets(), 1u);
    bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
        // The fault is tied to the request code of the reset, so the earlier successful reset and
        // other requests are not affected.
        c.faults.byCode.push_back({kCameraResetRequest, 1, false});
        return 0;
    });
    EXPECT_EQ(zg_ResetCamera(h(), cam()), ZA_ERR_WRITE);
    EXPECT_EQ(zg_SetLUT(h(), cam(), nullptr), ZA_ERR_NOT_SUPPORTED);

    // The time stamp of the current frame's field, in microseconds of the camera's clock.
    uint32_t seconds = 7, micro = 7;
    EXPECT_EQ(zg_GetTimestamp(h(), cam(), &seconds, &micro), ZA_ERR_NO_FRAME);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(micro, 0u);
    // A frame is planted by hand in the device's runtime, so the time stamp can be checked without
    // streaming. The zeroed allocation leaves the remaining fields empty, and currentSlot picks
    // fields[1] as the source.
    FieldRing& ring = h()->link->runtime->field;
    auto* frame = static_cast<tFLW*>(std::calloc(1, sizeof(tFLW)));
    ASSERT_NE(frame, nullptr);
    frame->currentSlot = 1;
    frame->fields[1].timeStamp = 4294967295.0;
    ring.frame = frame;
    EXPECT_EQ(zg_GetTimestamp(h(), cam(), &seconds, &micro), ZA_OK);
    // 4294967295 microseconds split into 4294 whole seconds and a rest of 967295.
    EXPECT_EQ(seconds, 4294u);
    EXPECT_EQ(micro, 967295u);
    frame->fields[1].timeStamp = -3.0; // never from a camera: no wrap into a huge number
    EXPECT_EQ(zg_GetTimestamp(h(), cam(), &seconds, &micro), ZA_OK);
    EXPECT_EQ(seconds, 0u);
    // Detached before it is freed, so that the teardown of the device does not find a dangling
    // pointer.
    ring.frame = nullptr;
    std::free(frame);
    EXPECT_EQ(zg_GetTimestamp(h(), cam(), nullptr, &micro), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(ZgCamera, ATemperatureSensorThatDoesNotAnswerGivesNoReading) {
    openAndInitialise();
    bed.withCamera(camera, [](w5sim::Usb3Camera& c) {
        // Makes requests fail from the next one on. It is set after initialisation, which needs a
        // working camera.
        c.faults.failAfter = 0;
        return 0;
    });
    float housing = -100, chip = -100;
    EXPECT_EQ(zg_GetTemperatureEx(h(), &housing, &chip), ZA_ERR_READ);
    // The outputs keep their starting value, which no reading produced, so a caller can tell that
    // nothing was measured. The time stamp call differs: it sets its outputs to 0.
    EXPECT_EQ(housing, -100);
    EXPECT_EQ(chip, -100);
}

// --- The mode request record that zg inherits from zf ----------------------------------------

TEST(ZfGetModeEx, ReportsTheRequestAsFarAsTheRecordAdmits) {
    // A bare camera record is enough here. The device argument is passed as null below, since the
    // report is built from the camera record alone.
    auto cam = std::make_unique<_CAMERA>();
    cam->profile.ModeCnt = 3;
    cam->exposure = 1500, cam->currentMode = 2;
    cam->roiX = 4, cam->roiY = 6, cam->roiWidth = 320, cam->roiHeight = 240;
    cam->packetsPerTransferBlock = 256;
    // The stored value is eight times the reported one: 192 here comes back as 24.
    cam->zf.chunkSelect = 24 * 8;
    cam->zf.request = {1, 3, 7, 1, 0x11, 0x22, 0};
    struct Case {
        uint16_t version, size;
        int32_t result;
        // Expected contents of the fields that depend on version and size; 0xEEEE means left
        // untouched.
        uint16_t chunkSelect, triggerA, sequenceFlag;
    };
    // Version and size both have to admit a field. chunkSelect needs version 1, triggerA version 2
    // and the size of 56, sequenceFlag version 3 and 56 bytes. So version 3 with 52 bytes still
    // leaves the last two alone, and 47 bytes are refused outright.
    const Case cases[] = {{3, 56, ZA_OK, 24, 0x11, 0},         {1, 52, ZA_OK, 24, 0xEEEE, 0xEEEE},
                          {0, 56, ZA_OK, 0xEEEE, 0xEEEE, 0xEEEE}, {2, 56, ZA_OK, 24, 0x11, 0xEEEE},
                          {3, 52, ZA_OK, 24, 0xEEEE, 0xEEEE},    {3, 47, ZA_ERR_INVALID_ARGUMENT, 0xEEEE, 0xEEEE, 0xEEEE}};
    for (const Case& c : cases) {
        SETMODE r;
        // The fill pattern separates a field that was written, even with 0, from one that was
        // skipped. Version and size are set after it, because they are inputs.
        std::memset(&r, 0xEE, sizeof r);
        r.version = c.version, r.size = c.size;
        EXPECT_EQ(zf_GetModeEx(nullptr, cam.get(), &r), c.result) << c.version << "/" << c.size;
        EXPECT_EQ(r.chunkSelect, c.chunkSelect) << c.version << "/" << c.size;
        EXPECT_EQ(r.triggerA, c.triggerA) << c.version << "/" << c.size;
        EXPECT_EQ(r.sequenceFlag, c.sequenceFlag) << c.version << "/" << c.size;
        EXPECT_EQ(r.reserved, 0xEEEE);
        if (c.result != ZA_OK) {
            EXPECT_EQ(r.exposure, 0xEEEEEEEEu);
            continue;
        }
        EXPECT_EQ(r.exposure, 1500u);
        EXPECT_EQ(r.mode, 2u);
        EXPECT_EQ(r.offsetX, 4u);
        EXPECT_EQ(r.height, 240u);
        EXPECT_EQ(r.cycle, 1u);
        EXPECT_EQ(r.stage, 3u);
        EXPECT_EQ(r.repeat, 7u);
        EXPECT_EQ(r.flush, 1u);
        EXPECT_EQ(r.packetsPerBlock, 256u);
    }
    // A raw variant in force is named by its mode; the record behind the last mode is not read.
    cam->currentMode = 4;
    cam->profile.Mode[4].dwRDO = kRdoRaw;
    SETMODE r{};
    r.version = 3, r.size = sizeof r;
    EXPECT_EQ(zf_GetModeEx(nullptr, cam.get(), &r), ZA_OK);
    EXPECT_EQ(r.mode, 1u);
    // An index this far out has no profile entry to consult and is reported unchanged.
    cam->currentMode = 1000;
    EXPECT_EQ(zf_GetModeEx(nullptr, cam.get(), &r), ZA_OK);
    EXPECT_EQ(r.mode, 1000u);
    EXPECT_EQ(zf_GetModeEx(nullptr, cam.get(), nullptr), ZA_ERR_INVALID_ARGUMENT);
}

// --- The zd GPIO slots -------------------------------------------------------------------------

TEST(ZdGpio, ModesOfFourPortsOneTriggerInputAtATime) {
    auto cam = std::make_unique<_CAMERA>();
    DeviceHandle h{};
    // Ports are numbered 1 to 4, so 0 and 5 are the nearest values outside.
    for (uint32_t index : {0u, 5u})
        EXPECT_EQ(zd_SetGPIO(&h, cam.get(), index, 4), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zd_SetGPIO(&h, cam.get(), 1, 9), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zd_SetGPIO(&h, cam.get(), 1, 4), ZA_OK);
    EXPECT_EQ(zd_SetGPIO(&h, cam.get(), 3, 2), ZA_OK);
    EXPECT_EQ(zd_SetGPIO(&h, cam.get(), 2, 4), ZA_OK); // the trigger moves to port 2
    EXPECT_EQ(zd_SetGPIO(&h, cam.get(), 4, 1), ZA_OK); // an output mode
    uint32_t mode = 0, level = 7;
    // Input modes come back in the upper 16 bits and output modes in the lower. Port 1 was set to
    // 4 but reads 8, because giving mode 4 to port 2 took the trigger away from it. Port 2 reads
    // 4, port 3 reads 2, and port 4 holds output mode 1 unshifted.
    const uint32_t expected[] = {8 << 16, 4 << 16, 2 << 16, 1};
    for (uint32_t port = 1; port <= 4; ++port) {
        EXPECT_EQ(zd_GetGPIO(&h, cam.get(), port, &mode, &level), ZA_OK);
        EXPECT_EQ(mode, expected[port - 1]) << port;
    }
    EXPECT_EQ(zd_GetGPIO(&h, cam.get(), 5, &mode, &level), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zd_GetGPIO(&h, cam.get(), 1, nullptr, nullptr), ZA_OK);
    level = 7;
    // This index is accepted although 5 is not: it asks for the level without naming a port. The 7
    // put in beforehand shows that the level is really written.
    EXPECT_EQ(zd_GetGPIO(&h, cam.get(), UINT32_MAX, nullptr, &level), ZA_OK);
    EXPECT_EQ(level, 0u) << "no frame record";
}

// --- The virtual camera ------------------------------------------------------------------------

// It shares the zg table but has no FPGA and no sensor operations: every zg slot answers
// without reaching a missing operation or a USB 3.0 request.
TEST(ZgVirtualCamera, EveryZgSlotAnswersWithoutHardware) {
    HANDLE handle = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, w5data::kVirtualSerialNumber, &handle), ZA_OK);
    DeviceHandle* h = ToDevice(handle);
    _CAMERA* cam = h->camera;
    EXPECT_EQ(zaInitializeHardware(handle), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(cam->zg.hardwareInitialised, 0u);
    const FamilyFunctionTable t = FamilyTableOf(h);
    // Stops the test if the virtual camera has been given another table; the calls below would
    // then say nothing about the zg functions.
    ASSERT_EQ(t.InitHardware, zg_InitHardware);
    EXPECT_EQ(t.InitHardware(h, cam, nullptr), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetMode(h, cam, 1000, 0, nullptr, 0, 0, 0, 0), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetExposure(h, cam, 1000), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetOffsetX(h, cam, 0), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetOffsetY(h, cam, 0), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetWidth(h, cam, 64), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetHeight(h, cam, 64), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetGain(h, cam, 1.0f), ZA_ERR_NOT_SUPPORTED);
    SETMODE r{};
    r.version = 1, r.size = sizeof r, r.packetsPerBlock = 128;
    // Succeeds because it only stores a number in the camera record, and 128 lies within the
    // accepted range. The same holds for the GPIO calls below, whose modes are kept in the record.
    EXPECT_EQ(t.SetModeEx(h, cam, &r), ZA_OK);
    EXPECT_EQ(t.IsSetModeComplete(h, cam), 1);
    EXPECT_EQ(t.PingTrigger(h, cam), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetSWTriggerValue(h, cam, 1), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetLED(h, cam, 1, 8), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.ResetCamera(h, cam), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.DarkSideInfo(h, cam, nullptr), ZA_OK);
    float housing = 0, chip = 0;
    EXPECT_EQ(t.GetTemperatureEx(h, &housing, &chip), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(t.SetLUT(h, cam, nullptr), ZA_ERR_NOT_SUPPORTED);
    // Goes through the public function and is refused as not supported, so the missing hardware is
    // recognised before the size is judged.
    EXPECT_EQ(zaSetAcquisitionBufferSize(handle, 1u << 24), ZA_ERR_NOT_SUPPORTED);
    uint32_t seconds = 0, micro = 0;
    EXPECT_EQ(t.GetTimestamp(h, cam, &seconds, &micro), ZA_ERR_NO_FRAME);
    FLD* field = nullptr;
    EXPECT_EQ(t.U12_16(cam, field, nullptr), ZA_OK);
    EXPECT_EQ(t.SetGPIO(h, cam, 1, 4), ZA_OK);
    uint32_t mode = 0, level = 1;
    EXPECT_EQ(t.GetGPIO(h, cam, 1, &mode, &level), ZA_OK);
    EXPECT_EQ(mode, 4u << 16);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(zaUninitialize(handle), ZA_OK);
}

// The library's own zg functions in the zg table; the sensor layer's trigger and GPIO on USB
// 3.0 cameras, the zd GPIO and the zg trigger on the virtual camera.
TEST(ZgTable, TheZgSlotsHoldTheZgFunctions) {
    for (bool sensorLayer : {true, false}) {
        auto cam = std::make_unique<_CAMERA>();
        // The two flags are set as opposites, giving the two kinds of camera that share this
        // table.
        cam->sensorLayer = sensorLayer;
        cam->virtualCamera = !sensorLayer;
        FamilyFunctionTable t{};
        ASSERT_EQ(zg_InitFtbl(t, *cam), 0);
        EXPECT_EQ(t.InitHardware, zg_InitHardware);
        EXPECT_EQ(t.SetMode, zg_SetMode);
        EXPECT_EQ(t.SetModeEx, zg_SetModeEx);
        EXPECT_EQ(t.IsSetModeComplete, zg_IsSetModeComplete);
        EXPECT_EQ(t.SetExposure, zg_SetExposure);
        EXPECT_EQ(t.SetOffsetX, zg_SetOffsetX);
        EXPECT_EQ(t.SetOffsetY, zg_SetOffsetY);
        EXPECT_EQ(t.SetWidth, zg_SetWidth);
        EXPECT_EQ(t.SetHeight, zg_SetHeight);
        EXPECT_EQ(t.SetGain, zg_SetGain);
        EXPECT_EQ(t.SetLED, zg_SetLED);
        EXPECT_EQ(t.ResetCamera, zg_ResetCamera);
        EXPECT_EQ(t.DarkSideInfo, zg_DarkSideInfo);
        EXPECT_EQ(t.GetTemperatureEx, zg_GetTemperatureEx);
        EXPECT_EQ(t.GetTimestamp, zg_GetTimestamp);
        EXPECT_EQ(t.U12_16, zg_U12_16);
        EXPECT_EQ(t.SetLUT, zg_SetLUT);
        EXPECT_EQ(t.SetAcquisitionBufferSize, zg_SetAcquisitionBufferSize);
        EXPECT_EQ(t.ParseCCDparams, ze_ParseCCDparams);
        EXPECT_EQ(t.GetModeEx, zf_GetModeEx);
        // Slots without a zg counterpart must be null and not left over from an inherited family,
        // so that callers can test for them.
        EXPECT_EQ(t.LoadTG, nullptr);
        EXPECT_EQ(t.IsReady, nullptr);
        EXPECT_EQ(t.Cooler, nullptr);
        if (sensorLayer) {
            // Here it is only required that the sensor layer has replaced these four entries;
            // which functions it puts there is not fixed by this test.
            EXPECT_NE(t.PingTrigger, zg_PingTrigger);
            EXPECT_NE(t.SetSWTriggerValue, zg_SetSWTriggerValue);
            EXPECT_NE(t.SetGPIO, zd_SetGPIO);
            EXPECT_NE(t.GetGPIO, zd_GetGPIO);
        } else {
            EXPECT_EQ(t.PingTrigger, zg_PingTrigger);
            EXPECT_EQ(t.SetSWTriggerValue, zg_SetSWTriggerValue);
            EXPECT_EQ(t.SetGPIO, zd_SetGPIO);
            EXPECT_EQ(t.GetGPIO, zd_GetGPIO);
        }
    }
}

} // namespace
