// Waits and sleeps under the virtual clock: time-outs happen when virtual time passes the
// deadline, whoever advances it, and never take real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/poll.h"
#include "platform/thread_call.h"

namespace {

using w5test::AwaitBlockedWaiters;
using w5test::ThreadCall;

class VirtualClock : public testing::Test {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override { w5clock::UseVirtualClock(false); }
};

DWORD Block(void* event) {
    return WaitForSingleObject(event, INFINITE);
}

// Each kind of object, held or unsignalled, so that a wait on it can only time out.
struct Blocked {
    const char* kind;
    HANDLE object;
};

TEST_F(VirtualClock, TimedWaitEndsWhenVirtualTimePassesItsDeadline) {
    HANDLE stop = CreateEvent(nullptr, 1, 0, nullptr);
    HANDLE held = CreateMutex(nullptr, 1, nullptr);
    HANDLE running = CreateThread(nullptr, 0, Block, stop, 0, nullptr);
    const Blocked cases[] = {
        {"auto-reset event", CreateEvent(nullptr, 0, 0, nullptr)},
        {"manual-reset event", CreateEvent(nullptr, 1, 0, nullptr)},
        {"mutex held by another thread", held},
        {"running thread", running},
    };
    AwaitBlockedWaiters(1); // the running thread waits too, on its stop event
    for (const Blocked& c : cases) {
        SCOPED_TRACE(c.kind);
        const DWORD start = timeGetTime();
        ThreadCall waiter([&] { return WaitForSingleObject(c.object, 200); });
        AwaitBlockedWaiters(2);
        w5clock::AdvanceVirtualClock(199);
        DWORD code = 0;
        EXPECT_EQ(GetExitCodeThread(waiter.handle(), &code), 1);
        EXPECT_EQ(code, STILL_ACTIVE);
        Sleep(1); // a sleep on any thread moves the same clock
        EXPECT_EQ(waiter.Join(), WAIT_TIMEOUT);
        EXPECT_EQ(timeGetTime() - start, 200u);
        if (c.object != held && c.object != running) CloseHandle(c.object);
    }
    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(running, INFINITE), WAIT_OBJECT_0);
    CloseHandle(running);
    ReleaseMutex(held);
    CloseHandle(held);
    CloseHandle(stop);
}

TEST_F(VirtualClock, SignalBeforeDeadlineEndsWaitWithoutTime) {
    HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
    const DWORD start = timeGetTime();
    ThreadCall waiter([=] { return WaitForSingleObject(event, 1000); });
    AwaitBlockedWaiters(1);
    SetEvent(event);
    EXPECT_EQ(waiter.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(timeGetTime(), start);
    CloseHandle(event);
}

TEST_F(VirtualClock, SleepAdvancesAtOnceAndZeroOnlyYields) {
    const uint64_t start = w5clock::MonotonicMs();
    Sleep(0);
    EXPECT_EQ(w5clock::MonotonicMs(), start);
    Sleep(86400000); // a day
    EXPECT_EQ(w5clock::MonotonicMs() - start, 86400000u);
}

// A poll for another thread: that thread runs in real time, so under the virtual clock, where
// the poll's sleeps pass at once, each of its pauses still lasts its time in real time.
TEST_F(VirtualClock, PollForAnotherThreadPausesInRealTime) {
    using namespace std::chrono;
    std::atomic<bool> published{false};
    std::thread late([&] {
        std::this_thread::sleep_for(milliseconds(200)); // a starter held back on a busy machine
        published = true;
    });
    // Up to 30 s on a loaded machine; pauses that took no real time would end it within
    // microseconds, long before the thread publishes.
    EXPECT_TRUE(w5clock::PollFor(30000, 1, [&] { return published.load(); }));
    late.join();

    const uint64_t virtualStart = w5clock::MonotonicMs();
    const auto start = steady_clock::now();
    int calls = 0;
    EXPECT_FALSE(w5clock::PollFor(300, 1, [&] { return ++calls < 0; }));
    EXPECT_EQ(calls, 301);
    EXPECT_GE(steady_clock::now() - start, milliseconds(300));
    EXPECT_EQ(w5clock::MonotonicMs() - virtualStart, 300u) << "its sleeps move the virtual clock as before";
}

TEST(RealClock, PollForPausesBetweenItsCalls) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    int calls = 0;
    EXPECT_FALSE(w5clock::PollFor(10, 5, [&] { return ++calls < 0; }));
    EXPECT_EQ(calls, 11);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    calls = 0;
    EXPECT_TRUE(w5clock::PollFor(10, 5, [&] { return ++calls == 3; }));
    EXPECT_EQ(calls, 3);
}

TEST(RealClock, WaitTimesOutOnMonotonicDeadline) {
    HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
    const uint64_t start = w5clock::MonotonicMs();
    EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
    EXPECT_GE(w5clock::MonotonicMs() - start, 20u);
    CloseHandle(event);
}

TEST(RealClock, SleepSleepsAtLeastItsTime) {
    const uint64_t start = w5clock::MonotonicMs();
    Sleep(5);
    EXPECT_GE(w5clock::MonotonicMs() - start, 5u);
}

} // namespace
