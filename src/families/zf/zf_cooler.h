// Peltier cooling of the zf cameras: the control step that the camera status thread polls,
// the set point, and the temperatures the cooler last estimated.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// One control step, at most once a second. 0.
int32_t zf_Cooler(DeviceHandle* h, _CAMERA* cam);
// 0; 11 when the target was raised to the minimum; 12 for a camera without cooler; 20.
int32_t zf_SetCooling(DeviceHandle* h, int32_t on, float target);
int32_t zf_GetTemperature(DeviceHandle* h, uint32_t* value);
int32_t zf_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip);
int32_t zf_CalibrateTemperature(DeviceHandle* h, float a, float b);
int32_t zf_CalibrateTemperature2P(DeviceHandle* h, float a, float b);
