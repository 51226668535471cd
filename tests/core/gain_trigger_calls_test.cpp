// The gain, trigger, factory-information and bad-pixel calls against a test family on the
// virtual camera: the gain code and decibel conversions on the family's scale, the trigger
// codes, the trigger re-send and its result, the "Empty" presets, the automatic correction
// guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "context_object.h"
#include "core/family_selection.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/zg/zg_extensions.h"
#include "platform/clock.h"
#include "w5api/za.h"

namespace {

// One gain range as a family reports it: the decibel limits, the number of code steps between
// them, and the code that stands for 0 dB.
struct Scale {
    float minDb, maxDb;
    uint32_t steps, offset;
};
// These values sit at namespace scope because the slots are plain function pointers and cannot
// capture the fixture. SetUp resets them, apart from the recorded mode arguments.
Scale scale;
uint32_t gainSetTo;
int gainSets;
int32_t gainSetResult;
float slotGainDb;
int setModeCalls;
// Not reset between tests, so these four mean something only once setModeCalls has shown that a
// mode set took place in the current test.
uint32_t setModeExposure, setModeMode, setModeX, setModeWidth;
int32_t setModeResult;
int correctCalls;

// Reads the scale at the time of the call, so a test can change it between two conversions without
// installing the slot again.
int32_t FakeGainInfo(DeviceHandle*, _CAMERA*, float* minDb, float* maxDb, uint32_t* steps, uint32_t* offset) {
    *minDb = scale.minDb;
    *maxDb = scale.maxDb;
    *steps = scale.steps;
    *offset = scale.offset;
    return ZA_OK;
}
// Counts and records the code even when it is told to fail, so a test can check what reached the
// family as well as the result that came back.
int32_t FakeSetGainCode(DeviceHandle*, _CAMERA*, uint32_t code) {
    ++gainSets;
    gainSetTo = code;
    return gainSetResult;
}
int32_t FakeSetGain(DeviceHandle*, _CAMERA*, float db) {
    slotGainDb = db;
    return ZA_OK;
}
// Gives the same 640 x 480 mode for every index, so the mode number can be checked only through
// what FakeSetMode records.
int32_t FakeDescriptor(DeviceHandle*, _CAMERA*, uint32_t, ZAMODE* out) {
    *out = ZAMODE{640, 480, 1, 1, 1, 0, 0};
    return ZA_OK;
}
int32_t FakeDescriptorEx(DeviceHandle*, _CAMERA*, uint32_t, ZAMODEX* out) {
    *out = ZAMODEX{};
    out->dwCx = 640;
    out->dwCy = 480;
    return ZA_OK;
}
int32_t FakeCurrentDescriptorEx(DeviceHandle* h, _CAMERA* cam, ZAMODEX* out) {
    return FakeDescriptorEx(h, cam, 0, out);
}
// Keeps exposure, mode, x and width; the descriptor, y and height are ignored, so no test here
// verifies them.
int32_t FakeSetMode(DeviceHandle*, _CAMERA*, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x, uint32_t,
                    uint32_t width, uint32_t) {
    ++setModeCalls;
    setModeExposure = exposure;
    setModeMode = mode;
    setModeX = x;
    setModeWidth = width;
    return setModeResult;
}
int32_t FakeCorrect(DeviceHandle*, BADPIXELSTATISTICS*) {
    ++correctCalls;
    return ZA_OK;
}
int32_t FakeMaxBpl(DeviceHandle*) {
    return 4000;
}

class LowLevelSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // Switched on before the camera is opened and off only after it is closed, so the whole
        // life of the handle runs on one clock.
        w5clock::UseVirtualClock(true);
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        // The result is deliberately not asserted: for the virtual camera the call returns
        // ZA_ERR_NOT_SUPPORTED, though the family has been chosen by then.
        zaInitializeHardware(handle); // the camera gets its family; the test replaces its slots
        // Emptying the table leaves each test with just the slots it fills itself, so a call that
        // needs another slot meets a null one.
        family() = FamilyFunctionTable{};
        scale = {6.0f, 42.0f, 1024, 100};
        gainSetTo = 0;
        gainSets = 0;
        gainSetResult = ZA_OK;
        slotGainDb = 0;
        setModeCalls = 0;
        setModeResult = ZA_OK;
        correctCalls = 0;
        // Distinct non-zero settings, so a mode sent again from the context can be told from one
        // sent with defaults.
        cam()->exposure = 1500;
        cam()->currentMode = 2;
        cam()->roiX = 8;
        cam()->roiWidth = 320;
        cam()->roiHeight = 240;
    }
    void TearDown() override {
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        w5clock::UseVirtualClock(false);
    }

    _CAMERA* cam() { return ToDevice(handle)->camera; }
    // Returns a reference to the table in the link's runtime, so assigning a slot changes what the
    // next library call uses. FamilyTableOf runs first and its return value is dropped.
    FamilyFunctionTable& family() {
        FamilyTableOf(ToDevice(handle));
        return ToDevice(handle)->link->runtime->family;
    }
    void WithModeSlots() {
        family().GetModeDescriptor = FakeDescriptor;
        family().GetModeDescriptorEx = FakeDescriptorEx;
        family().GetCurrentModeDescriptorEx = FakeCurrentDescriptorEx;
        family().SetMode = FakeSetMode;
    }

    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(LowLevelSettings, GainCodesAndDecibelsFollowTheFamilysScale) {
    family().afeGainInfo = FakeGainInfo;
    family().afeSetGain = FakeSetGainCode;
    // The family is made to fail, yet the reads below still see new values: decibels and code are
    // stored whatever the setter returns.
    gainSetResult = ZA_ERR_WRITE;
    // The family's result comes back; the code goes to the family as given.
    EXPECT_EQ(zaSetGain(handle, 512), ZA_ERR_WRITE);
    EXPECT_EQ(gainSetTo, 512u);
    float db = 0;
    ASSERT_EQ(zaGetGainVal(handle, &db), ZA_OK);
    // 36 dB over 1024 steps, times 512, is 18 dB; with the minimum of 6 that makes 24 dB. The
    // offset plays no part in this direction.
    EXPECT_FLOAT_EQ(db, 6.0f + 36.0f / 1024 * 512);
    // The stored code is the one computed back from the decibels: offset + steps × dB ÷ span.
    uint16_t code = 0;
    ASSERT_EQ(zaGetGain(handle, &code), ZA_OK);
    // 100 + 682.67 is cut to 782, so the code read back differs from the 512 that was set.
    EXPECT_EQ(code, uint16_t(100 + 1024 * 24.0f / 36.0f));

    ASSERT_EQ(zaSetGainVal(handle, 9.0f), ZA_OK);
    EXPECT_EQ(gainSets, 1); // no hardware access
    ASSERT_EQ(zaGetGain(handle, &code), ZA_OK);
    // 100 + 1024 x 9 / 36 = 356.
    EXPECT_EQ(code, 356);
}

TEST_F(LowLevelSettings, DecibelsOutsideTheScaleGiveCodesInsideIt) {
    family().afeGainInfo = FakeGainInfo;
    // The first row computes 100 - 853, which is held at 0; the last computes 0 + 1 x 36 / 36 = 1.
    const struct {
        Scale scale;
        float db;
        uint16_t code;
    } cases[] = {
        {{6, 42, 1024, 100}, -30.0f, 0},      // below code 0
        {{6, 42, 1024, 100}, 1e9f, 65535},    // above 16 bits
        {{6, 6, 1024, 100}, 12.0f, 100},      // an empty scale: the 0 dB code
        {{6, 42, 0, 0}, 36.0f, 1},            // no steps: taken as one
    };
    for (const auto& c : cases) {
        scale = c.scale;
        ASSERT_EQ(zaSetGainVal(handle, c.db), ZA_OK);
        uint16_t code = 1234;
        ASSERT_EQ(zaGetGain(handle, &code), ZA_OK);
        EXPECT_EQ(code, c.code) << c.db;
    }
}

TEST_F(LowLevelSettings, WithoutAScaleOnlyTheDecibelsAreStored) {
    family().afeSetGain = FakeSetGainCode;
    ASSERT_EQ(zaSetGain(handle, 40), ZA_OK);
    ASSERT_EQ(zaSetGainVal(handle, 7.5f), ZA_OK);
    uint16_t code = 0;
    float db = 0;
    ASSERT_EQ(zaGetGain(handle, &code), ZA_OK);
    ASSERT_EQ(zaGetGainVal(handle, &db), ZA_OK);
    // With no afeGainInfo there is nothing to convert with, so setting 7.5 dB leaves the earlier
    // code in place.
    EXPECT_EQ(code, 40);
    EXPECT_FLOAT_EQ(db, 7.5f);
}

TEST_F(LowLevelSettings, AsynchronousGainUsesTheGainSetterOrSendsTheModeAgain) {
    family().SetGain = FakeSetGain;
    EXPECT_EQ(zaSetGainAsync(handle, 4.5f), ZA_OK);
    EXPECT_FLOAT_EQ(slotGainDb, 4.5f);
    EXPECT_EQ(setModeCalls, 0);

    family().SetGain = nullptr;
    WithModeSlots();
    EXPECT_EQ(zaSetGainAsync(handle, 5.5f), ZA_OK);
    // Asserted before the recorded arguments are read, since those could otherwise be left over
    // from another test.
    ASSERT_EQ(setModeCalls, 1);
    EXPECT_EQ(setModeExposure, 1500u);
    EXPECT_EQ(setModeMode, 2u);
    EXPECT_EQ(setModeX, 8u);
    EXPECT_EQ(setModeWidth, 320u);
    setModeResult = ZA_ERR_SENSOR_BUS;
    EXPECT_EQ(zaSetGainAsync(handle, 5.5f), ZA_ERR_SENSOR_BUS);
}

TEST_F(LowLevelSettings, TriggerModesAreCheckedAndStored) {
    // The low four bits select the source and 0x10 is the edge flag: 0x15 is source 5 with the
    // flag, and the flag does not make source 5 valid.
    const struct {
        uint32_t mode, inverted;
        int32_t result;
        uint32_t source, edge;
    } cases[] = {
        {2, 0, ZA_ERR_INVALID_ARGUMENT, 0, 0}, // the plain 2 is refused
        {0x12, 1, ZA_OK, 2, 1},                // ... with the edge flag it is source 2
        {4, 3, ZA_OK, 4, 0},
        {5, 0, ZA_ERR_INVALID_ARGUMENT, 0, 0},
        {0x15, 0, ZA_ERR_INVALID_ARGUMENT, 0, 0},
        {0x20, 0, ZA_OK, 0, 0}, // bits above the edge flag are not looked at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(zaSetTrigger(handle, 3, 0), ZA_OK); // a known state first
        EXPECT_EQ(zaSetTrigger(handle, c.mode, c.inverted), c.result);
        DWORD source = 99, inverted = 99;
        ASSERT_EQ(zaGetTrigger(handle, &source, &inverted), ZA_OK);
        if (c.result != ZA_OK) {
            // A refused call leaves the source set at the top of the loop.
            EXPECT_EQ(source, 3u);
            continue;
        }
        EXPECT_EQ(source, c.source);
        // zaSetTrigger keeps the inverted value as given, 3 included, whereas zaSetTriggerEx below
        // reduces it to 0 or 1.
        EXPECT_EQ(inverted, c.inverted);
        EXPECT_EQ(cam()->calls.triggerEdge, c.edge);
    }
}

TEST_F(LowLevelSettings, TriggerExSendsTheModeInForceAndReportsItsResult) {
    WithModeSlots();
    ZATRIGGER t{0, 0x11, 7, 1};
    EXPECT_EQ(zaSetTriggerEx(handle, &t), ZA_OK);
    EXPECT_EQ(cam()->sensor.triggerMode, 1u);
    EXPECT_EQ(cam()->sensor.triggerInverted, 1u); // stored as a flag
    ASSERT_EQ(setModeCalls, 1);
    EXPECT_EQ(setModeExposure, 1500u);
    EXPECT_EQ(setModeMode, 2u);

    // A mode set that fails is the call's result: the trigger did not reach the camera.
    setModeResult = ZA_ERR_WRITE;
    EXPECT_EQ(zaSetTriggerEx(handle, &t), ZA_ERR_WRITE);

    t.applyNow = 0;
    // setModeResult still holds the write error, so ZA_OK here also shows that no mode was sent.
    EXPECT_EQ(zaSetTriggerEx(handle, &t), ZA_OK);
    EXPECT_EQ(setModeCalls, 2);
    t = {0, 2, 0, 1};
    // Refused before any mode is sent, although applyNow is set.
    EXPECT_EQ(zaSetTriggerEx(handle, &t), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(setModeCalls, 2);

    // The interline CCD family takes the trigger with its next mode.
    cam()->family = FAMILY_ZA;
    WithModeSlots();
    t = {0, 1, 0, 1};
    EXPECT_EQ(zaSetTriggerEx(handle, &t), ZA_OK);
    EXPECT_EQ(setModeCalls, 2);
}

TEST_F(LowLevelSettings, FactoryInformationIsPresetEmpty) {
    char t[4][256];
    // Filled without a terminator, so the comparison below holds only if the call writes the
    // closing zero too.
    std::memset(t, 'x', sizeof t);
    DWORD number = 77;
    EXPECT_EQ(zaGetFactoryInfo(handle, t[0], t[1], t[2], t[3], &number), ZA_ERR_NOT_SUPPORTED);
    for (auto& text : t) EXPECT_STREQ(text, "Empty");
    EXPECT_EQ(number, 0u);
}

TEST_F(LowLevelSettings, BadPixelCorrectionIsRefusedWhileEveryUpdateCorrects) {
    family().CorrectBadPixels = FakeCorrect;
    family().GetMaxBPLSize = FakeMaxBpl;
    cam()->doBPC = 1;
    EXPECT_EQ(zaCorrectBadPixels(handle, nullptr), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(correctCalls, 0);
    cam()->doBPC = 0;
    EXPECT_EQ(zaCorrectBadPixels(handle, nullptr), ZA_OK);
    EXPECT_EQ(correctCalls, 1);
    DWORD entries = 0;
    EXPECT_EQ(zaGetMaxBPLSize(handle, &entries), ZA_OK);
    // The slot's return value is the entry count, not a status; the call hands it over through the
    // pointer and returns ZA_OK itself.
    EXPECT_EQ(entries, 4000u);
}

// The zg dark offsets: where the delivered field's window lies, from its own mode or, with the
// raw modes, from the base record of the mode in force.
TEST_F(LowLevelSettings, DarkOffsetsComeFromTheDeliveredField) {
    family().GetExtention = zg_GetExtention;
    family().GetExtentionDouble = zg_GetExtentionDouble;
    FLD& field = ToDevice(handle)->link->runtime->field.current;
    uint16_t pixels[4] = {};
    field.data = pixels;
    field.xmode.mode.Horigin = 24;
    field.xmode.mode.Vorigin = 10;
    field.xmode.mode.HactvStart = 4;
    field.xmode.mode.VactvStart = 14;
    cam()->profile.Mode[2].Horigin = 30;
    cam()->profile.Mode[2].Vorigin = 12;
    DWORD value = 0;
    double real = 0;
    // The field already has data, so it is the acquisition flag that decides this refusal.
    EXPECT_EQ(zaGetExtention(handle, ZA_EXT_DARK_OFFSET_X, &value), ZA_ERR_NOT_ACQUIRING);
    cam()->acquisitionRunning = 1;
    // With raw modes the offset is the origin of Mode[2], the current mode, less the field's
    // active start: 30 - 4 = 26 and 12 - 14 = -2.
    const struct {
        uint32_t rawModes;
        ZA_EXTENSION id;
        int32_t offset;
    } cases[] = {
        {0, ZA_EXT_DARK_OFFSET_X, 24}, {0, ZA_EXT_DARK_OFFSET_Y, 10},
        {1, ZA_EXT_DARK_OFFSET_X, 26}, {1, ZA_EXT_DARK_OFFSET_Y, -2},
    };
    for (const auto& c : cases) {
        cam()->rawModes = c.rawModes;
        ASSERT_EQ(zaGetExtention(handle, c.id, &value), ZA_OK);
        // The DWORD call carries -2 as its unsigned wrap-around; the double call returns it with
        // its sign.
        EXPECT_EQ(value, uint32_t(c.offset)) << c.id;
        ASSERT_EQ(zaGetExtentionDouble(handle, c.id, &real), ZA_OK);
        EXPECT_EQ(real, double(c.offset)) << c.id;
    }
    cam()->acquisitionRunning = 0;
    // The pixels live on this test's stack, so the field must let go of them before TearDown
    // closes the camera.
    field.data = nullptr;
}

} // namespace
