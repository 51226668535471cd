// How long a call waits for the lock of a shared object that another process keeps: the
// library's load (the shared data object's lock) and the open of the virtual camera (its
// context object's lock), each in a fresh process, on two cores, quiet and then beside busy
// loops on the same two cores. The wait is bounded by 5 s of clock time; the target is an
// answer within the bound plus 1 s on the two loaded cores.
//   tests/isolate build/release/bench/lock_wait_bench LIBRARY [RUNS [BUSY_LOOPS]]
// (defaults: 5 runs, 4 busy loops). Prints each call's answer times, least, median and most,
// and how far past the bound they came.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long long kBoundMs = 5000;
constexpr unsigned kVirtualSerial = 81;

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ObjectPath(const char* name) {
    const char* space = std::getenv("W5API_SHM_NAMESPACE");
    return std::string("/") + (space ? space : "") + name;
}

// Keeps the lock of the object (made when missing) until killed.
pid_t Holder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        (void)!write(ready[1], "h", 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c = 0;
    const bool held = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!held) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

using Open = int32_t (*)(const char*, unsigned, void**);

// One call in a fresh process: the load itself, or the open once loaded. Its answer time in
// ms, -1 on failure.
long long TimeCall(const char* library, bool open) {
    int result[2];
    if (pipe(result) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        long long start = NowMs();
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) _exit(1);
        if (open) {
            auto zaInitialize = reinterpret_cast<Open>(dlsym(handle, "zaInitialize"));
            if (zaInitialize == nullptr) _exit(1);
            void* device = nullptr;
            start = NowMs();
            zaInitialize("VK041XT-R5", kVirtualSerial, &device);
        }
        const long long ms = NowMs() - start;
        (void)!write(result[1], &ms, sizeof ms);
        _exit(0); // without the unload: only the call is timed
    }
    close(result[1]);
    long long ms = -1;
    if (read(result[0], &ms, sizeof ms) != sizeof ms) ms = -1;
    close(result[0]);
    waitpid(pid, nullptr, 0);
    return ms;
}

std::vector<pid_t> BusyLoops(int n) {
    std::vector<pid_t> loops;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        loops.push_back(pid);
    }
    return loops;
}

// Pins this process and what it starts to the first two processors it may run on.
bool PinToTwoCores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            std::printf("%scpu %d", taken ? ", " : "on ", cpu);
            ++taken;
        }
    std::printf("\n");
    return taken == 2 && sched_setaffinity(0, sizeof two, &two) == 0;
}

void Measure(const char* library, const char* what, const char* object, bool open, int runs) {
    const std::string path = ObjectPath(object);
    std::vector<long long> times;
    for (int run = 0; run < runs; ++run) {
        const pid_t holder = Holder(path);
        if (holder < 0) {
            std::printf("%s: no holder\n", what);
            return;
        }
        times.push_back(TimeCall(library, open));
        End(holder);
        shm_unlink(path.c_str());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-44s", what);
    for (long long t : times)
        std::printf(" %lld", t);
    const long long least = times.front(), median = times[times.size() / 2], most = times.back();
    std::printf(" ms; least %lld, median %lld, most %lld; past the bound: %+lld to %+lld ms\n", least, median,
                most, least - kBoundMs, most - kBoundMs);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: lock_wait_bench LIBRARY [RUNS [BUSY_LOOPS]]\n");
        return 2;
    }
    const char* library = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int busy = argc > 3 ? std::max(0, std::atoi(argv[3])) : 4;
    if (!PinToTwoCores()) {
        std::fprintf(stderr, "cannot pin to two cores\n");
        return 1;
    }
    for (const int loops : {0, busy}) {
        std::vector<pid_t> spinning = BusyLoops(loops);
        std::printf("%d busy loops beside the calls:\n", loops);
        Measure(library, "  load, data object's lock held", "w5api_SharedDataMap", false, runs);
        Measure(library, "  open, context object's lock held", "w5api_00000051", true, runs);
        for (pid_t pid : spinning)
            End(pid);
    }
    return 0;
}
