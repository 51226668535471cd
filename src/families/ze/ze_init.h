// Hardware initialisation of the ze cameras.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// The first call stops the video stream, sets the FPGA's packet size from the link, parses
// the profile (slot ParseCCDparams), builds the scrambling table, enables the sensor and sets
// the family defaults and the first mode; every call turns line repair on. The profile's or
// the sensor's failure, else 0.
[[nodiscard]] int32_t ze_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText);
