// The zf family's mode requests: each request becomes a mode state on the camera's pending
// list, compiled at once as a check; the camera status thread's LoadTG slot compiles and sends
// the pending states. GetModeEx reports the request in force, for every family.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;
struct ZfCameraWords;
struct tXMODE;

// Slot SetMode: one request, or with a hardware or software trigger the pair of a preparation
// and a main mode. The last SetMode result; 10 when the mutex is not obtained.
[[nodiscard]] int32_t zf_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode,
                                 ZAMODE* descriptor, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// Slot SetModeEx: the request words of the record as far as its version and size admit,
// then SetMode. 11 for a record shorter than its fixed fields; 10 when the mutex is not
// obtained; the chunk select's transport error.
[[nodiscard]] int32_t zf_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request);
// Slot LoadTG: one load pass of the pending states into the camera (see zf_loader.cpp).
int32_t zf_LoadTG(DeviceHandle* h, _CAMERA* cam);

// Slot GetModeEx: the mode request in force into the caller's SETMODE, as far as its version
// and size admit (version, size and the reserved word untouched). 0; 11 for a record shorter
// than the fields every version carries.
[[nodiscard]] int32_t zf_GetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request);

// The state of a request: the mode record, the gain index's values, the trigger and output
// words, the window and the readout of whole lines. The zj requests fill theirs so too.
void ZfFillModeState(_CAMERA* cam, tXMODE& s, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y,
                     uint32_t width, uint32_t height);
// Output words of a triggered pair's preparation and main modes by the mode of GPIO 1.
void ZfPreparationOutputs(ZfCameraWords& z);
void ZfMainOutputs(ZfCameraWords& z);
