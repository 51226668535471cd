// Enumeration and the locking form of the context lock wait for their process-wide mutex
// as long as another thread holds it, and go on only once they have it. The calls of a
// camera's frame path wait for that camera alone: another camera's conversion or open
// does not hold them, nor they it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "context_object.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "support/wait.h"
#include "w5api/za.h"

namespace {

class LockWait : public ::testing::Test {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override { w5clock::UseVirtualClock(false); }

    // Runs call on a thread while another thread holds mutex for ten lock rounds of
    // virtual time; the call must not end before the holder lets go.
    void ExpectWaitsFor(HANDLE mutex, const std::function<void()>& call) { WhileHeld(mutex, call, true); }
    // Runs call on a thread while another thread holds mutex; the call must end meanwhile.
    void ExpectRunsBeside(HANDLE mutex, const std::function<void()>& call) { WhileHeld(mutex, call, false); }

  private:
    // The holder keeps the mutex longer than the test waits for the call to end.
    void WhileHeld(HANDLE mutex, const std::function<void()>& call, bool waits) {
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
        w5test::Thread caller([&] {
            call();
            ended = true;
        });
        if (waits) {
            // Each round lets the caller's wait time out and the caller wait again.
            for (int round = 0; round < 10 && !ended; ++round) {
                EXPECT_TRUE(w5test::WaitUntil([&] { return w5clock::VirtualWaiters() != 0 || ended; }));
                w5clock::AdvanceVirtualClock(1500);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_FALSE(ended);
        } else {
            // A call that waits for the mutex only moves on with the clock: move it a round at a time.
            EXPECT_TRUE(w5test::WaitUntil([&] {
                if (!ended) w5clock::AdvanceVirtualClock(1500);
                return ended.load();
            }));
        }
        release = true;
        holder.Join(3 * w5test::kPatienceMs);
        caller.Join();
        EXPECT_TRUE(ended);
    }
};

// The calls of a camera's frame path: fields taken, frames built, measured and converted,
// the colour transform applied. Each ends with whatever it ends with on a camera that is
// not acquiring; what matters is whether it waits.
struct FramePathCall {
    const char* name;
    std::function<void(HANDLE)> call;
};

std::vector<FramePathCall> FramePathCalls() {
    return {
        {"zaAcquireField", [](HANDLE h) { FLD* f = nullptr; (void)zaAcquireField(h, &f); }},
        {"zaIsFrameComplete", [](HANDLE h) { (void)zaIsFrameComplete(h); }},
        {"zaRetrieveFrameEx", [](HANDLE h) { ZAGETFRAMEEX f{}; (void)zaRetrieveFrameEx(h, &f); }},
        {"zaGetBlackLevel", [](HANDLE h) { DWORD level = 0; (void)zaGetBlackLevel(h, &level); }},
        {"zaProcessFrame", [](HANDLE h) { (void)zaProcessFrame(h); }},
        {"zaSetBitmapFormat", [](HANDLE h) { (void)zaSetBitmapFormat(h, 0); }},
        {"zaRetrieveBitmapAdv",
         [](HANDLE h) {
             ZAGETBITMAP bitmap{};
             ZAGETBITMAPOPT options{};
             options.zoom = 1;
             (void)zaRetrieveBitmapAdv(h, &bitmap, &options);
             (void)zaFreeBitmap(h, &bitmap.data);
         }},
        {"zaApplyPCS", [](HANDLE h) { ZAGETBITMAP bitmap{}; (void)zaApplyPCS(h, &bitmap); }},
        {"zaGetRawPixel", [](HANDLE h) { uint16_t v = 0; (void)zaGetRawPixel(h, 0, 0, &v); }},
        {"zaGetRawPixelEx", [](HANDLE h) { uint16_t v = 0; (void)zaGetRawPixelEx(h, 0, 0, &v); }},
    };
}

// Four cameras in one process once converted one at a time, and an open waited behind every
// conversion: the frame path held the process-wide mutex, which the converters do not need
// (their scratch is their own). The camera's own mutex still keeps two threads of one
// camera apart.
TEST_F(LockWait, TheFramePathWaitsForItsCameraAloneNotTheInterProcessMutex) {
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h), ZA_OK);
    HANDLE cameraMutex = static_cast<DeviceHandle*>(h)->link->locks.cameraMutex;
    for (const FramePathCall& c : FramePathCalls()) {
        SCOPED_TRACE(c.name);
        ExpectRunsBeside(RetInterProcessData()->InterProcessMutex, [&] { c.call(h); });
        ExpectWaitsFor(cameraMutex, [&] { c.call(h); });
    }
    EXPECT_EQ(zaUninitialize(h), ZA_OK);
}

// A reset pulls the camera from under whatever another thread does with it, so it waits for
// every call that holds the camera: a frame being taken or built (the camera mutex) and a
// locking call or an open of this process (the process-wide mutex). A reset that ran beside
// them would restart the camera in the middle of their register traffic or frame.
TEST_F(LockWait, AResetWaitsForTheCameraMutexAndTheInterProcessMutex) {
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h), ZA_OK);
    const HANDLE held[] = {static_cast<DeviceHandle*>(h)->link->locks.cameraMutex,
                           RetInterProcessData()->InterProcessMutex};
    for (HANDLE mutex : held) {
        SCOPED_TRACE(mutex == held[0] ? "camera mutex" : "inter-process mutex");
        ExpectWaitsFor(mutex, [&] { (void)zaResetCamera(h); });
    }
    EXPECT_EQ(zaUninitialize(h), ZA_OK);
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
