// The zg family's initialisation, mode changes and live settings. The family programs no
// timing itself: modes, exposure, gain and window go to the sensor operations that the USB
// 3.0 sensor layer filled at open. Slot functions, called through the family table.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// Slot InitHardware: the full start-up once per context, later only the data-bits default.
// 0; 2 / 3 register access; 21 unknown FPGA; 55 device left busy on old firmware (reset);
// 12 for the virtual camera, which has no hardware to start; EnableSensor's failure.
[[nodiscard]] int32_t zg_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText);

// Slot SetMode: the sensor layer's mode change under the set-mode mutex (10 when it is not
// obtained within 5 seconds, 12 without the sensor operation). The descriptor is not read.
[[nodiscard]] int32_t zg_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs, uint32_t mode,
                                 ZAMODE* descriptor, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Slot SetModeEx: takes only the packets per transfer buffer (64..1024, else 11), used from
// the next start of streaming; 11 for a record too short to hold it.
[[nodiscard]] int32_t zg_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request);
// Slot IsSetModeComplete: a mode change is complete when SetMode returns; 1.
[[nodiscard]] int32_t zg_IsSetModeComplete(DeviceHandle* h, _CAMERA* cam);

// The single-value setters: the sensor operation of that value under the set-mode mutex, or
// the mode in force again with the new value.
[[nodiscard]] int32_t zg_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs);
[[nodiscard]] int32_t zg_SetOffsetX(DeviceHandle* h, _CAMERA* cam, uint32_t value);
[[nodiscard]] int32_t zg_SetOffsetY(DeviceHandle* h, _CAMERA* cam, uint32_t value);
[[nodiscard]] int32_t zg_SetWidth(DeviceHandle* h, _CAMERA* cam, uint32_t value);
[[nodiscard]] int32_t zg_SetHeight(DeviceHandle* h, _CAMERA* cam, uint32_t value);
[[nodiscard]] int32_t zg_SetGain(DeviceHandle* h, _CAMERA* cam, float gainDb);

// Software trigger through FPGA register 4: one pulse, or the trigger level. 0, 3 when the
// write fails, 12 without a USB 3.0 camera.
[[nodiscard]] int32_t zg_PingTrigger(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t zg_SetSWTriggerValue(DeviceHandle* h, _CAMERA* cam, int32_t level);
