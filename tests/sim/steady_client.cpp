// A well-behaved user of simcam's shared cameras beside hostile clients of its servers: it
// opens the cameras whose serial numbers it is given ("device_sn" texts), starts them and takes
// images from each in a thread of its own, through the exported calls only.
//   steady_client SN...
// Once every camera streams it prints "ready <PCIe socket> <1394 bus> <simcam's pid>" (the
// names its environment gives, "-" for none); then, for each line "images" on its standard
// input, a line of two numbers per camera: the images it has taken and the images it failed to
// take (it stops taking images of a camera at the first failure). At the end of its input it
// closes the cameras and ends.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include "w5api/qv.h"

namespace {

struct Camera {
    HANDLE handle = nullptr;
    std::atomic<unsigned> taken{0}, failed{0};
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
            // A failure is told; the camera is not asked again (a server that has gone would
            // fail every call at once).
            while (!stopping && camera->failed == 0) {
                QV_IMG image{};
                image.size = sizeof image;
                ++(qvGetImage(camera->handle, 5000, &image) == 0 ? camera->taken : camera->failed);
            }
        });
    std::printf("ready %s %s %d\n", EnvironmentOr("W5SIM_PCIE_SOCKET"), EnvironmentOr("W5SIM_IEEE1394_BUS"),
                int(getppid()));
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strcmp(line, "images\n") != 0) continue;
        for (auto& c : cameras)
            std::printf("%u %u ", c->taken.load(), c->failed.load());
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
