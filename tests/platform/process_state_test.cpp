// What the library takes another process to be, from the process's own state: a process of a
// camera's owner or claim that still runs keeps them; one that has ended keeps nothing, whether
// its parent has reaped it or not. A process whose first thread ended while others run on is
// shown as a zombie too, and still runs.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/process_state.h"
#include "support/process.h"
#include "support/wait.h"

namespace {

// A child process, killed and reaped at the end of its row.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

void* Forever(void*) {
    for (;;)
        pause();
}

// The child's state letter, as the system shows it in /proc/PID/stat.
char StateLetter(pid_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const std::string stat(text, n);
    const size_t end = stat.rfind(") ");
    return end == std::string::npos ? 0 : stat[end + 2];
}

TEST(ProcessState, ARunningProcessIsAliveAndAnEndedOneIsGoneReapedOrNot) {
    struct Row {
        const char* what;
        void (*body)(); // what the child does; never returns
        bool end;       // the test then kills it
        bool reap;      // and reaps it
        char shown;     // the state letter the system shows before the check (0: any)
        ProcessState expected;
    };
    const Row rows[] = {
        {"sleeping",
         [] {
             for (;;)
                 pause();
         },
         false, false, 0, ProcessState::Alive},
        // Its first thread has ended: the system shows a zombie that still runs.
        {"first thread ended",
         [] {
             pthread_t t;
             pthread_create(&t, nullptr, Forever, nullptr);
             // The thread's own exit, without the unwinding of pthread_exit, which the test
             // framework would catch in this copy of the test.
             syscall(SYS_exit, 0);
         },
         false, false, 'Z', ProcessState::Alive},
        {"killed, not reaped",
         [] {
             for (;;)
                 pause();
         },
         true, false, 'Z', ProcessState::Gone},
        {"killed and reaped",
         [] {
             for (;;)
                 pause();
         },
         true, true, 0, ProcessState::Gone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Child child;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) row.body();
        const pid_t pid = child.pid;
        if (row.end) {
            kill(pid, SIGKILL);
            // Until its parent reaps it, an ended child stays a zombie.
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
        }
        if (row.reap) {
            ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
            child.pid = -1;
        }
        if (row.shown != 0) {
            ASSERT_TRUE(w5test::WaitUntil([&] { return StateLetter(pid) == row.shown; }));
        }
        EXPECT_EQ(StateOfProcess(uint32_t(pid)), row.expected);
        EXPECT_EQ(WaitWhileGoing(uint32_t(pid), 10), row.expected);
    }
}

// Ids that name no single process are no owner: kill() takes 0 for the caller's process group
// and -1 (0xFFFFFFFF as a pid_t) for every process it may signal, and finds someone either way;
// the first id past the system's largest (the value of /proc/sys/kernel/pid_max, proc(5)) and
// any above it are never handed out.
TEST(ProcessState, IdsThatNameNoSingleProcessAreGone) {
    const uint32_t pidMax = w5test::FirstIdPastMaximum();
    ASSERT_GT(pidMax, 1u);
    for (const uint32_t id : {0u, 0xFFFFFFFFu, 0x80000000u, pidMax, pidMax + 1}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(NamesOneProcess(id));
        EXPECT_EQ(StateOfProcess(id), ProcessState::Gone);
        EXPECT_FALSE(OwnerIsAlive(id));
    }
    EXPECT_TRUE(NamesOneProcess(uint32_t(getpid())));
    EXPECT_TRUE(NamesOneProcess(pidMax - 1)) << "the largest id the system hands out";
    EXPECT_TRUE(OwnerIsAlive(uint32_t(getppid())));
}

} // namespace
