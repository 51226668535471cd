// Many processes open, identify and close the virtual camera while some of them are killed:
// at most one of them owns it at any time, every identity call answers, and the context
// object is gone once the last of them has closed.
//
// The short form runs in CI. The long form (more rounds and kills):
//   W5_STRESS_ROUNDS=5000 W5_STRESS_KILLS=500 ctest -R CoreOwnershipStress --output-on-failure
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "context_object.h"
#include "w5api/za.h"

namespace {

constexpr int kProcesses = 16;

int Setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text ? std::atoi(text) : fallback;
}

// Shared between the test and its workers (an anonymous shared mapping made before the forks).
struct Board {
    std::atomic<uint32_t> owning[kProcesses]; // 1 while worker i holds a handle that owns the camera
    std::atomic<uint32_t> rounds[kProcesses]; // rounds worker i has finished
    std::atomic<uint32_t> twoOwners;
    std::atomic<uint32_t> failedOpens;
    std::atomic<uint32_t> failedIdentities;
    std::atomic<uint32_t> failedCloses;
    std::atomic<int32_t> lastFailure;
};

void Fail(Board& board, std::atomic<uint32_t>& counter, int32_t code) {
    counter++;
    board.lastFailure = code;
}

// One worker's rounds; it leaves with _exit so that the library's unload steps of the test
// process are not run a second time.
[[noreturn]] void Work(Board& board, int self, uint32_t rounds) {
    while (board.rounds[self].load() < rounds) {
        HANDLE h = W5_NO_DEVICE;
        if (int32_t open = zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &h); open != ZA_OK) {
            Fail(board, board.failedOpens, open);
            board.rounds[self]++;
            continue;
        }
        char name[32] = "";
        const int32_t named = zaGetDeviceName(h, name, sizeof name);
        if (named != ZA_OK || std::strcmp(name, ZA_VIRTUAL_CAMERA_NAME) != 0)
            Fail(board, board.failedIdentities, named);
        if (zaCheckPrivileges(h) == ZA_OK) {
            board.owning[self] = 1;
            for (int pass = 0; pass < 2; ++pass) {
                for (int other = 0; other < kProcesses; ++other)
                    if (other != self && board.owning[other].load()) board.twoOwners++;
                sched_yield();
            }
            board.owning[self] = 0;
        }
        if (int32_t closed = zaUninitialize(h); closed != ZA_OK) Fail(board, board.failedCloses, closed);
        board.rounds[self]++;
    }
    _exit(0);
}

pid_t Start(Board& board, int self, uint32_t rounds) {
    const pid_t pid = fork();
    if (pid == 0) Work(board, self, rounds);
    return pid;
}

TEST(CoreOwnershipStress, KilledAndLiveProcessesNeverShareOwnershipAndLeaveNoContext) {
    const uint32_t rounds = uint32_t(Setting("W5_STRESS_ROUNDS", 200));
    const int kills = Setting("W5_STRESS_KILLS", 24);
    auto* board = static_cast<Board*>(
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(board, MAP_FAILED);
    new (board) Board{};

    pid_t workers[kProcesses];
    for (int i = 0; i < kProcesses; ++i) {
        workers[i] = Start(*board, i, rounds);
        ASSERT_GT(workers[i], 0);
    }

    // Kill a random worker now and then and start it again where it stopped; every worker
    // ends its last rounds with ordinary closes. Bounded: a hang fails here, not at the ctest limit.
    std::mt19937 random(12345);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int killed = 0, running = kProcesses;
    while (running > 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(500 + random() % 2000);
        for (int i = 0; i < kProcesses; ++i) {
            if (workers[i] <= 0) continue;
            int status = 0;
            if (waitpid(workers[i], &status, WNOHANG) == workers[i]) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << i;
                workers[i] = 0;
                --running;
            }
        }
        if (killed >= kills || running == 0) continue;
        const int victim = int(random() % kProcesses);
        if (workers[victim] <= 0) continue;
        kill(workers[victim], SIGKILL);
        // Its ownership mark goes before it is reaped: until then it counts as alive and
        // nobody may take the camera over.
        board->owning[victim] = 0;
        waitpid(workers[victim], nullptr, 0);
        ++killed;
        workers[victim] = Start(*board, victim, rounds);
        ASSERT_GT(workers[victim], 0);
    }
    for (pid_t& pid : workers) {
        if (pid <= 0) continue;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        ADD_FAILURE() << "a worker did not finish in time";
    }

    EXPECT_EQ(board->twoOwners.load(), 0u);
    EXPECT_EQ(board->failedOpens.load(), 0u) << "last failure " << board->lastFailure.load();
    EXPECT_EQ(board->failedIdentities.load(), 0u) << "last failure " << board->lastFailure.load();
    EXPECT_EQ(board->failedCloses.load(), 0u) << "last failure " << board->lastFailure.load();
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_GE(board->rounds[i].load(), rounds) << "worker " << i;
    EXPECT_GT(killed, 0);
    EXPECT_FALSE(ContextObjectExists(kVirtualSerial));
    munmap(board, sizeof(Board));
}

} // namespace
