// zj hardware initialisation: configuration, the parameter reset and the profile, the static
// timing patterns into the camera's TG RAM, the AFE, the cooling parameters, the context
// defaults, the cycle-timer offset, the isochronous chunk and mode 0.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Slot InitHardware. 0, or the first failing step's code: the profile's (22), 1 for a failed
// TG RAM write, the AFE's, or the first mode request's.
[[nodiscard]] int32_t zj_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText);
// The timing part of the initialisation: bit command 3, the parameter reset, the profile and
// its check, the shutter bit, the static patterns into TG RAM and the AFE. The parse's or the
// check's code (nothing is loaded then), 1 for a failed TG RAM write, else the AFE's result.
[[nodiscard]] int32_t zj_InitTG(DeviceHandle* h, _CAMERA* cam, char* profileText);
