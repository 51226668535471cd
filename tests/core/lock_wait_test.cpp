// Enumeration and the locking form of the context lock wait for their process-wide mutex
// as long as another thread holds it, and go on only once they have it. The calls of a
// camera's frame path wait for that camera alone: another camera's conversion or open
// does not hold them, nor they it. The calls an application makes beside its frame loop
// wait for neither.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "context_object.h"
#include "core/family_exports.h"
#include "core/family_selection.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "image/raw_block.h"
#include "platform/clock.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "support/model_profile.h"
#include "support/wait.h"
#include "w5api/za.h"

namespace {

// Ten lock rounds of virtual time: a waiter that gave up after a round, or after a few, would
// end within them.
constexpr int kLongHoldRounds = 10;
// The tables' calls share one lock routine, which the long holds of the count and of the
// locking call cover: one round that times out and the wait after it tell whether a call waits
// at all, and keep the rows fast.
constexpr int kRowHoldRounds = 2;

class LockWait : public ::testing::Test {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override { w5clock::UseVirtualClock(false); }

    // Runs call on a thread while another thread holds mutex for lock rounds of virtual time;
    // the call must not end before the holder lets go.
    void ExpectWaitsFor(HANDLE mutex, int rounds, const std::function<void()>& call) {
        WhileHeld(mutex, call, rounds);
    }
    void ExpectWaitsFor(HANDLE mutex, const std::function<void()>& call) {
        ExpectWaitsFor(mutex, kLongHoldRounds, call);
    }
    // Runs call on a thread while another thread holds mutex; the call must end meanwhile.
    void ExpectRunsBeside(HANDLE mutex, const std::function<void()>& call) { WhileHeld(mutex, call, 0); }

  private:
    // The holder keeps the mutex longer than the test waits for the call to end. rounds 0: the
    // call must end while it is held.
    void WhileHeld(HANDLE mutex, const std::function<void()>& call, int rounds) {
        std::atomic<bool> release{false}, ended{false};
        std::atomic<DWORD> taken{WAIT_FAILED};
        w5test::Thread holder([&] {
            taken = WaitForSingleObject(mutex, 0);
            if (taken != WAIT_OBJECT_0) return;
            w5test::WaitUntil([&] { return release.load(); }, 2 * w5test::kPatienceMs);
            ReleaseMutex(mutex);
        });
        ASSERT_TRUE(w5test::WaitUntil([&] { return taken != WAIT_FAILED; }));
        ASSERT_EQ(taken, WAIT_OBJECT_0) << "the holder did not get the mutex";
        // Threads already blocked on the clock are not the caller.
        const size_t others = w5clock::VirtualWaiters();
        w5test::Thread caller([&] {
            call();
            ended = true;
        });
        if (rounds > 0) {
            // Each round lets the caller's wait time out and the caller wait again.
            for (int round = 0; round < rounds && !ended; ++round) {
                EXPECT_TRUE(w5test::WaitUntil([&] { return w5clock::VirtualWaiters() > others || ended; }));
                w5clock::AdvanceVirtualClock(1500);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_FALSE(ended) << "the call ended while another thread held the mutex";
        } else {
            // A call that waits for the mutex only moves on with the clock: move it a round at a time.
            EXPECT_TRUE(w5test::WaitUntil([&] {
                if (!ended) w5clock::AdvanceVirtualClock(1500);
                return ended.load();
            })) << "the call waits for the mutex";
        }
        release = true;
        holder.Join(3 * w5test::kPatienceMs);
        caller.Join();
        EXPECT_TRUE(ended);
    }
};

// What a factory-fresh camera holds: every setter of the tables is given its own value back,
// so that each row leaves the camera as it found it.
struct Settings {
    DWORD exposure = 0, busSpeed = 0, fieldBuffers = 0, packing = 0, layout = 0, bufferBytes = 0;
    float gainDb = 0, fps = 0;
    SETMODE mode{};
    ZAAVERAGE average{};
    char userId[64] = {};
    _RAWMETADATA raw{}; // the current field's mode state
};

// The context form a call holds: the locking form takes the camera mutex and then the
// inter-process mutex; the frame form the camera mutex alone.
enum class Holds { BothMutexes, CameraMutexAlone };

struct LockedCall {
    const char* name;
    Holds holds;
    std::function<void(HANDLE)> call; // one call that takes a lock; the rest of the row takes none
};

// Every exported call that holds the camera in the locking form, each with arguments that
// change nothing. The frame path (field queue, frame, bitmap and colour calls) holds the
// camera mutex alone on purpose: its converters keep their scratch per call, so four cameras
// of one process convert in parallel and an open does not wait behind every conversion; the
// camera's own mutex still keeps two threads of one camera apart. The rows end with whatever
// they end with on a camera that is not acquiring: what matters is whether they wait.
std::vector<LockedCall> LockingFormCalls(const Settings& s) {
    using H = Holds;
    static DWORD d;
    static float f;
    static uint16_t v;
    static char text[64];
    static float means[4];
    static FLD field;
    static ZASHADING shading;
    static ZAGETFRAME frame;
    static ZAGETFRAMEEX frameEx;
    static ZAGETBITMAP bitmap;
    static ZAGETBITMAPOPT options = [] {
        ZAGETBITMAPOPT o{};
        o.zoom = 1;
        return o;
    }();
    auto own = [](HANDLE h) { return ToDevice(h)->camera; };
    // A bitmap made is given back; the free takes no lock.
    auto made = [](int32_t) { (void)zaFreeBitmap(nullptr, &bitmap.data); };
    // clang-format off
    return {
        // User id and registers.
        {"zaGetDeviceUserID", H::BothMutexes, [](HANDLE h) { d = sizeof text; (void)zaGetDeviceUserID(h, text, &d); }},
        {"zaSetDeviceUserID", H::BothMutexes, [&s](HANDLE h) { (void)zaSetDeviceUserID(h, s.userId); }},
        {"zaReadReg", H::BothMutexes, [](HANDLE h) { (void)zaReadReg(h, 0x10, &d); }},
        // Modes, timing and frame rate. The single-value setters change the mode under the
        // plain form and hold the locking form for each query of its completion.
        {"zaResetHardware", H::BothMutexes, [](HANDLE h) { (void)zaResetHardware(h); }},
        {"zaSetModeEx", H::BothMutexes, [&s](HANDLE h) { SETMODE m = s.mode; (void)zaSetModeEx(h, &m); }},
        {"zaGetModeEx", H::BothMutexes, [](HANDLE h) { SETMODE m{}; m.size = sizeof m; (void)zaGetModeEx(h, &m); }},
        {"zaIsSetModeComplete", H::BothMutexes, [](HANDLE h) { (void)zaIsSetModeComplete(h); }},
        {"zaIsReady", H::BothMutexes, [](HANDLE h) { (void)zaIsReady(h); }},
        {"zaSetExposure", H::BothMutexes, [&s](HANDLE h) { EXPECT_EQ(zaSetExposure(h, s.exposure), ZA_OK); }},
        {"zaSetOffsetX", H::BothMutexes, [own](HANDLE h) { EXPECT_EQ(zaSetOffsetX(h, own(h)->roiX), ZA_OK); }},
        {"zaSetOffsetY", H::BothMutexes, [own](HANDLE h) { EXPECT_EQ(zaSetOffsetY(h, own(h)->roiY), ZA_OK); }},
        {"zaSetWidth", H::BothMutexes, [own](HANDLE h) { EXPECT_EQ(zaSetWidth(h, own(h)->roiWidth), ZA_OK); }},
        {"zaSetHeight", H::BothMutexes, [own](HANDLE h) { EXPECT_EQ(zaSetHeight(h, own(h)->roiHeight), ZA_OK); }},
        {"zaGetModeTiming", H::BothMutexes, [](HANDLE h) { (void)zaGetModeTiming(h, &d, &d, &d, &d); }},
        {"zaGetModeTimingMaximum", H::BothMutexes, [](HANDLE h) { (void)zaGetModeTimingMaximum(h, &d, &d, &d, &d); }},
        {"zaGetPixelClock", H::BothMutexes, [](HANDLE h) { (void)zaGetPixelClock(h); }},
        {"zaSetFPS", H::BothMutexes, [&s](HANDLE h) { (void)zaSetFPS(h, s.fps); }},
        {"zaGetFPS", H::BothMutexes, [](HANDLE h) { (void)zaGetFPS(h, &f); }},
        // Bus speed.
        {"zaGetAvailableBusSpeed", H::BothMutexes, [](HANDLE h) { (void)zaGetAvailableBusSpeed(h, &d, &d); }},
        {"zaGetBusSpeed", H::BothMutexes, [](HANDLE h) { (void)zaGetBusSpeed(h, &d); }},
        {"zaSetBusSpeed", H::BothMutexes, [&s](HANDLE h) { (void)zaSetBusSpeed(h, s.busSpeed); }},
        // Gain: its completion wait, as the single-value setters'.
        {"zaSetGainAsync", H::BothMutexes, [&s](HANDLE h) { EXPECT_EQ(zaSetGainAsync(h, s.gainDb), ZA_OK); }},
        // A reset pulls the camera from under whatever another thread does with it: a frame
        // being taken or built, a locking call or an open of this process. One that ran beside
        // them would restart the camera in the middle of their register traffic or frame.
        {"zaResetCamera", H::BothMutexes, [](HANDLE h) { (void)zaResetCamera(h); }},
        // Raw frame blocks.
        {"zaRetrieveRaw", H::BothMutexes, [](HANDLE h) { _RAWMETADATA* none = nullptr; (void)zaRetrieveRaw(h, 0, &none, nullptr); if (none) (void)zaReleaseRaw(none); }},
        {"zaSetRawData", H::BothMutexes, [&s](HANDLE h) { _RAWMETADATA same = s.raw; (void)zaSetRawData(h, &same); }},
        // The camera's own files and its bad-pixel list.
        {"zaSaveBadPixelsList", H::BothMutexes, [](HANDLE h) { (void)zaSaveBadPixelsList(h); }},
        {"zaApplyCameraProfile", H::BothMutexes, [](HANDLE h) { (void)zaApplyCameraProfile(h); }},
        {"zaSaveCameraProfile", H::BothMutexes, [](HANDLE h) { (void)zaSaveCameraProfile(h); }},
        // Initialisation again: a fresh camera comes out as it went in.
        {"zaInitializeHardware", H::BothMutexes, [](HANDLE h) { (void)zaInitializeHardware(h); }},

        // The field queue.
        {"zaAcquireField", H::CameraMutexAlone, [](HANDLE h) { FLD* taken = nullptr; (void)zaAcquireField(h, &taken); }},
        {"zaResetFieldBuffersQueue", H::CameraMutexAlone, [](HANDLE h) { (void)zaResetFieldBuffersQueue(h); }},
        {"zaSetNumberFieldBuffers", H::CameraMutexAlone, [&s](HANDLE h) { (void)zaSetNumberFieldBuffers(h, s.fieldBuffers); }},
        {"zaGetNumberFieldBuffers", H::CameraMutexAlone, [](HANDLE h) { (void)zaGetNumberFieldBuffers(h, &d); }},
        {"zaSetAcquisitionBufferSize", H::CameraMutexAlone, [&s](HANDLE h) { (void)zaSetAcquisitionBufferSize(h, s.bufferBytes); }},
        {"zaGetPacketSize", H::CameraMutexAlone, [](HANDLE h) { (void)zaGetPacketSize(h, &d); }},
        {"zaEnableDataPacking", H::CameraMutexAlone, [&s](HANDLE h) { (void)zaEnableDataPacking(h, s.packing); }},
        // Frames: built, described, measured. An empty field and empty shading tables are refused
        // inside the frame.
        {"zaUpdateFrame", H::CameraMutexAlone, [](HANDLE h) { (void)zaUpdateFrame(h, &field); }},
        {"zaUpdateBayerFrame", H::CameraMutexAlone, [](HANDLE h) { (void)zaUpdateBayerFrame(h, &field); }},
        {"zaUpdateFrameShading", H::CameraMutexAlone, [](HANDLE h) { (void)zaUpdateFrameShading(h, &field, &shading); }},
        {"zaAverageFrame", H::CameraMutexAlone, [&s](HANDLE h) { ZAAVERAGE same = s.average; (void)zaAverageFrame(h, &same); }},
        {"zaIsFrameComplete", H::CameraMutexAlone, [](HANDLE h) { (void)zaIsFrameComplete(h); }},
        {"zaRetrieveFrame", H::CameraMutexAlone, [](HANDLE h) { (void)zaRetrieveFrame(h, &frame); }},
        {"zaRetrieveFrameEx", H::CameraMutexAlone, [](HANDLE h) { (void)zaRetrieveFrameEx(h, &frameEx); }},
        {"zaRetrieveFrameType", H::CameraMutexAlone, [](HANDLE h) { (void)zaRetrieveFrameType(h, &d); }},
        {"zaRetrieveFrameBayerEx", H::CameraMutexAlone, [](HANDLE h) { (void)zaRetrieveFrameBayerEx(h, &frameEx); }},
        {"zaRetrieveFramePlaneEx", H::CameraMutexAlone, [](HANDLE h) { (void)zaRetrieveFramePlaneEx(h, &frameEx, 0); }},
        {"zaGetMeans", H::CameraMutexAlone, [](HANDLE h) { (void)zaGetMeans(h, 0, 0, 16, 2, means); }},
        {"zaGetBlackLevel", H::CameraMutexAlone, [](HANDLE h) { (void)zaGetBlackLevel(h, &d); }},
        {"zaGetRawPixel", H::CameraMutexAlone, [](HANDLE h) { (void)zaGetRawPixel(h, 0, 0, &v); }},
        {"zaGetRawPixelEx", H::CameraMutexAlone, [](HANDLE h) { (void)zaGetRawPixelEx(h, 0, 0, &v); }},
        // Bitmaps and colour.
        {"zaProcessFrame", H::CameraMutexAlone, [](HANDLE h) { (void)zaProcessFrame(h); }},
        {"zaSetBitmapFormat", H::CameraMutexAlone, [&s](HANDLE h) { (void)zaSetBitmapFormat(h, s.layout); }},
        {"zaRetrieveBitmapAdv", H::CameraMutexAlone, [made](HANDLE h) { made(zaRetrieveBitmapAdv(h, &bitmap, &options)); }},
        {"zaRetrieveBitmapDn", H::CameraMutexAlone, [made](HANDLE h) { made(zaRetrieveBitmapDn(h, &bitmap, &options, nullptr)); }},
        {"zaApplyDefaultWhiteBalance", H::CameraMutexAlone, [](HANDLE h) { (void)zaApplyDefaultWhiteBalance(h); }},
        {"zaApplyDefaultColorCorrectionMatrix", H::CameraMutexAlone, [](HANDLE h) { (void)zaApplyDefaultColorCorrectionMatrix(h); }},
        // In this order: the transform the first makes, the last deletes.
        {"zaInitCMS", H::CameraMutexAlone, [](HANDLE h) { (void)zaInitCMS(h, nullptr, nullptr, 0, 0); }},
        {"zaApplyPCS", H::CameraMutexAlone, [](HANDLE h) { ZAGETBITMAP none{}; (void)zaApplyPCS(h, &none); }},
        {"zaUninitCMS", H::CameraMutexAlone, [](HANDLE h) { (void)zaUninitCMS(h); }},
        // The family functions an application calls itself are framed as the za calls of their
        // slots, also on a camera of another family.
        {"zf_ProcessFrame", H::CameraMutexAlone, [own](HANDLE h) { (void)zf_ProcessFrame(h, own(h)); }},
        {"zf_RetrieveBitmapDn", H::CameraMutexAlone, [own, made](HANDLE h) { made(zf_RetrieveBitmapDn(h, own(h), &bitmap, &options, nullptr)); }},
        {"zf_GetRawPixel", H::CameraMutexAlone, [own](HANDLE h) { (void)zf_GetRawPixel(h, own(h), 0, 0, &v); }},
        {"zf_GetRawPixelEx", H::CameraMutexAlone, [own](HANDLE h) { (void)zf_GetRawPixelEx(h, own(h), 0, 0, &v); }},
        {"zf_GetMeans", H::CameraMutexAlone, [own](HANDLE h) { (void)zf_GetMeans(own(h), 0, 0, 16, 2, means); }},
        {"com_RetrieveBitmapAdv", H::CameraMutexAlone, [own, made](HANDLE h) { made(com_RetrieveBitmapAdv(h, own(h), &bitmap, &options)); }},
        {"ze_ProcessFrame", H::CameraMutexAlone, [own](HANDLE h) { (void)ze_ProcessFrame(h, own(h)); }},
        {"za_IsFrameComplete", H::CameraMutexAlone, [own](HANDLE h) { (void)za_IsFrameComplete(h, own(h)); }},
        {"za_RetrieveFrame", H::CameraMutexAlone, [own](HANDLE h) { (void)za_RetrieveFrame(h, own(h), &frame); }},
        {"za_RetrieveFrameEx", H::CameraMutexAlone, [own](HANDLE h) { (void)za_RetrieveFrameEx(h, own(h), &frameEx); }},
        {"za_RetrieveFrameBayerEx", H::CameraMutexAlone, [own](HANDLE h) { (void)za_RetrieveFrameBayerEx(h, own(h), &frameEx); }},
        {"za_RetrieveFramePlaneEx", H::CameraMutexAlone, [own](HANDLE h) { (void)za_RetrieveFramePlaneEx(h, own(h), &frameEx, 0); }},
        {"za_GetRawPixel", H::CameraMutexAlone, [own](HANDLE h) { (void)za_GetRawPixel(h, own(h), 0, 0, &v); }},
        {"za_GetRawPixelEx", H::CameraMutexAlone, [own](HANDLE h) { (void)za_GetRawPixelEx(h, own(h), 0, 0, &v); }},
        {"za_GetMeans", H::CameraMutexAlone, [own](HANDLE h) { (void)za_GetMeans(own(h), 0, 0, 16, 2, means); }},
        {"za_ProcessFrame", H::CameraMutexAlone, [own](HANDLE h) { (void)za_ProcessFrame(h, own(h)); }},
        {"za_RetrieveBitmapAdv", H::CameraMutexAlone, [own, made](HANDLE h) { made(za_RetrieveBitmapAdv(h, own(h), &bitmap, &options)); }},
    };
    // clang-format on
}

// The calls an application makes beside its frame loop: which camera it holds, whether it
// acquires, the field waits, what it has set. They take the camera in the plain form: a thread
// that waits for its next field, stops the acquisition or identifies the camera must not stand
// behind another thread's conversion, mode change or initialisation.
struct PlainCall {
    const char* name;
    std::function<void(HANDLE)> call;
};

std::vector<PlainCall> CallsBesideTheFrameLoop() {
    static DWORD d;
    static float f;
    static uint16_t code;
    static char text[64];
    static FIELDINFO info{4, uint16_t(sizeof(FIELDINFO)), 0, 0, 0, 0, 0, 0, 0, 0.0f, 0};
    // clang-format off
    return {
        {"zaGetSerialNumber", [](HANDLE h) { (void)zaGetSerialNumber(h, &d); }},
        {"zaGetModelName", [](HANDLE h) { (void)zaGetModelName(h, &d); }},
        {"zaGetFWVersion", [](HANDLE h) { (void)zaGetFWVersion(h, &d); }},
        {"zaGetVersion", [](HANDLE h) { (void)zaGetVersion(h, 0, &d); }},
        {"zaGetDeviceName", [](HANDLE h) { (void)zaGetDeviceName(h, text, sizeof text); }},
        {"zaGetModelFamily", [](HANDLE h) { (void)zaGetModelFamily(h, &d); }},
        {"zaIsDeviceExist", [](HANDLE h) { (void)zaIsDeviceExist(h); }},
        {"zaIsAcquisition", [](HANDLE h) { (void)zaIsAcquisition(h); }},
        {"zaIsFieldReady", [](HANDLE h) { (void)zaIsFieldReady(h); }},
        {"zaWaitForField", [](HANDLE h) { (void)zaWaitForField(h, 0); }},
        {"zaWaitForFieldEx", [](HANDLE h) { (void)zaWaitForFieldEx(h, 0, &info); }},
        {"zaGetFieldInfo", [](HANDLE h) { (void)zaGetFieldInfo(h, &info); }},
        {"zaIsBufferOK", [](HANDLE h) { (void)zaIsBufferOK(h); }},
        {"zaStopAcquisition", [](HANDLE h) { (void)zaStopAcquisition(h); }},
        {"zaGetExposure", [](HANDLE h) { (void)zaGetExposure(h); }},
        {"zaGetGain", [](HANDLE h) { (void)zaGetGain(h, &code); }},
        {"zaGetGainVal", [](HANDLE h) { (void)zaGetGainVal(h, &f); }},
        {"zaGetTrigger", [](HANDLE h) { (void)zaGetTrigger(h, &d, &d); }},
        {"zaGetTimestamp", [](HANDLE h) { (void)zaGetTimestamp(h, &d, &d); }},
    };
    // clang-format on
}

// The virtual camera has no sensor: one that takes every value lets the setters reach their
// completion wait.
int32_t TakesValue(DeviceHandle*, _CAMERA*, uint32_t) {
    return ZA_OK;
}
int32_t TakesGain(DeviceHandle*, _CAMERA*, float) {
    return ZA_OK;
}

// A factory-fresh virtual camera, initialised as an application has it before its first mode.
class LockWaitOnACamera : public LockWait {
  protected:
    void SetUp() override {
        LockWait::SetUp();
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_ERR_NOT_SUPPORTED); // it has no hardware
        DeviceHandle* h = ToDevice(handle);
        _CAMERA& cam = *h->camera;
        // The modes of its model, an EV76C560 camera, as its initialisation would parse them.
        std::string profile = w5test::ModelProfileText("ZG_EV76C560.TM");
        ASSERT_FALSE(profile.empty());
        ASSERT_EQ(FamilyTableOf(h).ParseCCDparams(h, &cam, profile.data()), ZA_OK);
        SensorOps& sensor = h->sensorOps;
        sensor.SetExposure = sensor.SetOffsetX = sensor.SetOffsetY = sensor.SetWidth = sensor.SetHeight =
            TakesValue;
        sensor.SetGain = TakesGain;

        s.exposure = cam.exposure;
        s.fieldBuffers = cam.fieldSlots;
        s.packing = cam.dataPacking;
        s.layout = cam.frame.bitmapLayout;
        s.average = cam.frame.average;
        s.bufferBytes = cam.m_maxBufferSize * cam.transferCount;
        ASSERT_EQ(zaGetBusSpeed(handle, &s.busSpeed), ZA_OK);
        ASSERT_EQ(zaGetGainVal(handle, &s.gainDb), ZA_OK);
        ASSERT_EQ(zaGetFPS(handle, &s.fps), ZA_OK);
        s.mode.size = sizeof s.mode;
        ASSERT_EQ(zaGetModeEx(handle, &s.mode), ZA_OK);
        DWORD length = sizeof s.userId;
        (void)zaGetDeviceUserID(handle, s.userId, &length);
        UpdateRawStructure(s.raw, h->link->runtime->field.current.xmode, 0);
    }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        }
        LockWait::TearDown();
    }

    HANDLE CameraMutex() const { return ToDevice(handle)->link->locks.cameraMutex; }
    static HANDLE InterProcessMutex() { return RetInterProcessData()->InterProcessMutex; }

    HANDLE handle = W5_NO_DEVICE;
    Settings s;
};

TEST_F(LockWaitOnACamera, TheLockingCallsWaitForTheCameraMutexAndTheInterProcessMutex) {
    for (const LockedCall& c : LockingFormCalls(s)) {
        if (c.holds != Holds::BothMutexes) continue;
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("camera mutex held");
            ExpectWaitsFor(CameraMutex(), kRowHoldRounds, [&] { c.call(handle); });
        }
        SCOPED_TRACE("inter-process mutex held");
        ExpectWaitsFor(InterProcessMutex(), kRowHoldRounds, [&] { c.call(handle); });
    }
}

// Four cameras in one process once converted one at a time, and an open waited behind every
// conversion: the frame path held the process-wide mutex, which the converters do not need.
TEST_F(LockWaitOnACamera, TheFramePathWaitsForItsCameraAloneNotTheInterProcessMutex) {
    for (const LockedCall& c : LockingFormCalls(s)) {
        if (c.holds != Holds::CameraMutexAlone) continue;
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("inter-process mutex held");
            ExpectRunsBeside(InterProcessMutex(), [&] { c.call(handle); });
        }
        SCOPED_TRACE("camera mutex held");
        ExpectWaitsFor(CameraMutex(), kRowHoldRounds, [&] { c.call(handle); });
    }
}

TEST_F(LockWaitOnACamera, TheCallsBesideTheFrameLoopWaitForNeitherMutex) {
    for (const PlainCall& c : CallsBesideTheFrameLoop()) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("camera mutex held");
            ExpectRunsBeside(CameraMutex(), [&] { c.call(handle); });
        }
        SCOPED_TRACE("inter-process mutex held");
        ExpectRunsBeside(InterProcessMutex(), [&] { c.call(handle); });
    }
}

TEST_F(LockWait, ACountWaitsForTheEnumerationMutex) {
    DWORD count = 0;
    ExpectWaitsFor(RetInterProcessData()->InterEnumMutex,
                   [&] { EXPECT_EQ(zaGetNumberDevices(ZA_VIRTUAL_CAMERA_NAME, &count), ZA_OK); });
    EXPECT_EQ(count, 1u);
}

TEST_F(LockWait, ALockingCallWaitsForTheInterProcessMutex) {
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h), ZA_OK);
    DWORD value = 0;
    ExpectWaitsFor(RetInterProcessData()->InterProcessMutex,
                   [&] { EXPECT_EQ(zaReadReg(h, 0, &value), ZA_ERR_NOT_SUPPORTED); });
    EXPECT_EQ(zaUninitialize(h), ZA_OK);
}

} // namespace
