// From a program's start to its first image, each program a fresh process: what a supervisor
// that starts a program, or restarts one that crashed, waits for. For every camera simcam
// attaches, in turn and round after round (so that every camera sees the same moments of a
// shared machine), a first process counts the cameras, opens its camera, starts it and reads one
// image, each call once; it is killed (SIGKILL) the moment it reports, and the next one is
// started at once, while the killed one still goes or is an unreaped zombie, as the process
// restart test does. That restarted process closes its camera and ends when asked (SIGTERM), so
// that the next round's first process finds the camera closed. Opens go without the bus
// measurement (a second of the link on USB), as the test's do.
// Run it under simcam, isolated (the README of bench/ gives the command line):
//   tests/isolate build/release/sim/simcam --usb20 serial=131105 -- build/release/bench/restart_bench 10
// It prints, per camera and process (first, restarted), each step's median and range in ms:
// from the fork to the first call (the program's start: exec, loading the library), the
// count, the open, the start, the first image, and the whole from the fork to the report.
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "step_process.h"
#include "w5api/qv.h"

namespace {

// Generous bounds for a loaded machine: a figure, not a check.
constexpr DWORD kImageMs = 30000;
constexpr int kReportMs = 120000;
constexpr int kReapMs = 10000;

enum Step { kLoad, kCount, kOpen, kStart, kImage, kWhole, kSteps };
const char* const kStepNames[kSteps] = {"program", "count", "open", "start", "image", "whole"};

volatile std::sig_atomic_t ended = 0;

double MsSince(steps::Clock::time_point& from) {
    const steps::Clock::time_point now = steps::Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - from).count();
    from = now;
    return ms;
}

int Fail(const char* call, QV_RETURN status) {
    std::printf("%s answers %d\n", call, int(status));
    return 1;
}

// The counted cameras' names, one a line.
int List() {
    DWORD count = 0;
    if (QV_RETURN status = qvGetNumberDevices(&count)) return Fail("count", status);
    for (DWORD i = 0; i < count; ++i) {
        char name[256] = "?";
        (void)qvGetDeviceInfoString(i, "device_name", name, sizeof name);
        std::printf("%s\n", name);
    }
    return 0;
}

// Reports "ok COUNT OPEN START IMAGE" (ms each) once the first image came, then reads images
// until killed or asked to end.
int Camera(DWORD index) {
    std::signal(SIGTERM, [](int) { ended = 1; });
    (void)qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0);
    double ms[kSteps] = {};
    steps::Clock::time_point t = steps::Clock::now();
    DWORD count = 0;
    HANDLE h = nullptr;
    QV_IMG image{};
    image.size = sizeof image;
    if (QV_RETURN status = qvGetNumberDevices(&count)) return Fail("count", status);
    ms[kCount] = MsSince(t);
    if (QV_RETURN status = qvOpenDevice(index, &h)) return Fail("open", status);
    ms[kOpen] = MsSince(t);
    if (QV_RETURN status = qvStartAcquisition(h)) return Fail("start", status);
    ms[kStart] = MsSince(t);
    if (QV_RETURN status = qvGetImage(h, kImageMs, &image)) return Fail("image", status);
    ms[kImage] = MsSince(t);
    std::printf("ok %.1f %.1f %.1f %.1f\n", ms[kCount], ms[kOpen], ms[kStart], ms[kImage]);
    std::fflush(stdout);
    while (!ended)
        (void)qvGetImage(h, 200, &image);
    (void)qvStopAcquisition(h);
    return qvCloseDevice(h) == QV_OK ? 0 : 1;
}

using Runs = std::array<std::vector<double>, kSteps>;

// Starts the process of camera `index`; reads its report into `runs`, or prints what it said.
steps::Step Run(size_t index, const std::string& name, const char* kind, Runs& runs) {
    steps::Step p = steps::Start({"camera", std::to_string(index)});
    const std::string report = steps::Line(p, kReportMs);
    const double whole = double(steps::Age(p));
    std::istringstream in(report);
    std::string ok;
    double ms[kSteps] = {};
    in >> ok >> ms[kCount] >> ms[kOpen] >> ms[kStart] >> ms[kImage];
    if (ok != "ok" || !in) {
        std::printf("%s, %s process: \"%s\" after %.0f ms\n", name.c_str(), kind, report.c_str(), whole);
        return p;
    }
    ms[kWhole] = whole;
    ms[kLoad] = whole - ms[kCount] - ms[kOpen] - ms[kStart] - ms[kImage];
    for (int s = 0; s < kSteps; ++s)
        runs[s].push_back(ms[s]);
    return p;
}

void Print(const std::string& name, const char* kind, Runs& runs) {
    std::printf("%-14s %-10s %4zu", name.c_str(), kind, runs[kWhole].size());
    for (std::vector<double>& v : runs) {
        if (v.empty()) {
            std::printf("  %17s", "-");
            continue;
        }
        std::sort(v.begin(), v.end());
        std::printf("  %5.0f (%4.0f-%4.0f)", v[v.size() / 2], v.front(), v.back());
    }
    std::printf("\n");
}

int Rounds(int rounds) {
    steps::Step lister = steps::Start({"list"});
    std::vector<std::string> names;
    for (std::string name; !(name = steps::Line(lister, kReportMs)).empty();)
        names.push_back(name);
    steps::Reap(lister, kReapMs);
    if (names.empty()) {
        std::printf("no camera\n");
        return 1;
    }
    std::vector<Runs> first(names.size()), restarted(names.size());
    for (int round = 0; round < rounds; ++round)
        for (size_t i = 0; i < names.size(); ++i) {
            steps::Step killed = Run(i, names[i], "first", first[i]);
            steps::Kill(killed);
            steps::Step next = Run(i, names[i], "restarted", restarted[i]);
            steps::Reap(killed, kReapMs);
            if (next.pid > 0) kill(next.pid, SIGTERM);
            steps::Reap(next, kReapMs);
        }
    std::printf("%-14s %-10s %4s", "camera", "process", "runs");
    for (const char* step : kStepNames)
        std::printf("  %-17s", step);
    std::printf("\n");
    for (size_t i = 0; i < names.size(); ++i) {
        Print(names[i], "first", first[i]);
        Print(names[i], "restarted", restarted[i]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "10";
    if (mode == "list") return List();
    if (mode == "camera" && argc > 2) return Camera(DWORD(std::atoi(argv[2])));
    return Rounds(std::max(1, std::atoi(mode.c_str())));
}
