// The zf family's mode request record: what every family reports through GetModeEx.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// Slot GetModeEx: the mode request in force into the caller's SETMODE, as far as its version
// and size admit (version, size and the reserved word untouched). 0; 11 for a record shorter
// than the fields every version carries.
[[nodiscard]] int32_t zf_GetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request);
