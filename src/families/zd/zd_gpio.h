// The zd family's GPIO slots, which zg cameras without the sensor layer (the virtual camera)
// keep: the mode words of four ports, and on a PCI Express board its I/O register (outputs
// written, input levels read; a handle without a board skips them).
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Port 1..4, mode 0..8 (2, 4 and 8 are input modes, only one input holds 2 or 4): 0, else 11.
[[nodiscard]] int32_t zd_SetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t mode);
// Port 1..4: input mode << 16 | output mode, and the input's level (0 when the I/O register
// cannot be read); port -1: the input levels sent with the current frame's field (0
// without a frame). Null outputs are skipped. 0, else 11.
[[nodiscard]] int32_t zd_GetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t* mode, uint32_t* level);
