// The edge cases of the platform layer's synchronisation objects, threads and memory.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/stream_block.h"
#include "platform/thread_call.h"
#include "support/wait.h"

namespace {

using w5test::AwaitBlockedWaiters;
using w5test::ThreadCall;

// Waits on a handle from another thread, so that a recursive mutex held here does not count.
DWORD WaitFromOtherThread(HANDLE handle, DWORD ms, bool releaseAfter) {
    ThreadCall call([=] {
        const DWORD result = WaitForSingleObject(handle, ms);
        // The release belongs in this thread, since the mutex is now held by it; the caller's
        // ReleaseMutex would be refused with EPERM.
        if (result == WAIT_OBJECT_0 && releaseAfter) ReleaseMutex(handle);
        return result;
    });
    return call.Join();
}

void ZeroTimeoutOnEvents() {
    struct EventCase {
        BOOL manualReset, initialState;
        DWORD first, second;
    };
    // A zero timeout polls without blocking, so the second result shows whether the first wait
    // used up the signal.
    const EventCase cases[] = {
        {0, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {0, 1, WAIT_OBJECT_0, WAIT_TIMEOUT}, // the wait takes the signal
        {1, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {1, 1, WAIT_OBJECT_0, WAIT_OBJECT_0}, // stays signalled
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " initial " << c.initialState);
        HANDLE event = CreateEvent(nullptr, c.manualReset, c.initialState, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.second);
        EXPECT_EQ(CloseHandle(event), 1);
    }
}

// An auto-reset event is a flag and not a counter: the second set finds it already signalled and
// adds nothing, so one wait succeeds and the next times out.
void TwoSetEventsSignalAutoResetEventOnce() {
    HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
    EXPECT_EQ(SetEvent(event), 1);
    EXPECT_EQ(SetEvent(event), 1);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

void ResetEventClearsSignal() {
    // The event starts signalled in both modes, so the timeout can come only from the reset.
    for (BOOL manual : {0, 1}) {
        HANDLE event = CreateEvent(nullptr, manual, 1, nullptr);
        EXPECT_EQ(ResetEvent(event), 1);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

void ManualResetEventResetWhileAnotherThreadWaits() {
    w5clock::UseVirtualClock(true);
    HANDLE event = CreateEvent(nullptr, 1, 0, nullptr);
    ThreadCall first([=] { return WaitForSingleObject(event, INFINITE); });
    ThreadCall second([=] { return WaitForSingleObject(event, INFINITE); });
    // Both threads must be blocked before the calls below. One that arrived after the last reset
    // would find no signal and wait for ever, and its Join with it.
    AwaitBlockedWaiters(2);
    // A reset while they wait changes nothing for them; a set releases both, even when a
    // reset follows before they run, and that reset is not lost.
    EXPECT_EQ(ResetEvent(event), 1);
    EXPECT_EQ(SetEvent(event), 1);
    EXPECT_EQ(ResetEvent(event), 1);
    EXPECT_EQ(first.Join(), WAIT_OBJECT_0);
    EXPECT_EQ(second.Join(), WAIT_OBJECT_0);
    // Polls after both waiters have gone, to show that the reset which followed the set took
    // effect.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    w5clock::UseVirtualClock(false);
}

void RecursiveMutexNeedsOneReleasePerAcquisition() {
    // Created with this thread as owner, which counts as the first acquisition; the wait below is
    // the second. The count then runs 2, 1, 0 over the two releases, and another thread gets in
    // only at 0.
    HANDLE mutex = CreateMutex(nullptr, 1, nullptr);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Probed from another thread, because a wait here would simply succeed again and raise the
    // count.
    EXPECT_EQ(WaitFromOtherThread(mutex, 0, true), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseMutex(mutex), 1);
    EXPECT_EQ(WaitFromOtherThread(mutex, 0, true), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseMutex(mutex), 1);
    EXPECT_EQ(WaitFromOtherThread(mutex, 0, true), WAIT_OBJECT_0);
    EXPECT_EQ(ReleaseMutex(mutex), 0); // a third release has nothing to give back
    CloseHandle(mutex);
}

void ReleaseByNonHolderIsRefused() {
    HANDLE mutex = CreateMutex(nullptr, 1, nullptr);
    ThreadCall other([=] {
        // errno belongs to the thread, so it is cleared and read in the same thread as the refused
        // release.
        errno = 0;
        return DWORD(ReleaseMutex(mutex) == 0 && errno == EPERM);
    });
    EXPECT_EQ(other.Join(), 1u);
    EXPECT_EQ(WaitFromOtherThread(mutex, 0, true), WAIT_TIMEOUT); // still held here
    EXPECT_EQ(ReleaseMutex(mutex), 1);
    CloseHandle(mutex);
}

void NamedMutexSharedThenRecreated() {
    HANDLE a = CreateMutex(nullptr, 0, "edge_shared");
    HANDLE b = CreateMutex(nullptr, 1, "edge_shared"); // owner argument not applied to an existing one
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // Success here shows that nobody holds the mutex: had the second CreateMutex applied its owner
    // argument, this probe would time out.
    EXPECT_EQ(WaitFromOtherThread(a, 0, true), WAIT_OBJECT_0);
    EXPECT_EQ(CloseHandle(a), 1);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // still alive for the second opener
    EXPECT_EQ(ReleaseMutex(b), 1);
    EXPECT_EQ(CloseHandle(b), 1);
    HANDLE c = CreateMutex(nullptr, 1, "edge_shared"); // a new one: the owner argument applies
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(WaitFromOtherThread(c, 0, true), WAIT_TIMEOUT);
    // Opening the name once more adds a second opener to c, which is why two CloseHandle calls
    // below both succeed.
    EXPECT_EQ(CreateMutex(nullptr, 0, "edge_shared"), c);
    EXPECT_EQ(ReleaseMutex(c), 1);
    EXPECT_EQ(CloseHandle(c), 1);
    EXPECT_EQ(CloseHandle(c), 1);
}

void EleventhNameGivesUnnamedMutex() {
    // The load made three named mutexes; they resolve by name like any other.
    InterProcessData* record = RetInterProcessData();
    ASSERT_NE(record->InterEnumMutex, nullptr);
    // Opens a name from the load and closes it again, so it takes no further place among the named
    // mutexes.
    HANDLE enumMutex = CreateMutex(nullptr, 0, "w5api_InterEnumMutex");
    EXPECT_EQ(enumMutex, record->InterEnumMutex);
    CloseHandle(enumMutex);

    // Seven names here and the three from the load make ten, which is the limit; the next new name
    // is the eleventh.
    std::vector<HANDLE> named;
    char name[] = "edge_name0";
    // Index 9 is the final digit, so the names run from edge_name0 to edge_name6.
    for (int i = 0; i < 7; ++i, ++name[9])
        named.push_back(CreateMutex(nullptr, 0, name));
    testing::internal::CaptureStderr();
    HANDLE eleventh = CreateMutex(nullptr, 0, "edge_eleventh");
    const std::string warning = testing::internal::GetCapturedStderr();
    // Compares the whole captured text, so a second warning, or one from the seven names before,
    // would fail too.
    EXPECT_EQ(warning, "za40api: Exceeded maximum number of named mutexes!!!\n");
    // The name was not recorded the first time, so the same name gives a separate mutex, and its
    // owner argument applies.
    HANDLE again = CreateMutex(nullptr, 1, "edge_eleventh");
    ASSERT_NE(eleventh, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(eleventh, again);
    EXPECT_EQ(WaitFromOtherThread(eleventh, 0, true), WAIT_OBJECT_0); // not the one held here
    ReleaseMutex(again);
    CloseHandle(eleventh);
    CloseHandle(again);
    // Closing the last handle of a name frees it, so the cases that follow can create named
    // mutexes again.
    for (HANDLE h : named)
        CloseHandle(h);
}

void ThreadPriorities() {
    HANDLE stop = CreateEvent(nullptr, 1, 0, nullptr);
    // Parks a thread on the event, so that it is certain to be running while its priority is set
    // and read.
    ThreadCall worker([=] { return WaitForSingleObject(stop, INFINITE); });
    HANDLE thread = worker.handle();

    EXPECT_EQ(SetThreadPriority(thread, -15), 1);
    EXPECT_EQ(GetThreadPriority(thread), -15);
    // A refused value must leave the priority as it was, so each one still reads back the -15 set
    // above.
    for (int unmapped : {3, -3, 16, -16, 100}) {
        EXPECT_EQ(SetThreadPriority(thread, unmapped), 0) << unmapped;
        EXPECT_EQ(GetThreadPriority(thread), -15) << unmapped;
    }
    // Accepted, yet read back as 0: neighbouring values share one setting. That 0 is also what
    // stays if the request for 15 is refused.
    EXPECT_EQ(SetThreadPriority(thread, 1), 1);
    EXPECT_EQ(GetThreadPriority(thread), 0);
    // Real-time scheduling needs a privilege this process may lack: both outcomes are honest.
    if (SetThreadPriority(thread, 15) == 1)
        EXPECT_EQ(GetThreadPriority(thread), 15);
    else
        EXPECT_EQ(GetThreadPriority(thread), 0);

    EXPECT_EQ(GetThreadPriority(nullptr), 0x7FFFFFFF);
    EXPECT_EQ(SetThreadPriority(nullptr, 0), 0);
    // The worker waits without limit, so the event must be set before Join.
    SetEvent(stop);
    EXPECT_EQ(worker.Join(), WAIT_OBJECT_0);
    CloseHandle(stop);
}

DWORD ReturnSeven(void*) {
    return 7;
}

// A successful wait on a thread also joins it, and that can happen once: the second wait fails
// with ESRCH and the exit code can no longer be fetched. The handle itself still has to be closed.
void SecondWaitOnEndedThreadFails() {
    HANDLE thread = CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    errno = 0;
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_EQ(errno, ESRCH);
    DWORD code = 0;
    EXPECT_EQ(GetExitCodeThread(thread, &code), 0); // joined by the wait
    EXPECT_EQ(CloseHandle(thread), 1);
}

void ExitCodeOfRunningAndEndedThread() {
    HANDLE stop = CreateEvent(nullptr, 1, 0, nullptr);
    // The 7 is returned only after the event is set, so until then the exit code must read as
    // STILL_ACTIVE.
    ThreadCall worker([=] { return WaitForSingleObject(stop, INFINITE) == WAIT_OBJECT_0 ? 7 : 0; });
    DWORD code = 0;
    EXPECT_EQ(GetExitCodeThread(worker.handle(), &code), 1);
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(stop);
    // The first poll that finds the thread ended returns 1, stores 7 and joins it. Polling must
    // stop there, since a further call returns 0; testing the return value as well ends the loop
    // on a failure instead of running on.
    EXPECT_TRUE(w5test::WaitUntil(
        [&] { return GetExitCodeThread(worker.handle(), &code) != 1 || code != STILL_ACTIVE; }));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(GetExitCodeThread(worker.handle(), &code), 0); // joined already
    CloseHandle(stop);
}

void CloseRunningThreadHandle() {
    HANDLE stop = CreateEvent(nullptr, 1, 0, nullptr);
    HANDLE done = CreateEvent(nullptr, 1, 0, nullptr);
    // Lives on this function's stack while the thread reads it through a pointer, so the function
    // may not return before the thread has signalled done.
    struct Events {
        HANDLE stop, done;
    } events{stop, done};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* e = static_cast<Events*>(p);
            WaitForSingleObject(e->stop, INFINITE);
            SetEvent(e->done);
            return 0;
        },
        &events, 0, nullptr);
    EXPECT_EQ(CloseHandle(thread), 1); // the thread runs on, detached
    SetEvent(stop);
    // With its handle closed the thread can't be joined, so this event is the one sign that it ran
    // on to its end.
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    CloseHandle(stop);
    CloseHandle(done);
}

void NullHandlesAreRefused() {
    // Cleared so that EINVAL must come from the call under test and not from an earlier failure.
    errno = 0;
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(SetEvent(nullptr), 0);
    EXPECT_EQ(ResetEvent(nullptr), 0);
    errno = 0;
    EXPECT_EQ(ReleaseMutex(nullptr), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(CloseHandle(nullptr), 0);
    DWORD code = 0;
    EXPECT_EQ(GetExitCodeThread(nullptr, &code), 0);
}

void GlobalAllocAlignmentAndZeroFill() {
    // Sizes on both sides of the 16-byte alignment, and one byte past 64 KiB.
    for (DWORD size : {1u, 15u, 16u, 1000u, 65537u}) {
        for (DWORD flags : {0u, GMEM_ZEROINIT}) {
            auto* block = static_cast<unsigned char*>(GlobalAlloc(flags, size));
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
            // Without GMEM_ZEROINIT the contents are unspecified, so only the alignment is checked
            // then.
            if (flags & GMEM_ZEROINIT) {
                std::vector<unsigned char> zeros(size, 0);
                EXPECT_EQ(std::memcmp(block, zeros.data(), size), 0) << size;
            }
            // Released with std::free, so GlobalAlloc has to go on returning memory that free
            // accepts.
            std::free(block);
        }
    }
}

// A stream block stands in for calloc: zeroed, and its whole length usable behind a 64-byte
// aligned start (the header in front of it must not overlap it).
void StreamBlocksAreZeroedAlignedAndWhole() {
    // 4032 and 64 bytes make exactly 4096, and 4033 goes one byte over; 3 << 20 is 3 MiB.
    for (size_t size : {size_t{1}, size_t{4032}, size_t{4033}, size_t{65537}, size_t{3} << 20}) {
        auto* block = static_cast<unsigned char*>(StreamBlockAlloc(size));
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << size;
        const std::vector<unsigned char> zeros(size, 0);
        EXPECT_EQ(std::memcmp(block, zeros.data(), size), 0) << size;
        // Writes the whole length before the free: a header overlapped by the block would be
        // overwritten and a block cut short overrun, which a memory checker or the free itself can
        // then show.
        std::memset(block, 0xA5, size);
        StreamBlockFree(block);
    }
    StreamBlockFree(nullptr);
    // Room for the header on top of SIZE_MAX would wrap round to a small size, so the request has
    // to fail and not return a tiny block.
    EXPECT_EQ(StreamBlockAlloc(SIZE_MAX), nullptr);
}

void VirtualAllocReservesAndCommits() {
    auto* block =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, 100, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    // The OR is 0 only when both the first and the last byte are 0.
    EXPECT_EQ(block[0] | block[99], 0);
    // Dirties the block, so that the zeros found after the second call must come from that commit.
    std::memset(block, 0xAB, 100);
    EXPECT_EQ(VirtualAlloc(block, 100, MEM_COMMIT, PAGE_READWRITE),
              block); // commit only: same block, cleared
    EXPECT_EQ(block[0] | block[99], 0);
    // As with GlobalAlloc, the block goes back through std::free, so it must come from the same
    // allocator.
    std::free(block);
}

struct PlatformCase {
    const char* name;
    // The cases return void because googletest's ASSERT macros leave a function with a plain
    // return.
    void (*run)();
};

// A case runs only if it has a row here. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
const PlatformCase kCases[] = {
    {"ZeroTimeoutOnEvents", ZeroTimeoutOnEvents},
    {"TwoSetEventsSignalAutoResetEventOnce", TwoSetEventsSignalAutoResetEventOnce},
    {"ResetEventClearsSignal", ResetEventClearsSignal},
    {"ManualResetEventResetWhileAnotherThreadWaits", ManualResetEventResetWhileAnotherThreadWaits},
    {"RecursiveMutexNeedsOneReleasePerAcquisition", RecursiveMutexNeedsOneReleasePerAcquisition},
    {"ReleaseByNonHolderIsRefused", ReleaseByNonHolderIsRefused},
    {"NamedMutexSharedThenRecreated", NamedMutexSharedThenRecreated},
    {"EleventhNameGivesUnnamedMutex", EleventhNameGivesUnnamedMutex},
    {"ThreadPriorities", ThreadPriorities},
    {"SecondWaitOnEndedThreadFails", SecondWaitOnEndedThreadFails},
    {"ExitCodeOfRunningAndEndedThread", ExitCodeOfRunningAndEndedThread},
    {"CloseRunningThreadHandle", CloseRunningThreadHandle},
    {"NullHandlesAreRefused", NullHandlesAreRefused},
    {"GlobalAllocAlignmentAndZeroFill", GlobalAllocAlignmentAndZeroFill},
    {"StreamBlocksAreZeroedAlignedAndWhole", StreamBlocksAreZeroedAlignedAndWhole},
    {"VirtualAllocReservesAndCommits", VirtualAllocReservesAndCommits},
};

// googletest finds this by argument lookup when it prints a parameter; without it the output would
// show the raw bytes of the struct, pointers included.
void PrintTo(const PlatformCase& c, std::ostream* os) {
    *os << c.name;
}

// Has no set-up or tear-down: cases run in one process share the clock mode and the named mutexes,
// so each must put back what it changes.
class PlatformEdge : public testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformEdge, Holds) {
    GetParam().run();
}

// The last argument names each test after its row, as in
// Cases/PlatformEdge.Holds/ThreadPriorities, where the default would be an index that shifts when
// rows move.
INSTANTIATE_TEST_SUITE_P(Cases, PlatformEdge, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlatformCase>& info) { return info.param.name; });

// One core's share of the caches: a level-3 cache is shared by the package's logical processors
// (this development machine's system reports the host's 508 MiB for 254 of them), a level-2 cache
// is a core's own, and an unknown size gives 0 (the frame stage then streams its output).
TEST(CacheShare, LevelThreeOverItsSharersElseLevelTwo) {
    struct Case {
        long level3, level2;
        unsigned sharing;
        DWORD share;
    };
    // A level 3 of 0 or -1 falls back to level 2, undivided. With both at -1 the share must be 0:
    // the -1 converted to a DWORD would read as 4294967295 bytes.
    const Case cases[] = {
        {532676608, 1048576, 254, 2097152}, // 508 MiB over 254
        {33554432, 1048576, 16, 2097152},   // 32 MiB over 16
        {33554432, 1048576, 0, 33554432},   // sharing not counted: taken as one
        {0, 1048576, 16, 1048576},          // no level 3: the core's own level 2
        {-1, 262144, 8, 262144},
        {0, 0, 8, 0},
        {-1, -1, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CacheShare(c.level3, c.level2, c.sharing), c.share)
            << c.level3 << " " << c.level2 << " " << c.sharing;
}

} // namespace
