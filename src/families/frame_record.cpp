/*
 * Computes the line pitch and size of frames built from fields, and keeps the records that hold
 * them. A record is one stream block with the tFLW header in front, and its allocSize word decides
 * whether a later call can reuse it. MergeFieldHeader then fills in the header of a record that
 * already exists.
 */
#include "families/frame_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera_family.h"
#include "families/za/za_stream.h"
#include "platform/align.h"
#include "platform/stream_block.h"

uint64_t FramePitch(uint64_t samples) {
    // Two bytes per sample, rounded up by mask, which needs an alignment that is a power of two.
    // Were it 64, 100 samples would take 200 bytes and get a pitch of 256.
    return (2 * samples + kFrameDataAlign - 1) & ~uint64_t{kFrameDataAlign - 1};
}

FrameGeometry WindowGeometry(const tXMODE& state) {
    return {FramePitch(state.windowWidth), state.windowHeight};
}

uint64_t ShadingExtent(int32_t family, const FLD& field) {
    if (family == FAMILY_ZA) { // the za frame: the field's lines times its fields
        const ZaModeRecord r = FieldRecord(field);
        return r.fields > 0 ? ZaFieldBytes(r) * uint64_t(r.fields) : 0;
    }
    if (family == FAMILY_ZG) {
        const FrameGeometry g = WindowGeometry(field.xmode);
        return g.lines * g.pitch;
    }
    const tMODE& mode = field.xmode.mode;
    const uint64_t lines = mode.Vtotal > 0 ? uint64_t(mode.Vtotal) + 2 : 2;
    return lines * FramePitch(mode.Htotal > 0 ? uint64_t(mode.Htotal) : 0);
}

bool ProvideFrame(tFLW*& frame, uint64_t pixelBytes) {
    // The extra kFrameDataAlign - 1 bytes let the data start move up to its boundary and still
    // leave pixelBytes behind it.
    const uint64_t need = sizeof(tFLW) + kFrameDataAlign - 1 + pixelBytes;
    if (frame && uint64_t(frame->allocSize) >= need) return true;
    StreamBlockFree(frame);
    frame = nullptr;
    // allocSize is a signed 32-bit word, so a larger size could not be recorded for the reuse test
    // above.
    if (need > uint64_t{INT32_MAX}) return false;
    frame = static_cast<tFLW*>(StreamBlockAlloc(size_t(need)));
    if (!frame) return false;
    frame->allocSize = int32_t(need);
    frame->data = AlignUp<uint16_t>(frame + 1, kFrameDataAlign);
    return true;
}

bool ProvideHeaderOnlyFrame(tFLW*& frame) {
    // The size must match exactly: a larger record, such as one with pixels of its own, is
    // replaced.
    if (frame && uint64_t(frame->allocSize) == sizeof(tFLW)) return true;
    StreamBlockFree(frame);
    frame = static_cast<tFLW*>(StreamBlockAlloc(sizeof(tFLW)));
    if (!frame) return false;
    frame->allocSize = int32_t(sizeof(tFLW));
    return true;
}

uint32_t MergeFieldHeader(tFLW& frame, const FLD& field, uint32_t pitch) {
    const uint32_t fields = field.xmode.mode.dwFields > 0 ? uint32_t(field.xmode.mode.dwFields) : 1;
    // The slot stops at 2: with 4 fields, field 7 gives 7 % 4 = 3 and lands in slot 2.
    const uint32_t slot = std::min(uint32_t(field.fieldNumber) % fields, 2u);
    frame.currentSlot = int32_t(slot);
    frame.pitch = pitch;
    frame.fieldNumber = field.fieldNumber;
    frame.flags = field.flags;
    frame.fillCount = field.fillCount;
    std::memcpy(static_cast<void*>(&frame.fields[slot]), &field, sizeof(FLD));
    return slot;
}
