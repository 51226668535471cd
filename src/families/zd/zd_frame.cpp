#include "families/zd/zd_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "device/camera_context.h"
#include "device/mode_record.h"
#include "families/bit_lock.h"
#include "families/block_stream.h"
#include "families/frame_record.h"
#include "families/packet_header.h"
#include "families/ze/ze_update.h"
#include "families/zf/zf_unpack.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr uint8_t kEightBitSamples = 8;     // the depth nibble of 8-bit samples
constexpr uint8_t kWindowReadout = 0x10;    // the camera sent the window only, not whole lines

uint64_t AtLeastOne(int32_t v) {
    return v > 1 ? uint64_t(v) : 1;
}

// Bytes of the field's pixels that arrived (its block length less the header).
uint64_t Arrived(const FLD& field) {
    const uint32_t block = BlockFieldLength(field);
    return block > kBlockHeaderBytes ? block - kBlockHeaderBytes : 0;
}

// The lines as the DMA wrote them, at most as many as arrived.
bool PlainLines(_CAMERA*, FLD* field, FieldLines& lines, int32_t& status) {
    const tXMODE& e = field->xmode;
    const uint32_t rdo = uint32_t(e.mode.dwRDO);
    status = (rdo & kRdoRaw) != 0 ? ZA_ERR_RAW_DATA : ZA_ERR_INVALID_ARGUMENT;
    if ((rdo & kRdoRaw) != 0 || field->data == nullptr || e.mode.Htotal <= 0) return false;
    // 8-bit samples come one byte each: those of an 8-bit mode and those of 8 data bits alike,
    // as the field's depth says.
    const bool eightBit = ZdBytesPerSample(field->flags) == 1;
    const uint64_t lineBytes = uint64_t(e.mode.Htotal) * (eightBit ? 1 : 2);
    const uint64_t sent = std::min(e.sensorHeight / AtLeastOne(e.mode.dwSkpY), Arrived(*field) / lineBytes);
    // The first of the lines sent is the camera's own, not the picture's: the picture's first
    // line is the field's second.
    if (sent < 2) return false;
    lines = {reinterpret_cast<const uint8_t*>(field->data) + lineBytes, lineBytes, sent - 1, eightBit};
    return true;
}

} // namespace

uint32_t ZdBytesPerSample(uint32_t packetFlags) {
    return (packetFlags & kPacketDepthMask) == kEightBitSamples ? 1 : 2;
}

int32_t zd_UpdateFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    return ZeUpdateFrameFrom(cam, frame, field, PlainLines);
}

int32_t zd_UpdateBayerFrameBuffer(_CAMERA* cam, tFLW*& frame, FLD* field) {
    if (field == nullptr || field->data == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    FrameLock lock(cam->frameLock);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    const tXMODE& e = field->xmode;
    const uint64_t bytes = ZdBytesPerSample(field->flags);
    const uint64_t pitch = (field->flags & kWindowReadout) != 0
                               ? e.sensorWidth / AtLeastOne(e.mode.dwSkpX) * bytes
                               : uint64_t(std::max(e.mode.Htotal, 0)) * bytes;
    if (pitch == 0 || pitch > INT32_MAX) return ZA_ERR_INVALID_ARGUMENT;
    // The record holds no pixels: they stay where the DMA wrote them.
    if (!ProvideHeaderOnlyFrame(frame)) return ZA_ERR_NO_MEMORY;
    frame->data = field->data;
    static_cast<void>(MergeFieldHeader(*frame, *field, uint32_t(pitch)));
    cam->frame.bayerFrame = 1;
    return ZA_OK;
}

int32_t zd_U12_16(_CAMERA* cam, FLD*& field, IH* packet) {
    if (cam == nullptr || field == nullptr || field->data == nullptr || packet == nullptr) return 0;
    const uint32_t chunk = cam->m_maxBytesInPacket;
    if (chunk <= sizeof(IH)) return 0;
    const uint64_t payload = chunk - sizeof(IH);
    const uint64_t needed = 2 * uint64_t(std::max(field->xmode.mode.Htotal, 0)) * field->xmode.transfersPerField;
    const uint64_t at = uint64_t(packet->packetIndex) * payload;
    // The copy stays inside the field's block and the lines it needs.
    const uint64_t room = FieldBlockArea(*field, needed);
    if (at < room) {
        const uint64_t n = std::min(payload, room - at);
        std::memcpy(reinterpret_cast<uint8_t*>(field->data) + at, reinterpret_cast<const uint8_t*>(packet + 1),
                    size_t(n));
        field->fillCount = uint32_t(std::min<uint64_t>(uint64_t(field->fillCount) + n, UINT32_MAX));
    }
    W5_TRACE(1, "Have: %d needed %d\n", int(field->fillCount), int(std::min<uint64_t>(needed, INT32_MAX)));
    return field->fillCount >= needed ? 1 : 0;
}
