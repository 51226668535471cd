// The zj family's camera profile: its parameter reset, its dialect of the profile rows (the
// timing-generator patterns go to the zj work areas, the readout patterns last) and the
// derivation of the geometry words the profile leaves unset.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Clears everything a previous profile left: pending modes, mode records, work areas, mode
// ring, the profile's camera, AFE and temperature words; every mode record gets its defaults.
void zj_InitCCDparams(DeviceHandle* h, _CAMERA* cam);
// Parses the whole text. 0, or 22 for a row the parser refuses (too few fields, a name or a
// table beyond its capacity), patterns beyond the pattern memory, no readout pattern or no
// room for one, or a mode whose readout pattern is not one.
[[nodiscard]] int32_t zj_ParseCCDparams(DeviceHandle* h, _CAMERA* cam, const char* text);
// Derives the geometry of modes 0 to ModeCnt - 1. 0, or 22 when a mode divides by zero.
[[nodiscard]] int32_t zj_CheckCCDparams(DeviceHandle* h, _CAMERA* cam);
