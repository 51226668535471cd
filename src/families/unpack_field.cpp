/*
 * Expands a field's packed samples into its second buffer. The depth bits in the flags select the
 * packing, the mode state gives the output size, and the buffer is replaced only when it is too
 * small, so later fields reuse it.
 */
#include "families/unpack_field.h"

#include <cstdlib>

#include "device/camera_context.h"
#include "families/family_table.h"
#include "families/packet_header.h"
#include "families/unpack_grouped.h"
#include "platform/pal.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"

namespace {

uint64_t CeilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

} // namespace

uint64_t UnpackedFieldBytes(int32_t family, const tXMODE& state) {
    if (family == FAMILY_ZE) {
        // With skip 2, a width of 1922 gives 2 * ceil(1922 / 4) = 962 samples.
        const uint64_t s = state.mode.dwSkpY > 0 ? uint64_t(state.mode.dwSkpY) : 0;
        if (s == 0) return 0;
        // The readout's samples: its width and its line count, each rounded up to even per skip.
        // The field's first line is the camera's own, one of those lines.
        return 2 * (2 * CeilDiv(state.sensorWidth, 2 * s)) * (2 * CeilDiv(state.sensorHeight, 2 * s));
    }
    const uint64_t bytesPerSample = (state.mode.dwRDO & kRdo8Bit) ? 1 : 2;
    return uint64_t{state.columns} * state.lines * bytesPerSample;
}

int32_t UnpackDataGrouped(_CAMERA* cam, FLD* field) {
    if (!cam || !field) return ZA_ERR_INVALID_ARGUMENT;
    const uint32_t bits = field->flags & kPacketDepthMask;
    if (PackedGroupBytes(bits) == 0) return ZA_OK;
    const uint64_t outBytes = UnpackedFieldBytes(cam->family, field->xmode);
    const uint64_t bufferBytes = UnpackedBufferBytes(outBytes);
    // The upper limit is there because secondAllocSize is a signed 32-bit count.
    if (outBytes == 0 || bufferBytes > uint64_t{INT32_MAX} || !field->data) return ZA_ERR_INVALID_ARGUMENT;
    if (!field->second || uint64_t(field->secondAllocSize) < bufferBytes) {
        auto* buffer = static_cast<uint16_t*>(StreamBlockAlloc(size_t(bufferBytes)));
        if (!buffer) return ZA_ERR_NO_MEMORY;
        // Freed only once the new block exists: a failed allocation leaves the old buffer and its
        // size in place.
        StreamBlockFree(field->second);
        field->second = buffer;
        field->secondAllocSize = static_cast<int32_t>(bufferBytes);
    }
    const std::span<const uint8_t> packed(reinterpret_cast<const uint8_t*>(field->data), field->fillCount);
    const std::span<uint8_t> out(reinterpret_cast<uint8_t*>(field->second), size_t(bufferBytes));
    // Tests that a count came back, not its value: short input fills only its whole groups and
    // still gives ZA_OK.
    return UnpackGrouped(bits, packed, out, size_t(outBytes)) ? ZA_OK : ZA_ERR_INVALID_ARGUMENT;
}
