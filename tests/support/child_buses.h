// Programs a test starts beside its own USB test bed: they reach the bed through umockdev's
// preload, which they inherit, and get the simulated 1394 bus's client preloaded too, as simcam
// gives it: reaching the bus that this process serves, or a bus without ports, so that they
// never probe the host's FireWire.
#pragma once

#include <cstdlib>
#include <string>

#include "ieee1394/fire_remote.h"

namespace w5test {

// Holds the environment of the children started in its lifetime.
class ChildBuses {
  public:
    // `fireBus`: the name of a bus this process serves (FireBusServer), or none.
    explicit ChildBuses(const char* firePreload, const std::string& fireBus = "") {
        const char* preload = std::getenv("LD_PRELOAD");
        saved_ = preload ? preload : "";
        const std::string value = saved_.empty() ? firePreload : saved_ + ":" + firePreload;
        setenv("LD_PRELOAD", value.c_str(), 1);
        if (fireBus.empty())
            unsetenv(w5sim::kFireBusVariable);
        else
            setenv(w5sim::kFireBusVariable, fireBus.c_str(), 1);
    }
    ~ChildBuses() {
        setenv("LD_PRELOAD", saved_.c_str(), 1);
        unsetenv(w5sim::kFireBusVariable);
    }
    ChildBuses(const ChildBuses&) = delete;
    ChildBuses& operator=(const ChildBuses&) = delete;

  private:
    std::string saved_;
};

} // namespace w5test
