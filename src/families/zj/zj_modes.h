// zj mode changes: a request queues a mode state on the pending list and compiles it once on
// the scratch area as a check; the camera status thread's LoadTG compiles the pending states
// on the live area and writes their AR pages, readout patterns and programs into the camera
// while its program queue has room.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;

// Slot SetMode: with a hardware or software trigger (modes 1 and 4) a waiting and an exposure
// mode, else one mode. 10 when the timing-generator mutex is not obtained, else the sum of the
// queued modes' results.
[[nodiscard]] int32_t zj_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode,
                                 ZAMODE* descriptor, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Queues one mode state (the caller holds the timing-generator mutex). 11 for a mode the
// camera does not have, 15 without memory, else the check compile's result.
[[nodiscard]] int32_t za_SetMode1(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode,
                                  uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Slot LoadTG: one load pass. The status read's error, 10 when the mutex is busy, else the OR
// of the block writes' results.
int32_t zj_LoadTG(DeviceHandle* h, _CAMERA* cam);
