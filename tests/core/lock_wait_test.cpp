// Enumeration and the locking form of the context lock wait for their process-wide mutex
// as long as another thread holds it, and go on only once they have it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "context_object.h"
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
    void ExpectWaitsFor(HANDLE mutex, const std::function<void()>& call) {
        std::atomic<bool> release{false}, ended{false};
        std::atomic<DWORD> taken{WAIT_FAILED};
        w5test::Thread holder([&] {
            taken = WaitForSingleObject(mutex, 0);
            if (taken != WAIT_OBJECT_0) return;
            w5test::WaitUntil([&] { return release.load(); });
            ReleaseMutex(mutex);
        });
        ASSERT_TRUE(w5test::WaitUntil([&] { return taken != WAIT_FAILED; }));
        if (taken != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the holder did not get the mutex";
            return;
        }
        w5test::Thread caller([&] {
            call();
            ended = true;
        });
        // Each round lets the caller's wait time out and the caller wait again.
        for (int round = 0; round < 10 && !ended; ++round) {
            EXPECT_TRUE(w5test::WaitUntil([&] { return w5clock::VirtualWaiters() != 0 || ended; }));
            w5clock::AdvanceVirtualClock(1500);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(ended);
        release = true;
        holder.Join();
        caller.Join();
        EXPECT_TRUE(ended);
    }
};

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
