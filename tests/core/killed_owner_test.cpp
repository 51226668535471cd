// A camera's owner that was killed, met by the next program that opens the camera while the
// system has not yet finished with the owner: a program restarted at once after a crash. Real
// processes (the owner and the newcomer are camera_helper programs on the virtual camera),
// seen through what the newcomer's open gives it.
//
// A killed process keeps its descriptors, and with them what it holds on the bus (a claim, a
// lock on a board's node, its mapping of the camera's context), until the system has torn it
// down; then, as a zombie, it holds nothing until its parent reaps it, which a supervisor may
// do late or never. The owner is held at each of these points: ended and not reaped (its
// parent, this test, does not reap it yet), and still tearing down (this test traces it and
// holds it at its exit, SIGKILL pending, before it closes a descriptor).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace {

// The newcomer's open waits up to 2 s for an owner that is being killed; the hold stays below
// that, so a newcomer that waits is still waiting when the hold ends.
constexpr int kHoldMs = 1500;

// An owner: the helper with two handles open on the camera.
w5test::Child StartOwner() {
    w5test::Child owner = w5test::Spawn({CAMERA_HELPER, "own", "7"});
    EXPECT_EQ(w5test::ReadLine(owner), "ready");
    return owner;
}

// Whether the child writes anything within ms.
bool WritesWithin(const w5test::Child& child, int ms) {
    pollfd ready{child.output, POLLIN, 0};
    return poll(&ready, 1, ms) > 0;
}

// The newcomer's view once its open has answered: it owns the camera and drives it.
void ExpectTheNewcomerOwnsTheCamera(w5test::Child& newcomer) {
    EXPECT_EQ(w5test::ReadLine(newcomer), "open=0");
    EXPECT_EQ(w5test::ReadLine(newcomer), "privileges=0") << "the killed owner still counts as the owner";
    w5test::WriteLine(newcomer, "close");
    EXPECT_EQ(w5test::ReadLine(newcomer), "close=0");
    EXPECT_EQ(w5test::Finish(newcomer), 0);
}

// Ended, not reaped: it has given back everything, so the next open takes the camera at once,
// however the owner ended: killed, or terminated (as a crash ends it), without closing.
TEST(KilledOwner, AnOwnerThatEndedAndIsNotReapedHoldsNothing) {
    struct Way {
        const char* name;
        void (*end)(w5test::Child&);
    };
    const Way ways[] = {
        {"killed", [](w5test::Child& c) { kill(c.pid, SIGKILL); }},
        {"terminated", [](w5test::Child& c) { kill(c.pid, SIGTERM); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        w5test::Child owner = StartOwner();
        way.end(owner);
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, id_t(owner.pid), &info, WEXITED | WNOWAIT), 0); // a zombie now
        w5test::Child newcomer = w5test::Spawn({CAMERA_HELPER, "hold"});
        ExpectTheNewcomerOwnsTheCamera(newcomer);
    }
}

// Traces the owner, kills it and holds it at its exit: SIGKILL pending, every descriptor open.
void HoldAtItsExit(const w5test::Child& owner) {
    ASSERT_EQ(ptrace(PTRACE_SEIZE, owner.pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)), 0)
        << "this test traces its own child";
    ASSERT_EQ(kill(owner.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(owner.pid, &status, __WALL), owner.pid);
    ASSERT_TRUE(WIFSTOPPED(status) && status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8))
        << "the owner stops at its exit (status " << std::hex << status << ")";
}

// Lets a held owner go on to its end, also when the test ends early (made before the hold, so
// that the owner's reaping never waits on an owner held for good).
struct Release {
    pid_t pid;
    ~Release() { ptrace(PTRACE_CONT, pid, nullptr, nullptr); }
};

// Killed and still tearing down: the next open waits for it to give back what it holds, then
// takes the camera. Neither at once (before the owner let go of its bus resources) nor never
// (an owner that will not run again counted as alive).
TEST(KilledOwner, AnOwnerThatIsBeingKilledIsWaitedForThenTheCameraIsTaken) {
    w5test::Child owner = StartOwner();
    const Release release{owner.pid};
    ASSERT_NO_FATAL_FAILURE(HoldAtItsExit(owner));
    w5test::Child newcomer = w5test::Spawn({CAMERA_HELPER, "hold"});
    EXPECT_FALSE(WritesWithin(newcomer, kHoldMs)) << "the open answered while the killed owner held the camera";
    ASSERT_EQ(ptrace(PTRACE_CONT, owner.pid, nullptr, nullptr), 0);
    ExpectTheNewcomerOwnsTheCamera(newcomer);
}

// A killed owner held up in the system for longer will not run again either: the open gives
// it its 2 s, then takes the camera. (Counted as alive, it kept the camera from the program
// restarted in its place for good: every call of that program answered 52.)
TEST(KilledOwner, AnOwnerThatIsBeingKilledForLongIsGivenUpAfterTheOpensWait) {
    w5test::Child owner = StartOwner();
    const Release release{owner.pid};
    ASSERT_NO_FATAL_FAILURE(HoldAtItsExit(owner));
    const auto start = std::chrono::steady_clock::now();
    w5test::Child newcomer = w5test::Spawn({CAMERA_HELPER, "hold"});
    ASSERT_TRUE(WritesWithin(newcomer, w5test::kPatienceMs));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(waited.count(), 2000) << "the open did not wait for the killed owner";
    ExpectTheNewcomerOwnsTheCamera(newcomer);
}

} // namespace
