// The ze frame updates: a field's payload descrambled and unpacked, then its lines placed in
// the frame record with the gap rows the camera leaves out (families/ze/ze_lines.h).
#pragma once

#include <cstdint>

struct _CAMERA;
struct tFLW;
struct FLD;

// Descrambles the field's payload in place (its data, as the worker published it) and marks it
// descrambled by clearing the scrambled flag, so that a second update of the same field does
// not apply the sequence again. A field without the flag is left alone.
void DeLFSR(_CAMERA* cam, FLD* field);
// The bytes behind a field's header that the descrambling reaches: the prefix and the whole
// packets behind it up to the block's end.
uint64_t ZeScrambledBytes(uint32_t prefix, uint32_t packet, uint32_t blockLength);

// Where a field's lines lie for the frame update: `lines` lines of lineBytes each from base,
// 8-bit samples to be widened when eightBit; every line is one of the window's (a source leaves
// out any line of the camera's own).
struct FieldLines {
    const uint8_t* base;
    uint64_t lineBytes;
    uint64_t lines;
    bool eightBit;
};
// Finds a field's lines under the frame lock: false with the status to return.
using FieldLineSource = bool (*)(_CAMERA* cam, FLD* field, FieldLines& lines, int32_t& status);

// 0; 11 for a field without lines or whose unpack buffer does not hold its samples; 10 when
// the frame lock stays taken; 15 without memory for the frame.
[[nodiscard]] int32_t ze_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
// The same placement of lines the source finds (a family whose cameras send plain samples).
[[nodiscard]] int32_t ZeUpdateFrameFrom(_CAMERA* cam, tFLW*& frame, FLD* field, FieldLineSource source);
// The rows as they came, not split into even and odd samples; the frame is marked as a raw
// Bayer frame.
[[nodiscard]] int32_t ze_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
// The split rows corrected with the dark and gain tables at each row's offset; 44 for a field
// of a raw mode.
[[nodiscard]] int32_t ze_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark,
                                                  uint8_t* gain);
