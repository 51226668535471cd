#include "families/zg/zg_worker.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "device/mode_record.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "families/packet_header.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "transport/streaming_glue.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kStreamFlags = 9;
constexpr uint32_t kStreamBuffers = 10;
constexpr uint64_t kUnpackSlack = 128;
constexpr size_t kUnpackAlign = 64;
constexpr uint32_t kFrameBlockWord = 0; // of the field header's family words

// The field header as the camera sends it.
struct ZgHeader {
    uint16_t firstWord;
    uint16_t inputLevels; // low 4 bits
    uint32_t timeStamp;   // microseconds
    uint8_t flags;        // data format in the low nibble, kPacketPacked
    uint8_t ringIndex;
    uint16_t marker;
    uint32_t fieldNumber;
};
static_assert(sizeof(ZgHeader) == kZgHeaderBytes);

uint16_t ReadWord(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

bool Acceptable(const _CAMERA* cam, const ZgHeader& header) {
    const uint32_t format = header.flags & kPacketDepthMask;
    if (format != 8 && format != 10 && format != 12) return false;
    if (header.marker != kMarkerNormal && header.marker != kMarkerFifoOverflow) return false;
    return (cam->sensor.capability & kZgCapFirstWord) == 0 || header.firstWord == kZgFirstWord;
}

uint64_t BytesPerSample(const tXMODE& mode) {
    return ZgEightBitSamples(mode) ? 1 : 2;
}

// The unpack buffer of a packed field: the whole window as 16-bit samples and some slack.
bool ProvideUnpackBuffer(FLD& field, uint64_t bytes) {
    if (field.second != nullptr && uint64_t(field.secondAllocSize) >= bytes) return true;
    const uint64_t rounded = (bytes + kUnpackAlign - 1) / kUnpackAlign * kUnpackAlign;
    void* buffer = std::aligned_alloc(kUnpackAlign, size_t(rounded));
    if (buffer == nullptr) return false;
    std::memset(buffer, 0, size_t(rounded));
    std::free(field.second);
    field.second = static_cast<uint16_t*>(buffer);
    field.secondAllocSize = int32_t(bytes);
    return true;
}

enum class HeaderStep { NotOne, Started, NoMemory };

// A block that may hold a field header: when it starts a new field, the record at the write
// index is prepared for it.
HeaderStep TryHeader(DeviceHandle* h, ZgStreamCursor& at, uint8_t* block, uint32_t length) {
    _CAMERA* cam = h->camera;
    FieldRing& ring = h->link->runtime->field;
    if (length < kZgHeaderBytes) return HeaderStep::NotOne;
    ZgHeader header;
    std::memcpy(&header, block, sizeof header);
    if (!Acceptable(cam, header)) return HeaderStep::NotOne;
    uint32_t version;
    std::memcpy(&version, block, sizeof version);
    W5_TRACE(1, "Got pack fn=%08X ver=%08X\n", header.fieldNumber, version);
    if (header.fieldNumber == at.lastFieldNumber && header.ringIndex == at.lastRingIndex)
        return HeaderStep::NotOne; // the field started last, sent again
    if (header.ringIndex != at.lastRingIndex && IsNewestMode(cam, header.ringIndex)) SetEvent(ring.newMode);

    const tXMODE& mode = cam->modeRing[header.ringIndex];
    if (mode.mode.dwBinX == 0 || mode.mode.dwBinY == 0) return HeaderStep::NotOne; // never filled
    const uint64_t expected = ZgPayloadLength(mode, header.flags);
    const uint64_t unpacked =
        uint64_t(mode.windowWidth) * mode.windowHeight * BytesPerSample(mode) + kUnpackSlack;
    // Lengths the record's 32-bit words cannot hold describe no field the camera can send.
    if (expected + kZgHeaderBytes > uint64_t(INT32_MAX) || unpacked > uint64_t(INT32_MAX))
        return HeaderStep::NotOne;

    FLD*& slot = ring.slots[cam->fieldHead];
    if (!ProvideFieldBlock(slot, 0)) return HeaderStep::NoMemory;
    if ((header.flags & kPacketPacked) != 0 && !ProvideUnpackBuffer(*slot, unpacked))
        return HeaderStep::NoMemory;
    IH packet;
    std::memcpy(&packet, block, sizeof packet);
    StartField(*slot, cam, packet, double(header.timeStamp));
    slot->inputLevels = header.inputLevels & 0xF;
    slot->data = reinterpret_cast<uint16_t*>(block + kZgHeaderBytes);
    ZgFrameBlockLength(*slot) = uint32_t(expected + kZgHeaderBytes);

    at.lastFieldNumber = header.fieldNumber;
    at.lastRingIndex = header.ringIndex;
    at.inField = true;
    at.header = block;
    at.expected = expected;
    at.received = 0;
    at.blocks = 0;
    return HeaderStep::Started;
}

// The complete field at the write index goes to the readers.
void Publish(DeviceHandle* h) {
    if (h->sensorOps.PreProcess != nullptr && h->sensorOps.PreProcess(h, h->camera) == 0) return;
    DevLinkEntry& link = *h->link;
    const _CAMERA* cam = link.camera;
    W5_TRACE(1, "Wi w=%d r=%d\n", int(cam->fieldHead), int(cam->fieldTail));
    // A queue held for a second drops the field: the next one overwrites it.
    static_cast<void>(CompleteField(link));
}

enum class EndStep { Incomplete, Done, Corrupt };

// The block of length bytes joined the field in progress.
EndStep EndCheck(DeviceHandle* h, ZgStreamCursor& at, uint32_t length) {
    at.received += length;
    ++at.blocks;
    const uint64_t needed = kZgHeaderBytes + at.expected + sizeof(uint16_t);
    if (at.received < needed)
        // A short transfer ends the camera's block: a field cut short by it never completes.
        return length == at.transferSize ? EndStep::Incomplete : EndStep::Corrupt;
    uint8_t* trailer = at.header + kZgHeaderBytes + at.expected;
    const uint16_t word = ReadWord(trailer);
    W5_TRACE(1, "%04X\n", word);
    if (word != kZgTrailer) return EndStep::Corrupt;
    // Cleared, so that a later field cut short over the same memory cannot pass as complete.
    std::memset(trailer, 0, sizeof word);
    // The readers take the payload's length from here, the unpacker among them.
    h->link->runtime->field.slots[h->camera->fieldHead]->fillCount = uint32_t(at.expected);
    Publish(h);
    return EndStep::Done;
}

// Examines the blocks from first to last, one transfer size apart, all full but the last.
int32_t Examine(DeviceHandle* h, ZgStreamCursor& at, uint8_t* first, uint8_t* last, uint32_t lastLength) {
    for (uint8_t* block = first; block <= last; block += at.transferSize) {
        const uint32_t length = block == last ? lastLength : at.transferSize;
        if (!at.inField) {
            const HeaderStep step = TryHeader(h, at, block, length);
            if (step == HeaderStep::NoMemory) return ZA_ERR_NO_MEMORY;
            if (step == HeaderStep::NotOne) continue;
        }
        const EndStep end = EndCheck(h, at, length);
        if (end == EndStep::Incomplete) continue;
        at.inField = false;
        // A corrupt field: its blocks behind the header are searched again, since the camera
        // may have cut it short and started the next field in one of them.
        if (end == EndStep::Corrupt) block = at.header;
    }
    return ZA_OK;
}

uint8_t* Following(const ZgStreamCursor& at, uint8_t* transfer) {
    uint8_t* next = transfer + at.transferSize;
    return next == at.ringEnd ? at.ringStart : next;
}

} // namespace

bool ZgEightBitSamples(const tXMODE& mode) {
    return (uint32_t(mode.mode.dwRDO) & kRdo8Bit) != 0 || mode.bitsPerSample == 8;
}

uint64_t ZgPayloadLength(const tXMODE& mode, uint8_t flags) {
    const uint64_t length = uint64_t(mode.windowWidth) * mode.windowHeight * BytesPerSample(mode);
    if ((flags & kPacketPacked) == 0) return length;
    auto roundUp = [](uint64_t bytes, uint64_t group) { return (bytes + group - 1) / group * group; };
    switch (flags & kPacketDepthMask) {
    case 10:
        return roundUp(length * 5 / 8, 20);
    case 12:
        return roundUp(length * 3 / 4, 24);
    default:
        return length;
    }
}

uint32_t& ZgFrameBlockLength(FLD& field) {
    return field.familyWords[kFrameBlockWord];
}
uint32_t ZgFrameBlockLength(const FLD& field) {
    return field.familyWords[kFrameBlockWord];
}

uint32_t ZgPacketsPerTransfer(const _CAMERA* cam) {
    return std::clamp(cam->packetsPerTransferBlock, kZgMinPacketsPerTransfer, kZgMaxPacketsPerTransfer);
}

int32_t ZgStreamReady(DeviceHandle* h, ZgStreamCursor& at) {
    const _CAMERA* cam = h->camera;
    const StreamArea* area = StreamOf(h);
    at = ZgStreamCursor{};
    if (area == nullptr || area->start == nullptr || cam->m_maxBufferSize < kZgHeaderBytes)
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

int32_t ZgTakeTransfer(DeviceHandle* h, ZgStreamCursor& at, uint8_t* transfer, uint32_t length) {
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
    return Examine(h, at, block, block, length);
}

namespace {

int32_t ZgReady(DeviceHandle* h, void* state) {
    return ZgStreamReady(h, *static_cast<ZgStreamCursor*>(state));
}

int32_t ZgTake(DeviceHandle* h, void* state, uint8_t* transfer, uint32_t length) {
    return ZgTakeTransfer(h, *static_cast<ZgStreamCursor*>(state), transfer, length);
}

} // namespace

uint32_t zg_WorkerThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    cam->packetsPerTransfer = ZgPacketsPerTransfer(cam);
    ZgStreamCursor at;
    return RunAcquisitionWorker(h, {cam->packetsPerTransfer, kStreamFlags, 0, kStreamBuffers},
                                {ZgReady, ZgTake, &at});
}

uint32_t zg_BusSpeedThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    HANDLE self = WaitForOwnHandle(h->link->runtime->acquisition.bus);
    if (self == nullptr) {
        W5_TRACE(4, "zg_BusSpeedThread  - error on start waiting for hBusSpeedThread\n");
        Shared(cam->busStatus).store(ZA_ERR_THREAD_START);
        return ZA_ERR_THREAD_START;
    }
    const int oldPriority = GetThreadPriority(self);
    cam->packetsPerTransfer = ZgPacketsPerTransfer(cam);
    const int32_t status =
        zaStartDataStreaming(h, cam, cam->packetsPerTransfer, kStreamFlags, 0, kStreamBuffers);
    if (status != ZA_OK) {
        Shared(cam->busStatus).store(uint32_t(status));
        return ZA_OK;
    }
    SetThreadPriority(self, kStreamThreadPriority);
    Shared(cam->busRunning).store(1);
    W5_TRACE(1, "BusSpeedThread is up\n");

    const uint64_t start = w5clock::MonotonicMs();
    uint64_t bytes = 0; // as received: a short transfer counts its real length
    uint32_t failedInARow = 0;
    while (Shared(cam->busRunning).load()) {
        uint8_t* transfer = nullptr;
        uint32_t length = 0;
        if (NextTransfer(h, cam, failedInARow, transfer, length) != ZA_OK) break;
        if (transfer == nullptr) continue;
        bytes += length;
        const uint64_t elapsedMs = w5clock::MonotonicMs() - start;
        if (elapsedMs == 0) continue;
        const uint64_t mbits = bytes * 8 / (elapsedMs * 1000);
        Shared(cam->busMeasuredSpeed).store(uint32_t(std::min<uint64_t>(mbits, UINT32_MAX)));
        Shared(cam->busErrors).store(0);
    }

    SetThreadPriority(self, oldPriority);
    static_cast<void>(zaStopDataStreaming(h, cam));
    Sleep(kStreamEndSettleMs);
    Shared(cam->busRunning).store(0);
    return ZA_OK;
}
