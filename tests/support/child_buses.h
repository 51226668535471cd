// Programs a test starts beside its own USB test bed: they reach the bed through umockdev's
// preload, which they inherit, and get the simulated 1394 bus preloaded too, empty, as simcam
// gives it, so that they never probe the host's FireWire.
#pragma once

#include <cstdlib>
#include <string>

#include "ieee1394/fire_config.h"

namespace w5test {

// Holds the environment of the children started in its lifetime.
class ChildBuses {
  public:
    explicit ChildBuses(const char* firePreload) {
        const char* preload = std::getenv("LD_PRELOAD");
        saved_ = preload ? preload : "";
        const std::string value = saved_.empty() ? firePreload : saved_ + ":" + firePreload;
        setenv("LD_PRELOAD", value.c_str(), 1);
        unsetenv(w5sim::kFireCamerasVariable);
    }
    ~ChildBuses() { setenv("LD_PRELOAD", saved_.c_str(), 1); }
    ChildBuses(const ChildBuses&) = delete;
    ChildBuses& operator=(const ChildBuses&) = delete;

  private:
    std::string saved_;
};

} // namespace w5test
