// The ze family's profile parse, which the zd and zg families keep.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Slot ParseCCDparams: the profile text row by row into the context's profile (the parser
// reset first), then the mode words derived. 0; the chunk-size query's failure; 22 for a mode
// the profile leaves underivable; 12 without a ParseLine slot.
[[nodiscard]] int32_t ze_ParseCCDparams(DeviceHandle* h, _CAMERA* cam, char* text);
