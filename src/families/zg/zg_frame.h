// The USB 3.0 CMOS family's frame stage: a field, which covers the mode's window only, merged
// into the frame record, split into even and odd columns, with or without a flat-field
// correction, or kept as it came in sensor order.
#pragma once

#include <cstdint>

struct _CAMERA;
struct tFLW;
struct FLD;

// 0; 44 for a field of a raw mode; 10 when the frame lock stays taken; 11 for a field whose
// window is empty or whose packed data has no unpack buffer of the size the window needs;
// 15 without memory for the frame.
[[nodiscard]] int32_t zg_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
// The same, each line corrected with the dark and gain tables at the line's own offset.
[[nodiscard]] int32_t zg_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark,
                                                  uint8_t* gain);
// The frame record points at the field's samples as they came (unpacked when packed); raw
// modes are accepted. 8-bit samples of a mode of 16-bit samples (sent at 8 data bits) are
// widened into the record instead. 0, 10, 11 or 15 as above.
[[nodiscard]] int32_t zg_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
