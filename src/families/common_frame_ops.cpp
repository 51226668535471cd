/*
 * Describes the current frame from records already in memory. The frame calls take the frame
 * pointer from the device's field ring, pick the mode state of its current field and copy that
 * into the caller's structure. The plain descriptions point at the frame's own pixels, while the
 * plane call copies one colour into a buffer that the ring owns and reuses, so its result lasts
 * only until a later plane call. Field information comes from the ring's separate current-field
 * copy and needs no frame.
 */
#include "families/common_frame_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/field_ring.h"
#include "platform/align.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"
#include "families/family_runtime.h"

namespace {

constexpr uint32_t kMosaicRGGB = 1;
constexpr uint32_t kMosaicBGGR = 4;
constexpr uint32_t kPlanes = 4;

tFLW* FrameOf(const DeviceHandle* h) {
    return h->link ? h->link->runtime->field.frame : nullptr;
}

uint32_t FieldsOf(const tMODE& mode) {
    return mode.dwFields > 0 ? uint32_t(mode.dwFields) : 1; // a profile without fields is progressive
}

void Describe(const tFLW& frame, ZAGETFRAME& out) {
    const tXMODE& state = CurrentField(frame).xmode;
    const tMODE& mode = state.mode;
    out.data = frame.data;
    out.x = state.windowX;
    out.width = state.windowWidth;
    out.y = state.windowY;
    out.height = state.windowHeight;
    out.binX = uint32_t(mode.dwBinX);
    out.binY = uint32_t(mode.dwBinY);
    out.fields = uint32_t(mode.dwFields);
    out.sensorBits = state.sensorDataBits;
    out.mosaic = uint32_t(mode.zaMosaic);
    out.flags = uint32_t(mode.dwRDO);
    out.firstColumn = state.firstColumn;
    // The pitch is in bytes and the line length in 16-bit samples: a pitch of 4096 gives 2048.
    out.lineLength = frame.pitch / 2;
    out.firstLine = state.firstLine;
    out.totalLines = state.totalLines;
    out.binX2 = uint32_t(mode.dwBinX);
    out.swBinY = uint32_t(mode.swBinY);
    out.bitsPerSample = state.bitsPerSample;
    out.mosaic2 = uint32_t(mode.zaMosaic);
    out.fieldNumber = uint32_t(frame.fieldNumber);
}

void AddOrigin(const tFLW& frame, ZAGETFRAMEEX& out) {
    out.Horigin = CurrentField(frame).xmode.mode.Horigin;
    out.Vorigin = CurrentField(frame).xmode.mode.Vorigin;
}

// Bytes from the frame's first line to the plane's first sample.
uint64_t PlaneStart(uint32_t mosaic, uint32_t plane, uint64_t pitch) {
    // A Bayer row is two frame lines, each split into an even-column and an odd-column half. At a
    // pitch of 4096 the RGGB planes 0 to 3 start at bytes 0, 2048, 4096 and 6144; BGGR counts the
    // same halves backwards, so plane 0 starts at 6144.
    static constexpr uint64_t kRggbHalves[kPlanes] = {0, 1, 2, 3}; // in half lines
    if (mosaic == kMosaicRGGB) return kRggbHalves[plane] * pitch / 2;
    if (mosaic == kMosaicBGGR) return (3 - kRggbHalves[plane]) * pitch / 2;
    return 0;
}

} // namespace

uint8_t* PlaneData(FieldRing& ring, uint64_t bytes) {
    // The spare bytes, one less than the alignment, let the start move up to the boundary wherever
    // the block begins.
    const uint64_t need = bytes + kFrameDataAlign - 1;
    if (need > SIZE_MAX) return nullptr;
    // The buffer only grows. The old block is freed after the new one is in hand, so a failed
    // allocation leaves the ring as it was; growing drops the old contents and makes earlier plane
    // pointers invalid.
    if (ring.planeSize < need) {
        auto* block = static_cast<uint8_t*>(StreamBlockAlloc(size_t(need)));
        if (!block) return nullptr;
        StreamBlockFree(ring.plane);
        ring.plane = block;
        ring.planeSize = size_t(need);
    }
    return AlignUp<uint8_t>(ring.plane, kFrameDataAlign);
}

uint64_t FrameBytes(const tFLW& frame) {
    // The pixels lie in the same block as the frame record, so the offset covers the record and
    // any gap before the data. A block of 1000 bytes with data at 200 leaves 800.
    const auto offset =
        uint64_t(reinterpret_cast<const uint8_t*>(frame.data) - reinterpret_cast<const uint8_t*>(&frame));
    return frame.allocSize > 0 && uint64_t(frame.allocSize) > offset ? uint64_t(frame.allocSize) - offset : 0;
}

const FLD& CurrentField(const tFLW& frame) {
    return frame.fields[std::clamp(frame.currentSlot, 0, 2)];
}

int32_t com_IsFrameComplete(DeviceHandle* h, _CAMERA*) {
    const tFLW* frame = FrameOf(h);
    if (!frame) return 0;
    const uint32_t fields = FieldsOf(CurrentField(*frame).xmode.mode);
    const uint32_t slot = uint32_t(std::max(frame->currentSlot, 0));
    // With two fields, slot 0 gives 1 of 2 and is incomplete, slot 1 gives 2 of 2 and completes
    // the frame. A progressive mode is complete in any slot.
    return slot % fields + 1 == fields ? 1 : 0;
}

int32_t com_RetrieveFrame(DeviceHandle* h, _CAMERA*, ZAGETFRAME* out) {
    const tFLW* frame = FrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    Describe(*frame, *out);
    return ZA_OK;
}

int32_t com_RetrieveFrameEx(DeviceHandle* h, _CAMERA* cam, ZAGETFRAMEEX* out) {
    const tFLW* frame = FrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    const auto retrieve = h->link->runtime->family.RetrieveFrame;
    // A family without this slot leaves out->frame as the caller passed it; the origin is filled
    // in either way.
    const int32_t result = retrieve ? retrieve(h, cam, &out->frame) : ZA_OK;
    AddOrigin(*frame, *out);
    return result;
}

int32_t com_RetrieveFrameBayerEx(DeviceHandle* h, _CAMERA*, ZAGETFRAMEEX* out) {
    const tFLW* frame = FrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    Describe(*frame, out->frame);
    // Samples are single bytes here, so a pitch of 4096 holds 4096 of them instead of 2048.
    if (out->frame.flags & kRdo8Bit) out->frame.lineLength = frame->pitch;
    AddOrigin(*frame, *out);
    return ZA_OK;
}

int32_t com_RetrieveFramePlaneEx(DeviceHandle* h, _CAMERA*, ZAGETFRAMEEX* out, uint32_t plane) {
    const tFLW* frame = FrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    if (plane >= kPlanes) return ZA_ERR_INVALID_ARGUMENT;
    Describe(*frame, out->frame);
    const uint64_t pitch = frame->pitch;
    const uint64_t half = pitch / 2;
    const uint64_t start = PlaneStart(out->frame.mosaic, plane, pitch);
    // Rows of two frame lines each, as many as the frame block holds.
    uint64_t rows = out->frame.totalLines / 2;
    // The last row needs only its own half line, hence the + 1 below. With 81920 bytes, pitch 4096
    // and start 6144, (81920 - 6144 - 2048) / 8192 + 1 gives 10 rows. Testing bytes against start
    // + half first keeps the unsigned subtraction from wrapping.
    const uint64_t bytes = FrameBytes(*frame);
    if (pitch == 0 || bytes < start + half)
        rows = 0;
    else
        rows = std::min(rows, (bytes - start - half) / (2 * pitch) + 1);
    uint8_t* data = PlaneData(h->link->runtime->field, rows * half);
    if (!data) return ZA_ERR_NO_MEMORY;
    const auto* source = reinterpret_cast<const uint8_t*>(frame->data) + start;
    for (uint64_t row = 0; row < rows; ++row)
        std::memcpy(data + row * half, source + row * 2 * pitch, size_t(half));
    out->frame.data = data;
    out->frame.x = out->frame.y = 0;
    // Half a line of 16-bit samples is a quarter of the pitch: 4096 bytes give 1024 samples,
    // stored without gaps between rows.
    out->frame.width = out->frame.lineLength = uint32_t(pitch / 4);
    out->frame.height = out->frame.totalLines = uint32_t(rows);
    AddOrigin(*frame, *out);
    return ZA_OK;
}

int32_t com_GetFieldInfo(DeviceHandle* h, _CAMERA* cam, FIELDINFO* info) {
    const FLD& field = h->link->runtime->field.current;
    const tXMODE& state = field.xmode;
    info->fieldNumber = uint32_t(field.fieldNumber);
    // Each block is written only when both the version and the size cover it, so a caller with an
    // older, shorter structure is not written past its end.
    if (info->version >= 1 && info->size >= 12) {
        const uint32_t modes = cam->profile.ModeCnt > 0 ? uint32_t(cam->profile.ModeCnt) : 0;
        // Alternate records follow the ModeCnt regular ones, and the caller gets the regular index
        // for both: with 6 modes, index 8 is reported as 2.
        info->modeIndex = modes && state.modeIndex >= modes ? state.modeIndex - modes : state.modeIndex;
    }
    if (info->version >= 2 && info->size >= 20) {
        info->windowX = uint16_t(state.windowX);
        info->windowY = uint16_t(state.windowY);
        info->windowWidth = uint16_t(state.windowWidth);
        info->windowHeight = uint16_t(state.windowHeight);
    }
    if (info->version >= 3 && info->size >= 28) {
        info->exposureUs = state.exposureUs;
        // Gain is reported relative to the mode's own base gain; a gain index outside the four
        // entries uses the first.
        info->gainDb = float(state.gainDb - state.mode.Gain[cam->gainIndex < 4 ? cam->gainIndex : 0]);
    }
    if (info->version >= 4 && info->size >= 32) info->lastWord = state.fieldInfoWord;
    return ZA_OK;
}
