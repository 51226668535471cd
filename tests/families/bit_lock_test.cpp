#include <gtest/gtest.h>

#include <atomic>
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

// Another thread holds the bit for heldMs of virtual time while Lock waits up to 100 ms.
int32_t LockAgainstHolder(uint32_t heldMs) {
    uint32_t word = 1u << kFrameLockBit;
    w5clock::UseVirtualClock(true);
    const DWORD start = timeGetTime();
    std::atomic<bool> done{false};
    std::thread holder([&] {
        while (!done && timeGetTime() - start < heldMs)
            std::this_thread::yield();
        if (!done) unLock(word, kFrameLockBit);
    });
    const int32_t result = Lock(word, kFrameLockBit, kFrameLockWaitMs);
    done = true;
    holder.join();
    EXPECT_GE(timeGetTime() - start, result ? heldMs : kFrameLockWaitMs);
    w5clock::UseVirtualClock(false);
    return result;
}

TEST(BitLock, WaitsForTheHolderUpToTheTimeOut) {
    EXPECT_EQ(LockAgainstHolder(50), 1);
    EXPECT_EQ(LockAgainstHolder(1000), 0);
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
