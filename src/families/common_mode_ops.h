// The common family operations over the profile's mode table: profile rows, mode
// descriptions, skipping, the AFE gain range and the mode-change completion test. None of
// them talks to the camera.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct DeviceHandle;
struct _CAMERA;
struct tMODE;

// The record that describes a mode: its alternate (raw) record when the mode has one and the
// raw-modes switch is on. Null for a mode the profile does not have.
const tMODE* SelectModeRecord(const _CAMERA* cam, uint32_t mode);
// Keeps a mode request (exposure, mode, window) in the context: 1 when its exposure, mode or
// size differ from the previous request's, else 0.
uint32_t StoreModeRequest(_CAMERA* cam, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height);

// One profile row into the context's profile; a null line resets the parser. 0 or 22.
[[nodiscard]] int32_t com_ParseLine(_CAMERA* cam, char* line);
// Derives the mode words the profile left unset. 0, or 22 for a mode that cannot be derived.
[[nodiscard]] int32_t com_CheckCCDparams(DeviceHandle* h, _CAMERA* cam, bool apply_offsets);

// 1 once the camera has taken the last mode change, 0 when 100 milliseconds pass without it.
[[nodiscard]] int32_t com_IsSetModeComplete(DeviceHandle* h, _CAMERA* cam);
// The descriptor of a mode (the raw record when the raw-modes switch asks for it); 11 for no such mode.
[[nodiscard]] int32_t com_GetModeDescriptor(DeviceHandle* h, _CAMERA* cam, uint32_t mode, ZAMODE* out);
[[nodiscard]] int32_t com_GetModeDescriptorEx(DeviceHandle* h, _CAMERA* cam, uint32_t mode, ZAMODEX* out);
// The descriptor of the mode in force (the first record while none is).
[[nodiscard]] int32_t com_GetCurrentModeDescriptorEx(DeviceHandle* h, _CAMERA* cam, ZAMODEX* out);
// Skip factors of a mode (1 x 1 when it gives none); differs: they are not the binning.
[[nodiscard]] int32_t com_GetModeSkipping(DeviceHandle* h, _CAMERA* cam, uint32_t mode, uint32_t* skipX, uint32_t* skipY,
                            int32_t* differs);
// Gain range in dB relative to the gain of the mode in force, in 1024 steps.
[[nodiscard]] int32_t com_afeGainInfo(DeviceHandle* h, _CAMERA* cam, float* minDb, float* maxDb, uint32_t* steps,
                        uint32_t* defaultStep);
