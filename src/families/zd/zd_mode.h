// Mode changes of the zd cameras, applied asynchronously: a request queues a mode state on
// the pending list under the set-mode mutex, and the loader, polled by the camera status
// thread, puts the next state into the mode ring and hands it to the sensor driver. Mode
// sequences step with a software trigger between their modes.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// 0 (also for a mode index beyond the modes: nothing changes); 11 for an odd offset or size,
// a width that is not a multiple of 4 or a window beyond the mode; 10 when the set-mode mutex
// cannot be had within 5 s; 15 without memory for the state.
[[nodiscard]] int32_t zd_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE* descriptor,
                                 uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// A new exposure with the current mode, window and size, as a direct update.
[[nodiscard]] int32_t zd_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t exposure);
// A request with the sequence words of the record: next flag, sequence word, repeat count,
// replace-pending flag and, from version 3, the camera-stepped sequence flag; it goes behind
// the pending ones.
[[nodiscard]] int32_t zd_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request);
// The loader: 0; 10 when the set-mode mutex is not free within 5 ms; 2 when the camera's busy
// state cannot be read.
[[nodiscard]] int32_t zd_LoadTG(DeviceHandle* h, _CAMERA* cam);
