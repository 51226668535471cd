// Count to first image in fresh processes, one library build against another: every repetition
// runs, for each library in turn, a fresh program under the given launcher that counts the
// cameras, opens the first, starts it and waits for its first image, each call timed inside that
// program. The library is loaded by path, so that a build of another commit serves as well.
// Reports the whole (count to first image) per library, interleaved (bench/interleaved.h), then
// the median of each step.
//   open_start_bench [--runs=N] [--repetitions=N] NAME=LIBRARY... -- LAUNCHER...
// The launcher starts a program with a camera attached; the bench appends "-- itself --child
// LIBRARY" to it. scripts/bench open_start_bench runs, with the library scripts/build-revision
// made of ea8aa09:
//   build/release/bench/open_start_bench "this tree=build/release/src/libw5api.so.0" ea8aa09=LIBRARY
//     -- tests/isolate build/release/sim/simcam --usb30 serial=262210,model=U3E5
// tests/isolate gives each program a fresh camera context, so every open measures the bus.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "interleaved.h"
#include "w5api/qv.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSteps[] = {"count", "open", "start", "first image"};
constexpr size_t kStepCount = std::size(kSteps);
// A program that has not shown its first image by then is stuck, not slow.
constexpr int kChildPatienceMs = 180000;
constexpr DWORD kImageTimeoutMs = 60000;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The child's part: one line of the steps' milliseconds on standard output; 1 on a failure.
int TimeSteps(const char* library) {
    void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        std::printf("dlopen: %s\n", dlerror());
        return 1;
    }
    auto count = reinterpret_cast<QV_RETURN (*)(DWORD*)>(dlsym(lib, "qvGetNumberDevices"));
    auto open = reinterpret_cast<QV_RETURN (*)(DWORD, HANDLE*)>(dlsym(lib, "qvOpenDevice"));
    auto start = reinterpret_cast<QV_RETURN (*)(HANDLE)>(dlsym(lib, "qvStartAcquisition"));
    auto get = reinterpret_cast<QV_RETURN (*)(HANDLE, DWORD, QV_IMG*)>(dlsym(lib, "qvGetImage"));
    auto close = reinterpret_cast<QV_RETURN (*)(HANDLE)>(dlsym(lib, "qvCloseDevice"));
    if (!count || !open || !start || !get || !close) {
        std::printf("a qv call is missing from %s\n", library);
        return 1;
    }
    QV_IMG image{};
    image.size = sizeof image;
    DWORD cameras = 0;
    HANDLE h = nullptr;
    Clock::time_point at[kStepCount + 1];
    QV_RETURN result[kStepCount];
    at[0] = Clock::now();
    result[0] = count(&cameras);
    at[1] = Clock::now();
    result[1] = cameras == 0 ? QV_RETURN(-1) : open(0, &h);
    at[2] = Clock::now();
    result[2] = result[1] != QV_OK ? result[1] : start(h);
    at[3] = Clock::now();
    result[3] = result[2] != QV_OK ? result[2] : get(h, kImageTimeoutMs, &image);
    at[4] = Clock::now();
    if (h != nullptr) close(h);
    for (size_t i = 0; i < kStepCount; ++i)
        if (result[i] != QV_OK) {
            std::printf("%s failed (%d, %u cameras)\n", kSteps[i], int(result[i]), unsigned(cameras));
            return 1;
        }
    for (size_t i = 0; i < kStepCount; ++i)
        std::printf("%.3f ", Ms(at[i], at[i + 1]));
    std::printf("\n");
    return 0;
}

// Runs the launcher with this program as its child and returns the child's step times; ends
// the bench when the child fails or does not finish in time.
std::vector<double> RunChild(const std::vector<std::string>& launcher, const std::string& library) {
    std::vector<std::string> args = launcher;
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::exit(1);
    for (const char* a : {"--", static_cast<const char*>(self), "--child", library.c_str()})
        args.emplace_back(a);
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // its own group: a stuck launcher is killed with everything it started
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kChildPatienceMs);
    for (char chunk[512];;) {
        pollfd p{out[0], POLLIN, 0};
        const int left = int(std::max<double>(0, Ms(Clock::now(), deadline)));
        if (poll(&p, 1, left) <= 0) {
            kill(-pid, SIGKILL);
            std::fprintf(stderr, "%s: no end within %d ms\n", library.c_str(), kChildPatienceMs);
            std::exit(1);
        }
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, size_t(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<double> ms;
    for (const char* at = text.c_str(); ms.size() < kStepCount;) {
        char* end = nullptr;
        const double v = std::strtod(at, &end);
        if (end == at) break;
        ms.push_back(v);
        at = end;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ms.size() != kStepCount) {
        std::fprintf(stderr, "%s: %s", library.c_str(), text.c_str());
        std::exit(1);
    }
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return TimeSteps(argv[2]);
    std::vector<char*> options{argv[0]};
    std::vector<std::pair<std::string, std::string>> libraries; // name, path
    std::vector<std::string> launcher;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const char* equals = std::strchr(argv[i], '=');
        if (argv[i][0] == '-' || equals == nullptr)
            options.push_back(argv[i]);
        else
            libraries.emplace_back(std::string(argv[i], size_t(equals - argv[i])), equals + 1);
    }
    for (++i; i < argc; ++i)
        launcher.emplace_back(argv[i]);
    if (libraries.empty() || launcher.empty()) {
        std::fprintf(stderr, "usage: %s [--runs=N] [--repetitions=N] NAME=LIBRARY... -- LAUNCHER...\n",
                     argv[0]);
        return 2;
    }
    const InterleavedOptions o = ParseInterleavedOptions(int(options.size()), options.data());

    std::map<std::string, std::vector<std::vector<double>>> steps; // per library, every pass's steps
    const auto contenders = [&] {
        std::vector<Contender> list;
        for (const auto& [name, path] : libraries) {
            std::vector<std::vector<double>>& passes = steps[name];
            list.push_back({name, nullptr, [&launcher, &passes, path = path] {
                                passes.push_back(RunChild(launcher, path));
                                return std::accumulate(passes.back().begin(), passes.back().end(), 0.0);
                            }});
        }
        return list;
    };
    RunInterleaved({{"count to first image, fresh process", contenders}}, o);

    std::printf("\n## median of each step over the timed passes, ms\n\n| library |");
    for (const char* s : kSteps)
        std::printf(" %s |", s);
    std::printf("\n|---|");
    for (size_t s = 0; s < kStepCount; ++s)
        std::printf("---|");
    std::printf("\n");
    for (const auto& [name, path] : libraries) {
        std::printf("| %s |", name.c_str());
        for (size_t s = 0; s < kStepCount; ++s) {
            std::vector<double> column;
            for (size_t pass = 1; pass < steps[name].size(); ++pass) // the first is the untimed one
                column.push_back(steps[name][pass][s]);
            std::printf(" %.0f |", Median(column));
        }
        std::printf("\n");
    }
    return 0;
}
