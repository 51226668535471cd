// Mode changes of the ze cameras: each request fills the next mode-ring entry from the mode
// record and the request and hands it to the sensor driver at once, under the camera's
// set-mode mutex.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// 10 when the set-mode mutex cannot be had within 5 s; else the sensor driver's result, or 0
// for a mode index beyond the profile's modes (nothing changes then).
[[nodiscard]] int32_t ze_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE* descriptor,
                                 uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// The same for a new exposure with the current mode, window and size, as a direct update.
[[nodiscard]] int32_t ze_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t exposure);
// Takes the packets per transfer (5..1024; other values are ignored). 0; 10 as above.
[[nodiscard]] int32_t ze_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request);
