// The frame record that the frame updates (re)build from fields, and the geometry they give it.
#pragma once

#include <cstdint>

#include "device/frame_records.h"

// Line pitch and line count of a frame built from a field.
struct FrameGeometry {
    uint64_t pitch; // bytes, a multiple of kFrameDataAlign
    uint64_t lines;
};

// Lines of samples rounded up to the frame's line alignment.
uint64_t FramePitch(uint64_t samples);
// The USB 3.0 CMOS family's frames: the mode state's window, nothing around it.
FrameGeometry WindowGeometry(const tXMODE& state);
// Bytes from the first frame line that the shaded frame update of the family reads of each
// table for the field (lines x pitch): the window for zg, the frame for za, the mode's total
// lines elsewhere.
uint64_t ShadingExtent(int32_t family, const FLD& field);

// Makes frame a record whose data holds pixelBytes behind its header, zero-filled when it had
// to be (re)allocated; an existing record that is large enough stays. The allocation size word
// and the data pointer are set. False without memory or for a size the size word cannot hold
// (the old record is then freed).
bool ProvideFrame(tFLW*& frame, uint64_t pixelBytes);

// A record without pixels of its own (its data pointer is set by the caller to where a
// field's pixels lie); an existing one of exactly that size stays. False without memory.
bool ProvideHeaderOnlyFrame(tFLW*& frame);

// A field merged into the frame: its slot (field number modulo the mode's fields, at most 2),
// the pitch and the field's words in the record, the field's header in its slot. The slot.
uint32_t MergeFieldHeader(tFLW& frame, const FLD& field, uint32_t pitch);
