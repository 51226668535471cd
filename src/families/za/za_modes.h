// The za modes: the ten mode descriptors of the profile's recorded size, the mode request that
// compiles a program into the idle bank, and the banked load of that program.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// 0; 11 for a mode above 9, a null output or a camera without profile.
[[nodiscard]] int32_t za_GetModeDescriptor(DeviceHandle* h, _CAMERA* cam, uint32_t mode, ZAMODE* out);
// Fills the mode record of the bank not loaded last and compiles its program, under the
// timing-generator mutex. 0; 11 for a descriptor or profile the program cannot be built from;
// 10 when the mutex is not obtained.
[[nodiscard]] int32_t za_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode,
                                 ZAMODE* descriptor, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Loads a compiled program: a full reload into bank 0 (the generator stopped and restarted),
// else into the idle bank once the data come from the bank loaded last, the running program
// then jumping there at its end. 0 loaded; 11 nothing to load or not yet; 10 the mutex is
// busy. Polled by the camera status thread and the worker.
[[nodiscard]] int32_t za_LoadTG(DeviceHandle* h, _CAMERA* cam);
