// The simulated zb camera's cooler, as the camera's microcontroller runs it: it takes two
// parameter sets of eleven 16-bit words (the camera's and the cooler's), runs while control
// bit 0 is clear, and reports its temperatures in a status block of ten 16-bit words
// (0.01 degC) that the host reads. The chip moves toward the camera set's first word (the
// target) while the cooler runs and back toward the housing while it is stopped, one step
// each time the host reads the status.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ieee1394/fire_bus.h"

namespace w5sim {

namespace zbcam {
inline constexpr uint64_t kStatus = 0xFFFF00FF0024ull; // 20 bytes, little-endian words
inline constexpr uint64_t kCameraSet = 0xFFFF00FF003Eull; // 22 bytes
inline constexpr uint64_t kCoolerSet = 0xFFFF00FF803Eull; // 22 bytes
inline constexpr int kWords = 11;
inline constexpr int16_t kStep = 50;     // 0.5 degC a status read while cooling
inline constexpr int16_t kWarmStep = 20; // 0.2 degC a status read while stopped
} // namespace zbcam

class ZbCamera {
  public:
    using Set = std::array<int16_t, zbcam::kWords>;

    ZbCamera();
    // The register model to attach to the camera's port; it shares this camera's state.
    FireRegisterModel model() const;

    // What the camera holds now.
    Set cameraSet() const;
    Set coolerSet() const;
    unsigned setsReceived() const; // camera and cooler sets taken
    bool running() const;          // control bit 0 clear and a camera set taken
    int16_t word(int i) const;     // of the status block
    void setWord(int i, int16_t value); // a sensor's reading (0.01 degC)

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace w5sim
