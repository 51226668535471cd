// Streams every camera the library finds at once, one reading thread per camera, through
// qvGetImage (in RGB32 unless asked otherwise) for a given time, and reports per camera:
// frames/s against the rate the camera reports ("framerate", the nominal rate of its settings),
// the rate it sent at (its frame numbers from the first image to the last), frames missing by
// frame number (and of them those in the stream's first 0.4 s), the time to the first image and
// its number, time-outs, the CPU per frame of its reading thread (qvGetImage: the frame assembly
// and conversion) and the simulator's CPU for it (under simcam, the thread that paces and sends
// the camera's stream, named after its bus and serial number); for the whole process the CPU
// per frame (the readers, the acquisition workers, the USB event thread), and the CPU of the
// parent process (the simulator). Opening, starting and stopping are timed too.
// Run it under simcam, isolated (the README of bench/ gives the command lines):
//   tests/isolate build/release/sim/simcam --usb30 serial=262209 -- build/release/bench/camera_stream_bench 30
// A second argument sets every camera's exposure in microseconds, and so its rate (0: the
// camera's own); a third of 0 opens without the bus measurement (auto_bandwidth_calculation 0);
// a fourth sets the fields the library queues for a reader ("buffers_queue_size"; 0: the
// camera's own); a fifth the image format ("imgdataformat": 3 RGB32, the default; 0 MONO8).
// Each camera's reader starts with its stream and reads until a common end, so no camera's
// fields wait for the opens of the others; its rates count from its start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "w5api/qv.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Camera {
    HANDLE handle = nullptr;
    float nominal = 0;
    double openSeconds = 0, startSeconds = 0;
    Clock::time_point streaming; // when its start returned
    std::atomic<uint64_t> frames{0}; // read by the main thread at the common start
    uint64_t framesBefore = 0;       // of them, before the last camera started
    uint64_t missing = 0, gaps = 0, timeouts = 0, errors = 0;
    uint64_t earlyMissing = 0; // of them, between images read in the stream's first 0.4 s
    double firstImageMs = 0;   // from the start's return to the first image
    double readerCpu = 0; // CPU seconds of the reading thread
    int32_t serial = 0;
    double simulatorCpu = -1; // of its thread in the simulator, while all stream; -1: none found
    bool first = true;
    uint32_t firstNumber = 0, last = 0;
};

// The start of a stream, where fresh buffers would cost page faults.
constexpr double kEarlySeconds = 0.4;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// CPU seconds (user + system) of this process's threads.
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// CPU seconds of a process, or of one of its threads, from /proc (utime + stime, in clock
// ticks): fields 14 and 15, counted after the name in parentheses.
double CpuOf(pid_t pid, pid_t thread = 0) {
    std::ifstream stat("/proc/" + std::to_string(pid) + (thread ? "/task/" + std::to_string(thread) : "") +
                       "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(std::min(text.rfind(')') + 1, text.size())));
    std::string skip;
    for (int i = 3; i <= 13; ++i)
        fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of a process by its name (/proc/PID/task/TID/comm and stat).
std::vector<std::pair<std::string, double>> ThreadCpus(pid_t pid) {
    std::vector<std::pair<std::string, double>> threads;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        const pid_t tid = pid_t(std::atoi(entry.path().filename().c_str()));
        threads.emplace_back(name, CpuOf(pid, tid));
    }
    return threads;
}

double CpuByName(const std::vector<std::pair<std::string, double>>& threads, const std::string& name) {
    for (const auto& [n, cpu] : threads)
        if (n == name) return cpu;
    return -1;
}

// CPU seconds of the calling thread.
double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void Read(Camera& c, const std::atomic<bool>& stop) {
    const double cpu0 = ThreadCpu();
    QV_IMG image{};
    image.size = sizeof image;
    while (!stop) {
        const QV_RETURN r = qvGetImage(c.handle, 2000, &image);
        if (r == QV_TIMEOUT) {
            ++c.timeouts;
            continue;
        }
        if (r != QV_OK) {
            ++c.errors;
            continue;
        }
        ++c.frames;
        const double since = Seconds(c.streaming);
        if (c.first) {
            c.firstNumber = image.nframe;
            c.firstImageMs = 1e3 * since;
        }
        if (!c.first && image.nframe != c.last + 1) {
            ++c.gaps;
            c.missing += image.nframe - c.last - 1;
            if (since < kEarlySeconds) c.earlyMissing += image.nframe - c.last - 1;
        }
        c.first = false;
        c.last = image.nframe;
    }
    c.readerCpu = ThreadCpu() - cpu0;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int32_t exposureUs = argc > 2 ? std::atoi(argv[2]) : 0; // 0: the camera's own after the open
    const int32_t busTest = argc > 3 ? std::atoi(argv[3]) : 1;
    const int32_t queueFields = argc > 4 ? std::atoi(argv[4]) : 0;
    const int32_t format = argc > 5 ? std::atoi(argv[5]) : QV_RGB32;
    if (qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", busTest ? 1 : 0) != QV_OK)
        std::printf("auto_bandwidth_calculation not set\n");
    DWORD count = 0;
    if (qvGetNumberDevices(&count) != QV_OK || count == 0) {
        std::printf("no camera\n");
        return 1;
    }
    // Each camera starts right after its open, so that every later open runs while the
    // cameras before it stream; its reader starts with it. The streaming ends together, a
    // given time after the last start.
    std::vector<Camera> cameras(count);
    std::vector<std::thread> readers;
    std::atomic<bool> stop{false};
    for (DWORD i = 0; i < count; ++i) {
        Camera& c = cameras[i];
        auto t = Clock::now();
        if (QV_RETURN r = qvOpenDevice(i, &c.handle)) {
            std::printf("camera %u: open failed (%d)\n", unsigned(i), int(r));
            stop = true; // the cameras before it stream and are read: end that first
            for (std::thread& reader : readers)
                reader.join();
            return 1;
        }
        if (qvSetParamInt(c.handle, "imgdataformat", format) != QV_OK)
            std::printf("camera %u: imgdataformat %d not set\n", unsigned(i), int(format));
        if (exposureUs > 0) (void)qvSetParamInt(c.handle, "exposure", exposureUs);
        if (queueFields > 0 && qvSetParamInt(c.handle, "buffers_queue_size", queueFields) != QV_OK)
            std::printf("camera %u: buffers_queue_size %d not set\n", unsigned(i), int(queueFields));
        c.openSeconds = Seconds(t);
        t = Clock::now();
        if (QV_RETURN r = qvStartAcquisition(c.handle)) std::printf("camera %u: start failed (%d)\n", unsigned(i), int(r));
        c.streaming = Clock::now();
        c.startSeconds = Seconds(t);
        (void)qvGetParamFloat(c.handle, "framerate", &c.nominal);
        (void)qvGetParamInt(c.handle, "device_sn", &c.serial);
        readers.emplace_back(Read, std::ref(c), std::cref(stop));
    }
    const double cpu0 = ProcessCpu(), sim0 = CpuOf(getppid());
    const auto simThreads0 = ThreadCpus(getppid());
    const auto begin = Clock::now();
    for (Camera& c : cameras)
        c.framesBefore = c.frames;
    std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    stop = true;
    const auto end = Clock::now();
    for (std::thread& r : readers)
        r.join();
    const double elapsed = Seconds(begin), cpu = ProcessCpu() - cpu0, sim = CpuOf(getppid()) - sim0;
    const auto simThreads = ThreadCpus(getppid());
    for (Camera& c : cameras) {
        char name[16];
        std::snprintf(name, sizeof name, "usb3 %u", unsigned(c.serial));
        const double before = CpuByName(simThreads0, name), after = CpuByName(simThreads, name);
        if (before >= 0 && after >= 0) c.simulatorCpu = after - before;
    }

    auto t = Clock::now();
    for (Camera& c : cameras)
        (void)qvStopAcquisition(c.handle);
    for (Camera& c : cameras)
        (void)qvCloseDevice(c.handle);
    const double stopSeconds = Seconds(t);

    uint64_t total = 0;
    std::printf("%u camera(s), %.1f s with all streaming; stop and close of all %.2f s\n", unsigned(count), elapsed,
                stopSeconds);
    std::printf(
        "camera  open s  start s  nominal/s  sent/s  frames/s  of nominal  missing  gaps  time-outs  errors  "
        "reader CPU/frame  first image ms  its number  missing in 0.4 s  simulator thread\n");
    for (size_t i = 0; i < cameras.size(); ++i) {
        const Camera& c = cameras[i];
        total += c.frames - c.framesBefore; // the program's CPU is measured while all stream
        const double streamed = std::chrono::duration<double>(end - c.streaming).count();
        const double rate = double(c.frames) / streamed;
        const double sent = c.frames ? double(c.last - c.firstNumber + 1) / streamed : 0.0;
        char simulator[32] = "-";
        if (c.simulatorCpu >= 0)
            std::snprintf(simulator, sizeof simulator, "%.0f %%", 100 * c.simulatorCpu / elapsed);
        std::printf("%6zu  %6.2f  %7.2f  %9.2f  %6.2f  %8.2f  %9.0f%%  %7llu  %4llu  %9llu  %6llu  %13.2f ms "
                    " %14.1f  %10u  %16llu  %16s\n",
                    i, c.openSeconds, c.startSeconds, double(c.nominal), sent, rate,
                    c.nominal > 0 ? 100 * rate / double(c.nominal) : 0.0, (unsigned long long)c.missing,
                    (unsigned long long)c.gaps, (unsigned long long)c.timeouts, (unsigned long long)c.errors,
                    c.frames ? 1e3 * c.readerCpu / double(c.frames) : 0.0, c.firstImageMs,
                    unsigned(c.firstNumber), (unsigned long long)c.earlyMissing, simulator);
    }
    std::printf("library CPU per frame %.2f ms (%.0f %% of a core); simulator %.0f %% of a core\n",
                total ? 1e3 * cpu / double(total) : 0.0, 100 * cpu / elapsed, 100 * sim / elapsed);
    return 0;
}
