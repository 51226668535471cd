// The simulated 1394 bus as a preloaded library: its cameras come from the environment
// (fire_config.h), set up as from the factory (fire_factory.h) before the program's own code runs.
#include <cstdio>
#include <cstdlib>

#include "ieee1394/fire_config.h"
#include "ieee1394/fire_factory.h"

namespace {

__attribute__((constructor)) void attachCameras() {
    const char* text = std::getenv(w5sim::kFireCamerasVariable);
    if (text == nullptr) return;
    std::vector<w5sim::FireCameraConfig> cameras;
    std::string bad;
    if (!w5sim::ParseFireCameras(text, cameras, &bad)) {
        std::fprintf(stderr, "w5_firesim: bad camera setting \"%s\"\n", bad.c_str());
        std::exit(2);
    }
    for (const w5sim::FireCameraConfig& c : cameras) w5sim::AttachFactoryCamera(c);
}

} // namespace
