// The zd frame updates. The PCI Express cameras send plain samples (16 bits, or 8 bits in the
// modes that say so), so the frame is built as the ze frames are, without descrambling or
// unpacking; the Bayer form leaves the pixels where the DMA put them.
#pragma once

#include <cstdint>

struct _CAMERA;
struct tFLW;
struct FLD;
struct IH;

// Bytes per sample of a zd packet: 1 when it carries 8-bit samples, else 2.
uint32_t ZdBytesPerSample(uint32_t packetFlags);

// 0; 44 for a field of a raw-variant mode; 11 for a field without lines; 10 when the frame
// lock stays taken; 15 without memory for the frame.
[[nodiscard]] int32_t zd_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
// The frame record points at the field's pixels, rows as they came.
[[nodiscard]] int32_t zd_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field);
// One packet's payload into the field at its index; 1 once the field holds its lines. Only a
// worker that hands over packet by packet calls it: the zd worker publishes fields in place.
int32_t zd_U12_16(_CAMERA* cam, FLD*& field, IH* packet);
