// The zb family: cooled CCD cameras that run their own cooler. The library sends the
// cooler its two parameter sets while cooling is on, reads the camera's cooler status back
// and reports its temperatures with the host's offsets; the zb extensions reach the
// parameters, the temperatures and a few AFE words. zj inherits all of it.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// Slot Cooler: one step (the camera status thread polls it). The status block read's error,
// else the first error of the parameter writes, else 0.
[[nodiscard]] int32_t zb_Cooler(DeviceHandle* h, _CAMERA* cam);
// Slot GetTemperatureEx: the housing and chip temperatures of the status block last read,
// in degC; 0, 11 for a null pointer, 20 without a context.
int32_t zb_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip);
// Slots SetExtention and GetExtention: the cooler's ids and the HS-set, output-phase and
// sync-position words; the rest as zf answers them.
[[nodiscard]] int32_t zb_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value);
[[nodiscard]] int32_t zb_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
