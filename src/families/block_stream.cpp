#include "families/block_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/field_worker.h"
#include "platform/pal.h"
#include "device/frame_records.h"
#include "platform/stream_block.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "w5api/w5status.h"

namespace {

constexpr size_t kUnpackAlign = 64;

uint16_t ReadWord(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

enum class EndStep { Incomplete, Done, Corrupt };

// The block of length bytes joined the field in progress.
EndStep EndCheck(DeviceHandle* h, BlockStreamCursor& at, const BlockFieldFormat& format, uint32_t length) {
    at.received += length;
    ++at.blocks;
    const uint64_t needed = kBlockHeaderBytes + at.expected + sizeof(uint16_t);
    if (at.received < needed)
        // A short transfer ends the camera's block: a field cut short by it never completes.
        return length == at.transferSize ? EndStep::Incomplete : EndStep::Corrupt;
    uint8_t* trailer = at.header + kBlockHeaderBytes + at.expected;
    const uint16_t word = ReadWord(trailer);
    W5_TRACE(1, "%04X\n", word);
    if (word != format.trailer) return EndStep::Corrupt;
    // Cleared, so that a later field cut short over the same memory cannot pass as complete.
    std::memset(trailer, 0, sizeof word);
    // The readers take the payload's length from here, the unpacker among them.
    h->link->runtime->field.slots[h->camera->fieldHead]->fillCount = uint32_t(at.expected);
    format.publish(h, at);
    return EndStep::Done;
}

// Examines the blocks from first to last, one transfer size apart, all full but the last.
int32_t Examine(DeviceHandle* h, BlockStreamCursor& at, const BlockFieldFormat& format, uint8_t* first,
                uint8_t* last, uint32_t lastLength) {
    for (uint8_t* block = first; block <= last; block += at.transferSize) {
        const uint32_t length = block == last ? lastLength : at.transferSize;
        if (!at.inField) {
            if (length < kBlockHeaderBytes) continue;
            const HeaderStep step = format.tryHeader(h, at, block, length);
            if (step == HeaderStep::NoMemory) return ZA_ERR_NO_MEMORY;
            if (step == HeaderStep::NotOne) continue;
        }
        const EndStep end = EndCheck(h, at, format, length);
        if (end == EndStep::Incomplete) continue;
        at.inField = false;
        // A corrupt field: its blocks behind the header are searched again, since the camera
        // may have cut it short and started the next field in one of them.
        if (end == EndStep::Corrupt) block = at.header;
    }
    return ZA_OK;
}

uint8_t* Following(const BlockStreamCursor& at, uint8_t* transfer) {
    uint8_t* next = transfer + at.transferSize;
    return next == at.ringEnd ? at.ringStart : next;
}

} // namespace

uint32_t& BlockFieldLength(FLD& field) {
    return field.familyWords[0];
}

uint32_t BlockFieldLength(const FLD& field) {
    return field.familyWords[0];
}

bool IsNewBlockField(DeviceHandle* h, const BlockStreamCursor& at, uint32_t fieldNumber, uint8_t ringIndex) {
    if (fieldNumber == at.lastFieldNumber && ringIndex == at.lastRingIndex) return false;
    if (ringIndex != at.lastRingIndex && IsNewestMode(h->camera, ringIndex)) SetEvent(h->link->runtime->field.newMode);
    return true;
}

void BeginBlockField(BlockStreamCursor& at, uint8_t* block, uint32_t fieldNumber, uint8_t ringIndex,
                     uint64_t expected) {
    at.lastFieldNumber = fieldNumber;
    at.lastRingIndex = ringIndex;
    at.inField = true;
    at.header = block;
    at.expected = expected;
    at.received = 0;
    at.blocks = 0;
}

bool ProvideUnpackBuffer(FLD& field, uint64_t bytes) {
    if (field.second != nullptr && uint64_t(field.secondAllocSize) >= bytes) return true;
    const uint64_t rounded = (bytes + kUnpackAlign - 1) / kUnpackAlign * kUnpackAlign;
    if (rounded > uint64_t(INT32_MAX)) return false;
    void* buffer = StreamBlockAlloc(size_t(rounded));
    if (buffer == nullptr) return false;
    StreamBlockFree(field.second);
    field.second = static_cast<uint16_t*>(buffer);
    field.secondAllocSize = int32_t(bytes);
    return true;
}

int32_t BlockStreamReady(DeviceHandle* h, BlockStreamCursor& at) {
    const _CAMERA* cam = h->camera;
    const StreamArea* area = StreamOf(h);
    at = BlockStreamCursor{};
    if (area == nullptr || area->start == nullptr || cam->m_maxBufferSize < kBlockHeaderBytes)
        return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t ringBytes = uint64_t(cam->transferCount) * cam->m_maxBufferSize;
    if (cam->transferCount == 0 || ringBytes > uint64_t(area->end - area->start))
        return ZA_ERR_INVALID_ARGUMENT;
    at.transferSize = cam->m_maxBufferSize;
    at.ringStart = area->start;
    at.ringEnd = area->start + ringBytes;
    at.spareEnd = area->end;
    return ZA_OK;
}

int32_t BlockStreamTake(DeviceHandle* h, BlockStreamCursor& at, const BlockFieldFormat& format, uint8_t* transfer,
                        uint32_t length) {
    if (transfer < at.ringStart || transfer >= at.ringEnd) return ZA_OK; // not one of this ring's
    length = std::min(length, at.transferSize);
    const bool follows = at.lastTransfer != nullptr && transfer == Following(at, at.lastTransfer);
    at.lastTransfer = transfer;
    uint8_t* block = transfer;
    if (at.inField) {
        // The field's transfers lie one behind the other from its header on.
        uint8_t* place = at.header + uint64_t(at.blocks) * at.transferSize;
        if (!follows) {
            at.inField = false; // a transfer was lost: the field has a hole
        } else if (uint64_t(at.blocks) * at.transferSize >= uint64_t(at.ringEnd - at.ringStart)) {
            at.inField = false; // the ring came round to the field's header: the camera wrote over it
        } else if (place != transfer) {
            // The ring wrapped: the transfer continues the field in the spare area.
            if (place < at.ringEnd || place > at.spareEnd || length > uint64_t(at.spareEnd - place)) {
                at.inField = false;
                return ZA_OK;
            }
            std::memcpy(place, transfer, length);
            block = place;
        }
    }
    return Examine(h, at, format, block, block, length);
}
