// Expanding a completed field of packed samples into its unpack buffer.
#pragma once

#include <cstdint>

#include "device/frame_records.h"

struct _CAMERA;

// Expands the field's packed data (fillCount bytes at its data pointer) into 16-bit samples in
// its second buffer, which it (re)allocates 16-byte aligned for the whole groups written. The
// output size comes from the field's mode state. 0 (also for a depth that is not grouped,
// which leaves the field untouched), 11 for a mode state that gives no size, 15 without memory.
[[nodiscard]] int32_t UnpackDataGrouped(_CAMERA* cam, FLD* field);

// Bytes of 16-bit samples the field's mode state asks for; 0 when it gives no size. A ze field
// holds the readout's lines, the first of them the camera's own.
uint64_t UnpackedFieldBytes(int32_t family, const tXMODE& state);
