// A user's program whose streaming camera has its cable pulled, and plugged in again: run
// under `simcam --control DIR` with one camera by gone_camera_test.cpp, through the exported
// qv and za calls only. It opens and starts the camera and reads an image, has simcam pull
// the cable and makes every call of a program's settings and images on the open handle
// (the "unplugged" round), has the cable plugged in again and waits until the camera is
// listed, makes the same calls again (the "replugged" round: the handle's camera is a new
// node now), then closes the handle, opens the camera again, starts it and reads an image.
// It prints one line per call, "ROUND CALL STATUS MILLISECONDS", then "recovered" or what
// failed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/simcam_control_channel.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous for a loaded machine: bounds, not waits, for a camera that is there.
constexpr DWORD kImageMs = 20000;
constexpr int kListedMs = 20000;
constexpr int kPollMs = 10;
// Exposure written to the camera, in microseconds: inside every model's range.
constexpr int32_t kExposureUs = 20000;

// Times one call and prints its line.
template <class Call> void Report(const char* round, const char* name, Call call) {
    const auto start = Clock::now();
    const int32_t status = call();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("%s %s %d %lld\n", round, name, int(status), static_cast<long long>(ms));
    std::fflush(stdout);
}

int32_t Image(HANDLE h, DWORD ms) {
    QV_IMG image{};
    image.size = sizeof image;
    return qvGetImage(h, ms, &image);
}

// The images that arrived before the cable was pulled are delivered at once; then the wait
// answers.
int32_t ImageAfterTheQueued(HANDLE h, DWORD ms) {
    constexpr int kMostQueued = 64;
    int32_t status = Image(h, ms);
    for (int i = 0; status == QV_OK && i < kMostQueued; ++i)
        status = Image(h, ms);
    return status;
}

// The calls of a program on the handle, in the order a program with settings and a live view
// meets them: the image it waits for first.
void Round(const char* round, HANDLE h, float gainDb) {
    int32_t exposure = 0;
    float gain = 0;
    Report(round, "qvGetImage", [&] { return ImageAfterTheQueued(h, kImageMs); });
    Report(round, "qvSetParamInt(exposure)", [&] { return qvSetParamInt(h, "exposure", kExposureUs); });
    Report(round, "qvSetParamFloat(gain)", [&] { return qvSetParamFloat(h, "gain", gainDb); });
    Report(round, "qvGetParamInt(exposure)", [&] { return qvGetParamInt(h, "exposure", &exposure); });
    Report(round, "qvGetParamFloat(gain)", [&] { return qvGetParamFloat(h, "gain", &gain); });
    Report(round, "qvStopAcquisition", [&] { return qvStopAcquisition(h); });
    Report(round, "qvStartAcquisition", [&] { return qvStartAcquisition(h); });
    Report(round, "zaSetExposure", [&] { return zaSetExposure(h, kExposureUs); });
    Report(round, "zaSetGainAsync", [&] { return zaSetGainAsync(h, gainDb); });
    Report(round, "zaStartAcquisition", [&] { return zaStartAcquisition(h); });
    Report(round, "zaWaitForField", [&] { return zaWaitForField(h, kImageMs); });
    Report(round, "zaStopAcquisition", [&] { return zaStopAcquisition(h); });
}

// Opens the first camera, starts it and reads an image; "" or what failed.
std::string OpenAndStream(HANDLE* h) {
    if (int32_t status = qvOpenDevice(0, h)) return "open answers " + std::to_string(status);
    if (int32_t status = qvStartAcquisition(*h)) return "start answers " + std::to_string(status);
    if (int32_t status = Image(*h, kImageMs)) return "image answers " + std::to_string(status);
    return "";
}

bool Listed() {
    const auto end = Clock::now() + std::chrono::milliseconds(kListedMs);
    for (;;) {
        DWORD count = 0;
        if (qvGetNumberDevices(&count) == QV_OK && count == 1) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

int Fail(const std::string& what) {
    std::printf("FAULT %s\n", what.c_str());
    return 1;
}

} // namespace

int main() {
    // The bus measurement of the first open would take most of the run's time.
    (void)qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0);
    w5test::SimcamControlChannel control;
    if (!control.open()) return Fail("no control channel");
    if (!Listed()) return Fail("no camera listed");
    HANDLE h = W5_NO_DEVICE;
    if (std::string failed = OpenAndStream(&h); !failed.empty()) return Fail(failed);
    float gainDb = 0; // the camera's own, inside its range
    if (qvGetParamFloat(h, "gain", &gainDb) != QV_OK) return Fail("no gain");

    if (control.ask("unplug 0") != "ok") return Fail("unplug refused");
    Round("unplugged", h, gainDb);
    if (control.ask("replug 0") != "ok") return Fail("replug refused");
    if (!Listed()) return Fail("not listed after the replug");
    Round("replugged", h, gainDb);

    std::printf("close %d\n", int(qvCloseDevice(h)));
    if (std::string failed = OpenAndStream(&h); !failed.empty()) return Fail(failed);
    if (int32_t status = qvCloseDevice(h)) return Fail("close answers " + std::to_string(status));
    std::printf("recovered\n");
    return 0;
}
