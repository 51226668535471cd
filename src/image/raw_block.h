// The raw frame block: one field with the mode state it was taken with, for playback through
// the virtual camera. The header words map one to one onto words of the field's mode state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/mode_state.h"
#include "w5api/za.h"

inline constexpr uint32_t kRawHeaderSize = 132;
inline constexpr uint32_t kRawVersion = 1;

static_assert(sizeof(_RAWMETADATA) == kRawHeaderSize);
static_assert(offsetof(_RAWMETADATA, readout) == 16 && offsetof(_RAWMETADATA, region) == 28);
static_assert(offsetof(_RAWMETADATA, binned) == 44 && offsetof(_RAWMETADATA, sensor) == 60);
static_assert(offsetof(_RAWMETADATA, timing) == 76);

// Clears the header and fills it from the mode state; `allocated` as the block's owner flag.
void UpdateRawStructure(_RAWMETADATA& block, const tXMODE& state, uint32_t allocated);
// Writes the header words from offset 16 on back into the mode state they came from.
void UpdateFrameRawStructure(tXMODE& state, const _RAWMETADATA& block);

// A block of `size` bytes as read from outside: 0 when it holds a whole header of this version
// and at least `dataBytes` bytes behind it, 38 (ZA_ERR_RAW_SIGNATURE) for a wrong signature, 11
// otherwise.
int32_t CheckRawBlock(const void* block, size_t size, size_t dataBytes);
