// zf hardware initialisation: configuration, the model's profile, the AFE's static registers
// and its pattern and field tables, the control bits, the cycle-timer offset and mode 0; the
// GPIO and time-stamp slots that complete the family.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// Slot InitHardware. 0, the profile parse's error, or the first mode request's result.
[[nodiscard]] int32_t zf_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profile);
// The stream's configuration of a first initialisation of the zf-based families: packets per
// transfer block ("PPTB", 100 when unset or not positive), "DoBPC" and "DoCCCD".
void ZfReadStreamConfiguration(_CAMERA* cam);
// The end of every initialisation of the zf-based families: data bits, gap fill and the AFE
// change; when this is the first and all went well so far, mode 0 with a restart of the timing
// generator (its result becomes the result); the initialised word once all went well.
[[nodiscard]] int32_t ZfFinishInitialisation(DeviceHandle* h, _CAMERA* cam, bool first, int32_t result);
// Programs the AFE from the profile's tables: 11 for an AFE the family does not know, else the
// OR of the write results.
int32_t zf_afeInit(DeviceHandle* h, _CAMERA* cam);
// Slot SetGPIO: GPIO 1 takes the modes 3, 5, 6 and 7 (the trigger pair's outputs follow it); 11
// for anything else.
[[nodiscard]] int32_t zf_SetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t gpio, uint32_t mode);
// Slot GetGPIO: GPIO 1's mode with the trigger input's code; the level is not known. 0 or 11.
[[nodiscard]] int32_t zf_GetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t gpio, uint32_t* mode, uint32_t* level);
// Slot GetTimestamp: the current frame's field time as whole seconds and microseconds. 0; 36
// without a current frame.
[[nodiscard]] int32_t zf_GetTimestamp(DeviceHandle* h, _CAMERA* cam, uint32_t* seconds, uint32_t* microseconds);
