// The mode calls against a test family: descriptor texts, the mode set and its window
// check, the single-value setters' fall-back to a full mode set and their completion
// wait, the frame rate.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "families/common_mode_ops.h"
#include "platform/text_rows.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "w5api/za.h"
#include "families/family_runtime.h"

namespace {

struct SetModeCall {
    int calls;
    uint32_t exposure, mode, x, y, width, height;
    int32_t result;
};
SetModeCall setMode;
int completionQueries;
int completeAfter; // queries answered "not yet" before the first "complete"

int32_t FakeSetMode(DeviceHandle*, _CAMERA*, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x,
                    uint32_t y, uint32_t width, uint32_t height) {
    setMode = {setMode.calls + 1, exposure, mode, x, y, width, height, setMode.result};
    return setMode.result;
}

int32_t FakeIsSetModeComplete(DeviceHandle*, _CAMERA*) {
    return ++completionQueries > completeAfter;
}

int32_t FakeLoadTG(DeviceHandle*, _CAMERA*) {
    return 0;
}

int32_t presence; // what FakePresence answers: 0 present, 1 gone
int32_t FakePresence(DeviceHandle*) {
    return presence;
}

class ModeCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_ERR_NOT_SUPPORTED); // the virtual camera has no hardware
        cam()->colorFlag = 1;
        LoadProfile(130); // colour, with a raw record
        family().SetMode = FakeSetMode;
        family().IsSetModeComplete = FakeIsSetModeComplete;
        // A family without single-value setters: the calls go through SetMode.
        family().SetExposure = nullptr, family().SetOffsetX = nullptr, family().SetOffsetY = nullptr;
        family().SetWidth = nullptr, family().SetHeight = nullptr;
        setMode = {};
        completionQueries = 0;
        completeAfter = 0;
    }
    void TearDown() override {
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        w5clock::UseVirtualClock(false);
    }

    DeviceHandle* h() { return ToDevice(handle); }
    _CAMERA* cam() { return h()->camera; }
    // This process's table, as the calls will read it.
    FamilyFunctionTable& family() {
        FamilyTableOf(h());
        return h()->link->runtime->family;
    }

    void LoadProfile(uint32_t id) {
        HMODULE module = nullptr;
        GetModuleHandleEx(0, nullptr, &module);
        std::string text(static_cast<const char*>(LoadResource(module, id)), SizeofResource(module, id));
        ASSERT_EQ(com_ParseLine(cam(), nullptr), ZA_OK);
        char row[512];
        for (const char* p = GetRow(text.c_str(), row, sizeof row); p; p = GetRow(p, row, sizeof row))
            if (skip_ws(row)) {
                ASSERT_EQ(com_ParseLine(cam(), row), ZA_OK);
            }
        ASSERT_EQ(com_CheckCCDparams(h(), cam(), false), ZA_OK);
    }

    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(ModeCalls, DescriptorTextsNameSizeScanFilterAndForm) {
    char text[200];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(zaGetModeDescriptorString(handle, 0, text, sizeof text), ZA_OK);
    EXPECT_STREQ(text, "0: 2048x1088p RGGB (RAW)  ");
    for (size_t i = std::strlen(text); i < 128; ++i)
        ASSERT_EQ(text[i], '\0') << i;
    EXPECT_EQ(text[128], 'x');
    ASSERT_EQ(zaGetModeDescriptorString(handle, 2, text, sizeof text), ZA_OK);
    EXPECT_STREQ(text, "2: 1024x544p RGGB  8bpp  ");

    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(zaGetModeDescriptorString(handle, 1, text, 10), ZA_OK);
    EXPECT_EQ(std::string(text, 11), "1: 2048x10x");
    EXPECT_EQ(zaGetModeDescriptorString(handle, 3, text, sizeof text), ZA_ERR_INVALID_ARGUMENT);
}

TEST_F(ModeCalls, TheRawSwitchDescribesTheAlternateRecord) {
    ZAMODE mode{};
    ASSERT_EQ(zaGetModeDescriptor(handle, 0, &mode), ZA_OK);
    EXPECT_EQ(mode.dwRDO, 0x21);
    cam()->rawModes = 1;
    ASSERT_EQ(zaGetModeDescriptor(handle, 0, &mode), ZA_OK);
    EXPECT_EQ(mode.dwRDO, 0x11); // record 0 + 3 modes
    DWORD x = 0, y = 0;
    ASSERT_EQ(zaGetModeSkipping(handle, 1, &x, &y, nullptr), ZA_OK); // the sensor does not skip
    EXPECT_EQ(x, 1u);
    EXPECT_EQ(y, 1u);
}

TEST_F(ModeCalls, TheModeSetChecksTheWindowAgainstTheMode) {
    // Mode 2 is the 1024 x 544 window.
    EXPECT_EQ(zaSetMode(handle, 500, 2, 24, 44, 1000, 500), ZA_OK);
    EXPECT_EQ(setMode.calls, 1);
    EXPECT_EQ(setMode.width, 1000u);
    const struct {
        DWORD x, y, width, height;
    } refused[] = {
        {0xFFFFFFFF, 0, 10, 10},  // -1 as an offset
        {0, 0xFFFFFFF0, 0x20, 8}, // wraps to 16
        {1, 0, 1024, 544},        // one column too many
        {0, 0, 1024, 545},
    };
    for (const auto& w : refused) {
        EXPECT_EQ(zaSetMode(handle, 500, 2, w.x, w.y, w.width, w.height), ZA_ERR_INVALID_ARGUMENT);
        SETMODE request{1, sizeof(SETMODE), 500, 2, w.x, w.y, w.width, w.height, 0, 0, 0, 0, 0, 100, 0, 0, 0,
                        0};
        EXPECT_EQ(zaSetModeEx(handle, &request), ZA_ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(setMode.calls, 1);
    EXPECT_EQ(zaSetMode(handle, 500, 3, 0, 0, 8, 8), ZA_ERR_INVALID_ARGUMENT); // no mode 3
}

// A family that loads its modes on the camera status thread writes nothing to the camera on
// the caller's thread, so nothing fails there when the camera is gone: the change answers 3
// at once, as a write to a camera that is gone does, before any completion query (a camera's
// query waits up to 100 ms, and the 1000 polls took 100 s), also when the family reports the
// change complete at once; without the thread it answers 56. The mode set has still run.
TEST_F(ModeCalls, AChangeTheStatusThreadCannotLoadAnswersAtOnce) {
    family().LoadTG = FakeLoadTG;
    family().SetGain = nullptr; // the gain goes through the mode in force
    struct Case {
        const char* name;
        int32_t presence; // the transport's answer
        int completeAfter;
        int32_t answer;
    };
    const Case cases[] = {
        {"gone", 1, 1 << 30, ZA_ERR_WRITE},
        {"gone, the family reports it complete", 1, 0, ZA_ERR_WRITE},
        {"present without the status thread", 0, 1 << 30, ZA_ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        presence = c.presence;
        h()->ops.IsDeviceExist = FakePresence;
        completeAfter = c.completeAfter;
        completionQueries = 0;
        setMode.calls = 0;
        EXPECT_EQ(zaSetMode(handle, 500, 0, 0, 0, 8, 8), c.answer);
        EXPECT_EQ(zaSetExposure(handle, 900), c.answer);
        EXPECT_EQ(zaSetGainAsync(handle, 1.0f), c.answer);
        EXPECT_EQ(completionQueries, 0);
        EXPECT_EQ(setMode.calls, 3);
    }
}

TEST_F(ModeCalls, SettersWithoutTheirSlotSetTheWholeModeInForce) {
    cam()->currentMode = 2; // the 1024 x 544 window
    cam()->exposure = 700;
    cam()->roiX = 4;
    cam()->roiY = 6;
    cam()->roiWidth = 100;
    cam()->roiHeight = 50;
    completeAfter = 3;
    EXPECT_EQ(zaSetExposure(handle, 900), ZA_OK);
    EXPECT_EQ(setMode.calls, 1);
    EXPECT_EQ(setMode.exposure, 900u);
    EXPECT_EQ(setMode.mode, 2u);
    EXPECT_EQ(setMode.x, 4u);
    EXPECT_EQ(setMode.height, 50u);
    EXPECT_EQ(completionQueries, 4);

    completionQueries = 0;
    EXPECT_EQ(zaSetOffsetY(handle, 20), ZA_OK);
    EXPECT_EQ(setMode.exposure, 700u);
    EXPECT_EQ(setMode.y, 20u);
    EXPECT_EQ(zaSetWidth(handle, 1021), ZA_ERR_INVALID_ARGUMENT); // 4 + 1021 > 1024
    EXPECT_EQ(zaSetOffsetX(handle, 0xFFFFFFFF), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(setMode.calls, 2);
}

TEST_F(ModeCalls, AFailedSetReturnsAtOnceAndANeverCompletedOneGives10) {
    setMode.result = ZA_ERR_WRITE;
    EXPECT_EQ(zaSetHeight(handle, 8), ZA_ERR_WRITE);
    EXPECT_EQ(completionQueries, 0);

    setMode.result = ZA_OK;
    completeAfter = 1 << 30;
    DWORD start = timeGetTime();
    EXPECT_EQ(zaSetHeight(handle, 8), ZA_ERR_TIMEOUT);
    EXPECT_EQ(completionQueries, 1001);
    EXPECT_GE(timeGetTime() - start, 1000u);

    family().IsSetModeComplete = nullptr;
    completionQueries = 0;
    EXPECT_EQ(zaSetHeight(handle, 8), ZA_OK);
}

TEST_F(ModeCalls, TheFrameRateLiesBetweenTheLongestAndTheCurrentPeriod) {
    cam()->modeTiming[3] = std::bit_cast<uint32_t>(0.04f);
    cam()->modeTimingMax[3] = std::bit_cast<uint32_t>(1.0f);
    const float fastest = 1.0f / 0.04f;
    EXPECT_EQ(zaSetFPS(handle, fastest), ZA_OK);
    EXPECT_EQ(zaSetFPS(handle, std::nextafter(fastest, 100.0f)), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zaSetFPS(handle, 1.0f), ZA_OK);
    EXPECT_EQ(zaSetFPS(handle, 0.99f), ZA_ERR_INVALID_ARGUMENT);
    float fps = 0;
    EXPECT_EQ(zaGetFPS(handle, &fps), ZA_OK);
    EXPECT_EQ(fps, 1.0f);

    // A rate the family keeps rounded apart from its period reads within the range, and the
    // rate read is taken back.
    for (const float kept : {std::nextafter(fastest, 100.0f), 0.5f}) {
        cam()->requestedFps = kept;
        EXPECT_EQ(zaGetFPS(handle, &fps), ZA_OK);
        EXPECT_EQ(fps, kept > 1.0f ? fastest : 1.0f) << kept;
        EXPECT_EQ(zaSetFPS(handle, fps), ZA_OK) << kept;
    }

    cam()->family = FAMILY_ZF;
    EXPECT_EQ(zaSetFPS(handle, 10.0f), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(zaGetFPS(handle, &fps), ZA_OK);
    EXPECT_EQ(fps, fastest);
}

TEST_F(ModeCalls, TimingWordsAndPixelClockComeFromTheContext) {
    cam()->pixelClockMHz = 48;
    EXPECT_EQ(zaGetPixelClock(handle), 48000000);
    cam()->modeTiming[0] = 7;
    DWORD a = 0, b, c, d;
    EXPECT_EQ(zaGetModeTiming(handle, &a, &b, &c, &d), ZA_OK);
    EXPECT_EQ(a, 7u);
}

} // namespace
