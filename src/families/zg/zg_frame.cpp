#include "families/zg/zg_frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "families/bit_lock.h"
#include "families/color_line_copy.h"
#include "families/frame_record.h"
#include "families/packet_header.h"
#include "families/unpack_field.h"
#include "families/unpack_grouped.h"
#include "families/zg/zg_worker.h"
#include "w5api/w5status.h"

namespace {

bool EightBit(const FLD& field) {
    return ZgEightBitSamples(field.xmode);
}

// Where the field's samples are: its data, or its unpack buffer once a packed field is
// unpacked. An 8-bit mode's packed groups are the samples themselves. Null when a packed field
// has no unpack buffer for what the window needs: a field handed out by the ring is a copy whose
// buffer belongs to its slot, so it is never (re)allocated here.
const uint8_t* Samples(_CAMERA* cam, FLD* field, uint64_t windowBytes, int32_t& status) {
    status = ZA_OK;
    if (!(field->flags & kPacketPacked) || EightBit(*field)) return reinterpret_cast<const uint8_t*>(field->data);
    const uint64_t need =
        std::max(UnpackedBufferBytes(UnpackedFieldBytes(cam->family, field->xmode)), windowBytes);
    if (!field->second || field->secondAllocSize < 0 || uint64_t(field->secondAllocSize) < need) {
        status = ZA_ERR_INVALID_ARGUMENT;
        return nullptr;
    }
    status = UnpackDataGrouped(cam, field);
    return status == ZA_OK ? reinterpret_cast<const uint8_t*>(field->second) : nullptr;
}

// Slot, pitch and the last field's words in the frame record, the field's header in its slot.
// That header then describes the frame it holds, which the pixel pipeline reads: the window,
// nothing around it.
void MergeHeader(tFLW& frame, const FLD& field, uint32_t pitch) {
    const uint32_t slot = MergeFieldHeader(frame, field, pitch);
    frame.lostPackets = slot == 0 ? int32_t(field.lostPackets) : frame.lostPackets + int32_t(field.lostPackets);
    tXMODE& held = frame.fields[slot].xmode;
    held.mode.Htotal = int32_t(held.windowWidth);
    held.mode.Vtotal = int32_t(held.windowHeight);
    held.totalLines = held.windowHeight;
}

// The split-line update, shaded when both tables are given.
int32_t UpdateSplit(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark, uint8_t* gain) {
    if (!field) return ZA_ERR_INVALID_ARGUMENT;
    const FrameGeometry g = WindowGeometry(field->xmode);
    const uint64_t width = field->xmode.windowWidth;
    const bool eightBit = EightBit(*field);
    const uint64_t lineBytes = eightBit ? width : 2 * width; // of the source
    uint8_t* pixels;
    const uint8_t* source;
    {
        FrameLock lock(cam->frameLock);
        if (!lock.held()) return ZA_ERR_TIMEOUT;
        if (uint32_t(field->xmode.mode.dwRDO) & kRdoRaw) return ZA_ERR_RAW_DATA;
        if (width == 0 || width > INT32_MAX / 2 || g.lines == 0 || g.lines > INT32_MAX || g.pitch > INT32_MAX) return ZA_ERR_INVALID_ARGUMENT;
        int32_t status;
        source = Samples(cam, field, g.lines * lineBytes, status);
        if (!source) return status;
        // Two spare lines behind the window.
        if (!ProvideFrame(frame, (g.lines + 2) * g.pitch)) return ZA_ERR_NO_MEMORY;
        MergeHeader(*frame, *field, uint32_t(g.pitch));
        pixels = reinterpret_cast<uint8_t*>(frame->data);
    }
    const auto pitch = uint32_t(g.pitch);
    const auto outBytes = int32_t(2 * width);
    for (uint64_t line = 0; line < g.lines; ++line) {
        uint8_t* out = pixels + line * g.pitch;
        const uint8_t* in = source + line * lineBytes;
        if (eightBit)
            xmmcpyColor8to16(out, in, pitch, outBytes);
        else
            xmmcpyColor(out, in, pitch, outBytes);
        if (dark && gain) xmmcpyColorShading(out, dark + line * g.pitch, gain + line * g.pitch, pitch);
    }
    cam->frame.bayerFrame = 0;
    return ZA_OK;
}

} // namespace

int32_t zg_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return UpdateSplit(cam, frame, field, nullptr, nullptr);
}

int32_t zg_UpdateFrameBufferShading(_CAMERA* cam, tFLW*& frame, FLD* field, uint8_t* dark, uint8_t* gain) {
    if (!dark || !gain) return ZA_ERR_INVALID_ARGUMENT;
    return UpdateSplit(cam, frame, field, dark, gain);
}

int32_t zg_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    if (!field) return ZA_ERR_INVALID_ARGUMENT;
    FrameLock lock(cam->frameLock);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    const uint64_t width = field->xmode.windowWidth, height = field->xmode.windowHeight;
    const uint64_t bytesPerSample = EightBit(*field) ? 1 : 2;
    const uint64_t pitch = width * bytesPerSample;
    if (pitch == 0 || pitch > INT32_MAX / 2 || height == 0 || height > INT32_MAX) return ZA_ERR_INVALID_ARGUMENT;
    int32_t status;
    const uint8_t* source = Samples(cam, field, pitch * height, status);
    if (!source) return status;
    // The record holds no pixels: they stay where the field has them.
    if (!ProvideHeaderOnlyFrame(frame)) return ZA_ERR_NO_MEMORY;
    frame->data = const_cast<uint16_t*>(reinterpret_cast<const uint16_t*>(source));
    MergeHeader(*frame, *field, uint32_t(pitch));
    cam->frame.bayerFrame = 1;
    return ZA_OK;
}
