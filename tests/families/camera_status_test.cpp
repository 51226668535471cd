// The camera status thread on the virtual camera, with counting timing-generator and cooler slots.
#include <gtest/gtest.h>

#include <atomic>

#include "device/camera_context.h"
#include "core/camera_status.h"
#include "device/dev_link.h"
#include "core/family_selection.h"
#include "device/device_handle.h"
#include "core/process_locks.h"
#include "platform/clock.h"
#include "support/wait.h"
#include "w5api/za.h"
#include "families/family_runtime.h"

namespace {

constexpr DWORD kVirtualSerial = 81;
std::atomic<int> loads{0}, cools{0};

int32_t CountLoad(DeviceHandle*, _CAMERA*) {
    ++loads;
    return 0;
}
int32_t CountCool(DeviceHandle*, _CAMERA*) {
    ++cools;
    return 0;
}

class CameraStatusTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
        h = ToDevice(handle);
        cam = h->camera;
        FamilyTableOf(h); // builds this process's table, which the thread then reads
        h->link->runtime->family.LoadTG = CountLoad;
        h->link->runtime->family.Cooler = CountCool;
        loads = cools = 0;
        w5clock::UseVirtualClock(true);
    }
    void TearDown() override {
        w5clock::UseVirtualClock(false);
        h->link->runtime->family.LoadTG = nullptr;
        h->link->runtime->family.Cooler = nullptr;
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }
    // Lets the thread block in its poll wait, then moves virtual time on by ms.
    void Advance(uint32_t ms) {
        ASSERT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() > 0; }));
        w5clock::AdvanceVirtualClock(ms);
    }

    HANDLE handle = W5_NO_DEVICE;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

TEST_F(CameraStatusTest, PollsBothSlotsEveryHundredMilliseconds) {
    ASSERT_EQ(StartCameraStatus(h, cam, 1), ZA_OK);
    EXPECT_EQ(cam->statusRunning, 1u);
    EXPECT_EQ(cam->openCount, 2u);                      // the thread's own handle
    EXPECT_EQ(StartCameraStatus(h, cam, 1), ZA_OK);     // already running: nothing new
    ASSERT_TRUE(w5test::WaitUntil([] { return loads == 1; })); // the wake event starts set
    Advance(kStatusPollMs - 1);
    Advance(0);
    EXPECT_EQ(loads, 1);
    w5clock::AdvanceVirtualClock(1);
    ASSERT_TRUE(w5test::WaitUntil([] { return loads == 2; }));
    Advance(kStatusPollMs);
    ASSERT_TRUE(w5test::WaitUntil([] { return loads == 3 && cools == 3; }));

    ASSERT_EQ(StartCameraStatus(h, cam, 0), ZA_OK);
    EXPECT_EQ(cam->statusRunning, 0u);
    EXPECT_EQ(h->link->status->thread, nullptr);
    EXPECT_EQ(cam->openCount, 1u);
    EXPECT_EQ(StartCameraStatus(h, cam, 0), ZA_OK); // nothing to stop
}

TEST_F(CameraStatusTest, StopsWhileTheCloserHoldsTheEnumerationMutex) {
    ASSERT_EQ(StartCameraStatus(h, cam, 1), ZA_OK);
    ASSERT_TRUE(w5test::WaitUntil([] { return loads >= 1; }));
    {
        EnumerationLock lock; // as a close holds it
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(StartCameraStatus(h, cam, 0), ZA_OK);
        EXPECT_EQ(cam->openCount, 1u);
    }
    const int polled = loads;
    w5clock::AdvanceVirtualClock(10 * kStatusPollMs);
    EXPECT_EQ(loads, polled);
    ASSERT_EQ(StartCameraStatus(h, cam, 1), ZA_OK); // a later start makes a new thread
    ASSERT_TRUE(w5test::WaitUntil([&] { return loads > polled; }));
    EXPECT_EQ(StartCameraStatus(h, cam, 0), ZA_OK);
}

// The thread's own open waits for the enumeration mutex that the starter holds here: the
// start gives up at its bound, and the thread, once it gets the mutex, ends by itself.
TEST_F(CameraStatusTest, AStartThatTheThreadNeverAnswersGivesUpAtItsBound) {
    {
        EnumerationLock lock;
        ASSERT_TRUE(lock.held());
        const uint64_t start = w5clock::MonotonicMs();
        // Both wait: the starter for the thread, the thread for the mutex.
        std::thread clock([] {
            w5test::WaitUntil([] { return w5clock::VirtualWaiters() >= 2; });
            w5clock::AdvanceVirtualClock(kStatusJoinMs);
        });
        EXPECT_EQ(StartCameraStatus(h, cam, 1), ZA_ERR_THREAD_START);
        clock.join();
        EXPECT_GE(w5clock::MonotonicMs() - start, uint64_t{kStatusJoinMs});
    }
    // The thread given up on still runs: read what it writes as it writes it.
    ASSERT_TRUE(w5test::WaitUntil([&] {
        return std::atomic_ref<uint32_t>(cam->openCount).load() == 1 &&
               std::atomic_ref<uint32_t>(cam->statusRunning).load() == 0;
    }));
    EXPECT_EQ(loads, 0);
    ASSERT_EQ(StartCameraStatus(h, cam, 1), ZA_OK); // a later start makes a new thread
    ASSERT_TRUE(w5test::WaitUntil([] { return loads >= 1; }));
    EXPECT_EQ(StartCameraStatus(h, cam, 0), ZA_OK);
    EXPECT_EQ(cam->openCount, 1u);
}

} // namespace
