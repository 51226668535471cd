#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "families/bit_lock.h"
#include "platform/clock.h"
#include "platform/pal.h"

namespace {

TEST(BitLock, SetsAndClearsOnlyItsBit) {
    uint32_t word = 0x11;
    EXPECT_EQ(Lock(word, kFrameLockBit, 0), 1);
    EXPECT_EQ(word, 0x15u);
    unLock(word, kFrameLockBit);
    EXPECT_EQ(word, 0x11u);
}

// Another thread holds the bit for heldMs of virtual time while Lock waits up to timeoutMs.
int32_t LockAgainstHolder(uint32_t heldMs, uint32_t timeoutMs) {
    uint32_t word = 1u << kFrameLockBit;
    w5clock::UseVirtualClock(true);
    const DWORD start = timeGetTime();
    std::atomic<bool> done{false};
    std::thread holder([&] {
        while (!done && timeGetTime() - start < heldMs)
            std::this_thread::yield();
        if (!done) unLock(word, kFrameLockBit);
    });
    const int32_t result = Lock(word, kFrameLockBit, timeoutMs);
    done = true;
    holder.join();
    EXPECT_GE(timeGetTime() - start, result ? heldMs : timeoutMs);
    w5clock::UseVirtualClock(false);
    return result;
}

TEST(BitLock, WaitsForTheHolderUpToTheTimeOut) {
    // The holder thread must get to run while the waiter's sleeps advance virtual time, so the
    // waiter is given a long time-out when the holder lets go.
    EXPECT_EQ(LockAgainstHolder(50, 1000000), 1);
    EXPECT_EQ(LockAgainstHolder(UINT32_MAX, kFrameLockWaitMs), 0);
}

TEST(BitLock, TwoThreadsNeverHoldTheBitTogether) {
    uint32_t word = 0;
    int inside = 0, entries = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(Lock(word, kFrameLockBit, 10000), 1);
            EXPECT_EQ(inside++, 0);
            ++entries;
            --inside;
            unLock(word, kFrameLockBit);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(entries, 4000);
}

} // namespace
