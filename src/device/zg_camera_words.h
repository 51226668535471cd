// The USB 3.0 CMOS family's own words in the camera context (plain shared data). The mode,
// exposure, transfer and sensor words it shares with the other layers live in _CAMERA and
// SensorCameraWords.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kZgLeds = 3;

struct ZgCameraWords {
    uint32_t hardwareInitialised; // 1 after the first successful hardware initialisation
    uint32_t ledMode[kZgLeds];    // LED mode code last set, LED 1 first
};
static_assert(sizeof(ZgCameraWords) == 16);
static_assert(offsetof(ZgCameraWords, ledMode) == 4);
