// The transport lock of a device handle.
#include <gtest/gtest.h>

#include "device/device_handle.h"
#include "device/resource_lock.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "support/wait.h"

namespace {

// The handle is zero-initialised, so transportLock is null: taking it answers 0, while releasing
// it still answers 1.
TEST(ResourceLock, AHandleWithoutATransportLockGetsNone) {
    DeviceHandle h{};
    EXPECT_EQ(LockResourceAccess(&h), 0);
    EXPECT_EQ(unLockResourceAccess(&h), 1);
}

TEST(ResourceLock, TheLockIsTakenAndATimedOutWaitGetsNothing) {
    DeviceHandle h{};
    h.transportLock = CreateMutex(nullptr, 0, nullptr);
    ASSERT_NE(h.transportLock, nullptr);
    ASSERT_EQ(LockResourceAccess(&h), 1);

    // Wait until the waiter is counted on the virtual clock before advancing, or the 5001 could
    // pass before its wait begins.
    w5clock::UseVirtualClock(true);
    BOOL other = 1;
    {
        w5test::Thread waiter([&] { other = LockResourceAccess(&h); });
        EXPECT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() != 0; }));
        w5clock::AdvanceVirtualClock(5001);
    }
    w5clock::UseVirtualClock(false);
    EXPECT_EQ(other, 0);

    EXPECT_EQ(unLockResourceAccess(&h), 1);
    // Another thread must try here, since a mutex lets its owning thread take it again; that
    // thread also releases it.
    w5test::Thread([&] {
        other = LockResourceAccess(&h);
        unLockResourceAccess(&h);
    }).Join();
    EXPECT_EQ(other, 1);
    CloseHandle(h.transportLock);
}

} // namespace
