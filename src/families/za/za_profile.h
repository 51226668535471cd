// The za family's profile: the 14 keys of its own "-" rows, and the calibration rows it
// writes back into a camera's own profile.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// One profile row. 0 when taken or ignored (not a "-" row, a "Sensor" row, no value); 23 for
// an unknown key; 22 for a value the key cannot take (nothing changes).
[[nodiscard]] int32_t za_ParseLine(_CAMERA* cam, char* row);
// The whole profile text: every key reset, then set by the rows. 0; 24 no text or a key
// missing; 22 a value out of range; 23 when the last non-blank row had an unknown key.
[[nodiscard]] int32_t za_ParseCCDparams(DeviceHandle* h, _CAMERA* cam, char* text);
// Appends the default gain, housing temperature coefficients and substrate voltage rows to
// the zero-terminated text (the caller provides the room). 0.
[[nodiscard]] int32_t za_CreateProfile(DeviceHandle* h, _CAMERA* cam, char* text);
