// Allocation of the intermediate block (internal to the frame stage).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixel_records.h"

enum class CWReuse { WhenLargeEnough, WhenSameSize };

// Makes cw a zero-filled block of at least `blockBytes` (reusing the old one by `reuse`).
// False (cw null) without memory or for a block the size word cannot hold.
bool ProvideCW(CW*& cw, uint64_t blockBytes, CWReuse reuse);

// Block bytes for `pixelBytes` of pixels placed anywhere up to kCWAlign + 64 bytes behind the header.
// In 64 bits: frame geometry can ask for more than a 32-bit size_t holds.
inline uint64_t CWNeeded(uint64_t pixelBytes) {
    return uint64_t{CWBlockBytes(0)} + pixelBytes + 64;
}

// Sizes the intermediate of a field-header frame (rows of W / binning pixels at a pitch rounded up
// to `pitchAlign` bytes) and fills its header. False (cw null) without memory.
bool ProvideFieldHeaderCW(CW*& cw, const tFLW& frame, const tCCT& p, size_t pitchAlign);

// The same for a za frame: rows of the za width at 64-byte steps; the pixel area starts `skew`
// bytes past a 64-byte boundary. False (cw null) without memory.
bool ProvideZaCW(CW*& cw, const tFLWza& frame, const tCCT& p, uint32_t kind, uint32_t binnedX, size_t skew);

// First address at or after the header that is a multiple of `align`, plus `skew` bytes.
uint8_t* CWPixels(CW* cw, size_t align, size_t skew);
