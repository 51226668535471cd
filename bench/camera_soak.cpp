// Streams the first camera the library finds through qvGetImage for a long time while busy
// loops keep every core loaded, and watches for a stream that stops: every 10 s it prints the
// images and time-outs of the interval, the process's threads, descriptors and resident
// memory; at the end the longest stretch without an image, and whether the stream still
// delivers. Exits with 1 when it does not (no image in the last 30 s), or when threads or
// descriptors grew after the first minute.
// Run it under simcam, isolated (bench/README.md gives the command line):
//   tests/isolate build/release/sim/simcam --usb30 serial=262209 -- build/release/bench/camera_soak 600
// A second argument sets the number of busy loops (default: one per core; they run in a
// child process, so that the counts here are the library's alone), a third the image format
// (a QV_DATA_FORMAT number; default 3, RGB32).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "w5api/qv.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t Entries(const char* folder) {
    std::error_code error;
    auto it = std::filesystem::directory_iterator(folder, error);
    return error ? 0 : size_t(std::distance(it, std::filesystem::directory_iterator()));
}

// Resident memory in MB.
double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// A child process that spins `loops` threads until it is killed.
pid_t StartBusyLoops(unsigned loops) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < loops; ++i)
        spinners.emplace_back([] {
            volatile uint64_t n = 0;
            for (;;) n = n + 1;
        });
    for (std::thread& t : spinners) t.join();
    _exit(0);
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
    const unsigned loops = argc > 2 ? unsigned(std::atoi(argv[2])) : std::thread::hardware_concurrency();
    const int32_t format = argc > 3 ? std::atoi(argv[3]) : QV_RGB32;
    DWORD count = 0;
    HANDLE h = nullptr;
    if (qvGetNumberDevices(&count) != QV_OK || count == 0 || qvOpenDevice(0, &h) != QV_OK) {
        std::printf("no camera\n");
        return 1;
    }
    if (qvSetParamInt(h, "imgdataformat", format) != QV_OK) std::printf("format %d not set\n", int(format));
    if (QV_RETURN r = qvStartAcquisition(h)) {
        std::printf("start failed (%d)\n", int(r));
        return 1;
    }
    const pid_t busy = StartBusyLoops(loops);
    std::printf("%u busy loops, %.0f s\n", loops, seconds);
    std::printf("     s  images  time-outs  errors  last status  threads  descriptors  resident MB\n");

    const auto begin = Clock::now(), end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto lastImage = begin, nextReport = begin + std::chrono::seconds(10);
    double longestGap = 0;
    uint64_t images = 0, timeouts = 0, errors = 0, total = 0;
    int lastStatus = 0;
    size_t baseThreads = 0, baseDescriptors = 0, maxThreads = 0, maxDescriptors = 0;
    QV_IMG image{};
    image.size = sizeof image;
    while (Clock::now() < end) {
        const QV_RETURN r = qvGetImage(h, 2000, &image);
        const auto now = Clock::now();
        lastStatus = r;
        if (r == QV_OK) {
            longestGap = std::max(longestGap, Seconds(lastImage, now));
            lastImage = now;
            ++images;
            ++total;
        } else if (r == QV_TIMEOUT) {
            ++timeouts;
        } else {
            ++errors;
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no busy loop of our own
        }
        if (now < nextReport) continue;
        const double at = Seconds(begin, now);
        const size_t threads = Entries("/proc/self/task"), descriptors = Entries("/proc/self/fd");
        if (at >= 60 && baseThreads == 0) {
            baseThreads = threads;
            baseDescriptors = descriptors;
        }
        maxThreads = std::max(maxThreads, threads);
        maxDescriptors = std::max(maxDescriptors, descriptors);
        std::printf("%6.0f  %6llu  %9llu  %6llu  %11d  %7zu  %11zu  %11.1f\n", at, (unsigned long long)images,
                    (unsigned long long)timeouts, (unsigned long long)errors, lastStatus, threads, descriptors,
                    ResidentMb());
        std::fflush(stdout);
        images = timeouts = errors = 0;
        nextReport += std::chrono::seconds(10);
    }
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    const double silent = Seconds(lastImage, Clock::now());
    longestGap = std::max(longestGap, silent);
    (void)qvStopAcquisition(h);
    (void)qvCloseDevice(h);
    const bool stopped = silent > 30;
    const bool grew = baseThreads != 0 && (maxThreads > baseThreads || maxDescriptors > baseDescriptors);
    std::printf("%llu images; longest stretch without one %.1f s; %s; threads %zu to %zu, descriptors %zu to %zu "
                "after the first minute\n",
                (unsigned long long)total, longestGap, stopped ? "STOPPED" : "still streaming at the end", baseThreads,
                maxThreads, baseDescriptors, maxDescriptors);
    return stopped || grew ? 1 : 0;
}
