// The zf family's profile slots: the model's profile (its readout stretched to the bus and its
// timing patterns loaded into the camera), a camera's own profile on top of it, the camera's
// profile rows written back, and the factory block of the camera's flash. zb and zj inherit them.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// Parses the profile text through the family's ParseLine slot (rows it refuses are skipped),
// chooses the isochronous chunk, stretches the readout patterns to the bus and loads the
// pattern words into the timing generator's memory; then derives the modes. 0 or an error.
[[nodiscard]] int32_t zf_ParseCCDparams(DeviceHandle* h, _CAMERA* cam, char* text);
// Applies a camera's own profile: rows until the first one refused, never more modes than the
// model has. 20 without context, else the first row error or 0. A null text only derives.
int32_t zf_ParseProfileFFS(DeviceHandle* h, char* text);
// The rows of a camera's own profile as zf_ParseProfileFFS takes them, then derive(h, cam)
// in place of the common mode derivation. 20 without context, else the first row error or
// derive's result.
[[nodiscard]] int32_t ParseOwnProfile(DeviceHandle* h, char* text, int32_t (*derive)(DeviceHandle*, _CAMERA*));
// Appends the camera's own profile rows to the zero-terminated text. 0.
int32_t zf_CreateProfile(DeviceHandle* h, _CAMERA* cam, char* text);
// The four texts (256 bytes each, "Not set" where the camera has none) and the factory number
// of the factory block in the camera's flash. 0, 12 when the flash size is unknown and cannot
// be detected, 20 without context, or the flash's error.
int32_t zf_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4,
                          uint32_t* number);
