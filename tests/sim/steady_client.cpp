// A well-behaved user of simcam's shared cameras beside hostile clients of its servers: it
// opens the cameras whose serial numbers it is given ("device_sn" texts), starts them and takes
// images from each in a thread of its own, through the exported calls only.
//   steady_client SN...
// Once every camera streams it prints "ready <PCIe socket> <1394 bus> <simcam's pid> <its pid>"
// (the names its environment gives, "-" for none); then, for each line on its standard input:
//   images   a line of two numbers per camera: the images it has taken and the images it failed
//            to take (it stops taking images of a camera at the first failure);
//   gaps     a line of two numbers per camera, in milliseconds: the longest wait for an image
//            since the last "gaps" (the wait still under way included), and its frame period (the
//            median of its last waits).
// At the end of its input it closes the cameras and ends.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "w5api/qv.h"

namespace {

using Clock = std::chrono::steady_clock;

// When a camera's images came: the longest wait since it was last asked, and the recent ones.
class Waits {
  public:
    void imageTaken() {
        std::lock_guard guard(lock_);
        const Clock::time_point now = Clock::now();
        const double wait = Milliseconds(now - last_);
        longest_ = std::max(longest_, wait);
        recent_.push_back(wait);
        if (recent_.size() > kRecent) recent_.pop_front();
        last_ = now;
    }
    // The longest wait since the last call, and the median of the recent ones.
    std::pair<double, double> take() {
        std::lock_guard guard(lock_);
        const double longest = std::max(longest_, Milliseconds(Clock::now() - last_));
        longest_ = 0;
        std::vector<double> sorted(recent_.begin(), recent_.end());
        std::sort(sorted.begin(), sorted.end());
        return {longest, sorted.empty() ? 0 : sorted[sorted.size() / 2]};
    }

  private:
    static constexpr size_t kRecent = 64;
    static double Milliseconds(Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    }
    std::mutex lock_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
    std::deque<double> recent_;
};

struct Camera {
    HANDLE handle = nullptr;
    std::atomic<unsigned> taken{0}, failed{0};
    Waits waits;
    std::thread taker;
};

const char* EnvironmentOr(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : "-";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<Camera>> cameras;
    std::atomic<bool> stopping{false};
    for (int i = 1; i < argc; ++i) {
        auto c = std::make_unique<Camera>();
        if (qvOpenDeviceBy(1, argv[i], &c->handle) != 0 || qvStartAcquisition(c->handle) != 0) {
            std::printf("cannot stream %s\n", argv[i]);
            return 1;
        }
        QV_IMG image{};
        image.size = sizeof image;
        if (qvGetImage(c->handle, 10000, &image) != 0) {
            std::printf("no image from %s\n", argv[i]);
            return 1;
        }
        cameras.push_back(std::move(c));
    }
    for (auto& c : cameras)
        c->taker = std::thread([&stopping, camera = c.get()] {
            camera->waits.imageTaken(); // its waits count from here
            // A failure is told; the camera is not asked again (a server that has gone would
            // fail every call at once).
            while (!stopping && camera->failed == 0) {
                QV_IMG image{};
                image.size = sizeof image;
                if (qvGetImage(camera->handle, 5000, &image) == 0) {
                    ++camera->taken;
                    camera->waits.imageTaken();
                } else {
                    ++camera->failed;
                }
            }
        });
    std::printf("ready %s %s %d %d\n", EnvironmentOr("W5SIM_PCIE_SOCKET"),
                EnvironmentOr("W5SIM_IEEE1394_BUS"), int(getppid()), int(getpid()));
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strcmp(line, "images\n") == 0) {
            for (auto& c : cameras)
                std::printf("%u %u ", c->taken.load(), c->failed.load());
        } else if (std::strcmp(line, "gaps\n") == 0) {
            for (auto& c : cameras) {
                const auto [longest, period] = c->waits.take();
                std::printf("%.0f %.0f ", longest, period);
            }
        } else {
            continue;
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    stopping = true;
    int status = 0;
    for (auto& c : cameras) {
        c->taker.join();
        status |= qvStopAcquisition(c->handle) | qvCloseDevice(c->handle);
    }
    return status == 0 ? 0 : 1;
}
