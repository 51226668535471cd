// A user's program whose camera goes through a fault of simcam's control channel while it
// streams (the cable pulled and plugged in again, a stalled stream, an overflow, a failed
// request), and the programs after it; run under `simcam --control DIR` with one camera by the
// fault trials test, through the exported za or qv calls only.
//   fault_trials_user trials za|qv FAULT N SEED
//                                      N trials of the fault (unplug, stall, overflow or fail),
//                                      each in a process of its own, then a last check
//   fault_trials_user trial za|qv FAULT K
//                                      counts, opens and starts the camera and reads an image
//                                      (prints "streaming" or what failed), has the fault
//                                      injected (K: the transfers before a stall or an
//                                      overflow, the request that fails), lets it hit, closes
//                                      the camera, opens and starts it again and reads an image
//                                      (prints "recovered" or what failed) and closes it
//   fault_trials_user trial za|qv stall K exit
//                                      the same, then opens and starts the camera once more,
//                                      has it stall and ends at once without a close (prints
//                                      "ended halted"), as a program that crashes
//   fault_trials_user trial za|qv none 0
//                                      the first half only: the last check of the trials
// So after each fault the camera must stream again in the same process, after a close and an
// open, and in the next process, also after a program that ended while its stream was halted
// (the last stall trial's). The trials print one line per trial and "ok" at the end; the
// first check that fails prints "FAULT" after what it saw and ends the program with 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "step_process.h"
#include "support/simcam_control_channel.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

// An image of a streaming camera; generous for a loaded machine (a bound, not a wait).
constexpr DWORD kImageMs = 10000;
// What a process's whole trial may take: two opens and a fault, on a loaded machine.
constexpr int kStepMs = 60000;
// A fault armed on the camera hits within this (the stream's next transfers, or the next
// requests the program makes).
constexpr int kFaultMs = 10000;
// After a pull of the cable the stream is left this long to notice.
constexpr DWORD kUnpluggedImageMs = 100;
// A camera plugged in again is listed within this.
constexpr int kReplugMs = 10000;
constexpr int kPollMs = 2;
// Exposures the settings go through while a request is to fail, in microseconds.
constexpr int32_t kExposuresUs[] = {5000, 8000, 12000};

using Clock = std::chrono::steady_clock;

using Control = w5test::SimcamControlChannel;

// The first camera through one of the two interfaces, as a user's program drives it.
class Camera {
  public:
    explicit Camera(bool za) : za_(za) {}

    // Counts exactly one camera and opens it ready to stream; "" or what failed.
    std::string CountAndOpen() {
        DWORD count = 0;
        const int32_t status = za_ ? zaGetNumberDevices(nullptr, &count) : qvGetNumberDevices(&count);
        if (status != 0 || count != 1)
            return "count answers " + std::to_string(status) + " with " + std::to_string(count) + " cameras";
        return Open();
    }

    // Opens the camera the last count listed first, ready to stream; "" or what failed.
    std::string Open() {
        const int32_t status = za_ ? OpenZa() : qvOpenDevice(0, &h_);
        if (status == 0) return "";
        (void)Close(); // a low-level handle opened before the set-up failed
        return "open answers " + std::to_string(status);
    }

    // Starts the camera and reads one image; "" or what failed.
    std::string Stream() {
        const int32_t started = za_ ? zaStartAcquisition(h_) : qvStartAcquisition(h_);
        if (started != 0) return "start answers " + std::to_string(started);
        const int32_t image = Image(kImageMs);
        return image == 0 ? "" : "image answers " + std::to_string(image);
    }

    // One image (za: one field) within `ms`; the status.
    int32_t Image(DWORD ms) {
        if (!za_) {
            QV_IMG image{};
            image.size = sizeof image;
            return qvGetImage(h_, ms, &image);
        }
        FLD* field = nullptr;
        const int32_t waited = zaWaitForField(h_, ms);
        return waited != ZA_OK ? waited : zaAcquireField(h_, &field);
    }

    // A setting the camera is sent.
    int32_t SetExposure(int32_t us) {
        return za_ ? zaSetExposure(h_, DWORD(us)) : qvSetParamInt(h_, "exposure", us);
    }

    // Closes the camera (a camera that went through a fault may answer otherwise than 0).
    int32_t Close() {
        if (h_ == W5_NO_DEVICE) return 0;
        const int32_t status = za_ ? zaUninitialize(h_) : qvCloseDevice(h_);
        h_ = W5_NO_DEVICE;
        return status;
    }

  private:
    // What the high-level open does for a program of the low-level calls: the hardware set up
    // and the first mode set, here at the first of the exposures.
    int32_t OpenZa() {
        DWORD id = 0;
        int32_t status = zaGetDevice(0, &id);
        if (status == ZA_OK) status = zaInitialize(nullptr, id, &h_);
        if (status != ZA_OK) return status;
        if ((status = zaInitializeHardware(h_)) != ZA_OK) return status;
        if ((status = zaSetMode(h_, DWORD(kExposuresUs[0]), 0, 0, 0, 0, 0)) != ZA_OK) return status;
        const auto end = Clock::now() + std::chrono::milliseconds(kImageMs);
        while (zaIsSetModeComplete(h_) != 1) {
            if (Clock::now() > end) return ZA_ERR_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        return ZA_OK;
    }

    bool za_;
    HANDLE h_ = W5_NO_DEVICE;
};

// Polls until the armed fault has hit; meanwhile `work` makes the camera take transfers or
// requests. False when it has not within kFaultMs.
template <class Work> bool UntilHit(const Control& control, Work work) {
    const auto end = Clock::now() + std::chrono::milliseconds(kFaultMs);
    while (control.ask("pending 0") != "ok") {
        if (Clock::now() > end) return false;
        work();
    }
    return true;
}

// Has the fault injected while the camera streams and lets it hit; "" or what went wrong.
std::string Inject(Camera& camera, const std::string& fault, unsigned k) {
    Control control;
    const auto ask = [&](const std::string& line) { return control.ask(line).rfind("ok", 0) == 0; };
    if (fault == "unplug") {
        if (!ask("unplug 0")) return "unplug refused";
        (void)camera.Image(kUnpluggedImageMs);
        return ask("replug 0") ? "" : "replug refused";
    }
    if (fault == "fail") {
        if (!ask("fail 0 " + std::to_string(k))) return "fail refused";
        size_t next = 0;
        const bool hit = UntilHit(
            control, [&] { (void)camera.SetExposure(kExposuresUs[next++ % std::size(kExposuresUs)]); });
        return hit ? "" : "the request never failed";
    }
    if (!ask(fault + " 0 " + std::to_string(k))) return fault + " refused";
    // The stream's next transfers: read images, none of which need come.
    const bool hit = UntilHit(control, [&] { (void)camera.Image(kPollMs); });
    return hit ? "" : "the " + fault + " never came";
}

// Waits until the count shows the camera again (a camera plugged in again re-enumerates).
void UntilListed(bool za) {
    const auto end = Clock::now() + std::chrono::milliseconds(kReplugMs);
    for (DWORD count = 0; count != 1 && Clock::now() < end;) {
        if ((za ? zaGetNumberDevices(nullptr, &count) : qvGetNumberDevices(&count)) != 0) count = 0;
        if (count != 1) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void Report(const std::string& failure, const char* success) {
    std::printf("%s\n", failure.empty() ? success : failure.c_str());
    std::fflush(stdout);
}

int Trial(bool za, const std::string& fault, unsigned k, bool exitHalted) {
    // The bus measurement would take most of each trial's time.
    (void)qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0);
    Camera camera(za);
    std::string failure = camera.CountAndOpen();
    if (failure.empty()) failure = camera.Stream();
    Report(failure, "streaming");
    if (!failure.empty() || fault == "none") return failure.empty() && camera.Close() == 0 ? 0 : 1;

    failure = Inject(camera, fault, k);
    (void)camera.Close();
    // A camera plugged in again has a new address: the count lists it anew.
    if (fault == "unplug") UntilListed(za);
    if (failure.empty()) failure = camera.Open();
    if (failure.empty()) failure = camera.Stream();
    Report(failure, "recovered");
    const int32_t closed = camera.Close();
    if (!failure.empty() || closed != 0) return 1;
    if (!exitHalted) return 0;

    failure = camera.Open();
    if (failure.empty()) failure = camera.Stream();
    if (failure.empty()) failure = Inject(camera, fault, k);
    if (!failure.empty()) {
        Report(failure, "");
        return 1;
    }
    Report("", "ended halted");
    std::_Exit(0); // no close, no stop: only the descriptors close, as when a program crashes
}

int Trials(const std::string& api, const std::string& fault, int trials, unsigned seed) {
    std::mt19937 random(seed);
    for (int trial = 0; trial <= trials; ++trial) {
        // Stalls and overflows after 0 to 2 more transfers, the first to third request failing.
        const unsigned k = fault == "fail" ? 1 + random() % 3 : random() % 3;
        const std::string kind = trial < trials ? fault : "none";
        // The last stall trial's program ends while the stream is halted: the next one's start
        // must clear the halt.
        const bool exitHalted = kind == "stall" && trial == trials - 1;
        std::vector<std::string> args = {"trial", api, kind, std::to_string(k)};
        if (exitHalted) args.push_back("exit");
        steps::Step step = steps::Start(args);
        std::string seen = steps::Line(step, kStepMs);
        if (seen == "streaming" && kind != "none") seen += ", " + steps::Line(step, kStepMs);
        if (seen == "streaming, recovered" && exitHalted) seen += ", " + steps::Line(step, kStepMs);
        const long long ms = steps::Age(step);
        const int status = steps::Reap(step, kStepMs);
        std::printf("trial %d (%s %u): %s after %lld ms\n", trial, kind.c_str(), k, seen.c_str(), ms);
        const std::string expected = kind == "none" ? "streaming"
                                     : exitHalted   ? "streaming, recovered, ended halted"
                                                    : "streaming, recovered";
        if (seen != expected || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("FAULT\n");
            return 1;
        }
        std::fflush(stdout);
    }
    std::printf("ok\n");
    return 0;
}

bool KnownApi(const char* api) {
    return std::strcmp(api, "za") == 0 || std::strcmp(api, "qv") == 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "trials" && argc > 5 && KnownApi(argv[2]))
        return Trials(argv[2], argv[3], std::atoi(argv[4]), unsigned(std::atoi(argv[5])));
    if (mode == "trial" && argc > 4 && KnownApi(argv[2]))
        return Trial(std::strcmp(argv[2], "za") == 0, argv[3], unsigned(std::atoi(argv[4])),
                     argc > 5 && std::strcmp(argv[5], "exit") == 0);
    std::fprintf(stderr,
                 "usage: fault_trials_user trials za|qv FAULT N SEED | trial za|qv FAULT|none K [exit]\n");
    return 2;
}
