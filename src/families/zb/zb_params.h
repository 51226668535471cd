// The cooling-parameter file of the zb and zj cameras: the two parameter sets of the
// camera's cooler and the temperature offsets. The host's INI file "<model code>.tng" in the
// module directory wins, and is copied once into the camera's flash file system; without
// one, the camera's own copy there is read.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// The sets of an XC row and an XH row when no file names a value.
extern const int16_t kZbDefaultSets[2][11];

// Loads the sets and offsets of a model that has a cooling-parameter file (others: 0, nothing
// changed). 0; 21 for a host file of another camera (nothing changed); 33 when the camera's
// flash holds no usable copy (defaults and zero offsets then); 15 without memory.
[[nodiscard]] int32_t zb_SetCoolingParams(DeviceHandle* h, _CAMERA* cam);
