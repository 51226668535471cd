#include "families/ze/ze_worker.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/camera_time.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "families/packet_header.h"
#include "families/unpack_field.h"
#include "families/unpack_grouped.h"
#include "families/ze/ze_scramble.h"
#include "families/ze/ze_update.h"
#include "families/zf/zf_unpack.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/streaming_glue.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kStreamFlags = 9;
constexpr uint32_t kStreamBuffers = 10;
constexpr uint32_t kDiscardedTransfers = 7; // of a bus test, while the link settles
constexpr uint32_t kImageWaitMs = 200;
constexpr int kSnapshotPositive = 0, kSnapshotNegative = 1;
// The start status of a bus test whose stream gives no transfer behind the discarded ones.
constexpr int32_t kNoTestTransfer = 38;

bool KnownMarker(uint16_t marker) {
    return marker == kMarkerNormal || marker == kMarkerFifoOverflow || marker == kMarkerSnapshot0 ||
           marker == kMarkerSnapshot1;
}

// The header's own checks: depth, number, a filled mode entry, a packet count the camera can
// send, a known marker, and no more samples than the field blocks hold.
bool Acceptable(const _CAMERA* cam, const IH& header) {
    const uint32_t bits = header.flags & kPacketDepthMask;
    if (bits == 0 || header.fieldNumber < 0) return false;
    if (cam->modeRing[header.ringIndex].sequence == kEmptyModeEntry) return false;
    if (header.packetIndex > kZeMaxHeaderWord || !KnownMarker(header.marker)) return false;
    const uint64_t packet = cam->m_maxBytesInPacket;
    if (packet <= kBlockHeaderBytes) return false;
    const uint64_t samplesPerPacket = (packet - kBlockHeaderBytes) * 16 / bits;
    return uint64_t(header.packetIndex) * samplesPerPacket <= FieldCapacity(cam);
}

void Signal(DeviceHandle* h, const IH& header) {
    FieldRing& ring = h->link->runtime->field;
    switch (header.marker) {
    case kMarkerFifoOverflow:
        W5_TRACE(4, "Frame# %d pkt %d Camera fifo overflow\n", int(header.fieldNumber), int(header.packetIndex));
        break;
    case kMarkerSnapshot0:
        SetEvent(ring.snapshot[kSnapshotPositive]);
        W5_TRACE(1, "Snapshot Pos\n");
        break;
    case kMarkerSnapshot1:
        SetEvent(ring.snapshot[kSnapshotNegative]);
        W5_TRACE(1, "Snapshot Neg\n");
        break;
    default:
        break;
    }
}

HeaderStep TryHeader(DeviceHandle* h, BlockStreamCursor& at, uint8_t* block, uint32_t) {
    _CAMERA* cam = h->camera;
    FieldRing& ring = h->link->runtime->field;
    IH header;
    std::memcpy(&header, block, sizeof header);
    if (!Acceptable(cam, header)) return HeaderStep::NotOne;
    Signal(h, header);
    if (!IsNewBlockField(h, at, uint32_t(header.fieldNumber), header.ringIndex)) return HeaderStep::NotOne;

    const tXMODE& mode = cam->modeRing[header.ringIndex];
    const uint64_t expected = ZePayloadLength(mode, header.flags & kPacketDepthMask);
    const uint64_t unpacked = std::max(UnpackedBufferBytes(UnpackedFieldBytes(FAMILY_ZE, mode)), FieldCapacity(cam));
    // Lengths the record's 32-bit words cannot hold describe no field the camera can send.
    if (expected == 0 || expected + kBlockHeaderBytes > uint64_t(INT32_MAX) || unpacked > uint64_t(INT32_MAX))
        return HeaderStep::NotOne;

    // The slot keeps its own copy of the payload (Publish): the stream goes on writing into the
    // transfer memory while a reader still works on the field.
    const uint64_t copy = std::max(expected, ZeScrambledBytes(cam->usb20.scramblePrefix, cam->m_maxBytesInPacket,
                                                              uint32_t(expected + kBlockHeaderBytes)));
    FLD*& slot = ring.slots[cam->fieldHead];
    if (!ProvideFieldBlock(slot, copy) || !ProvideUnpackBuffer(*slot, unpacked)) return HeaderStep::NoMemory;
    StartField(*slot, cam, header, FieldTimeStamp(header.cycleTime, cam->timeOffset, getSysTime()));
    slot->data = reinterpret_cast<uint16_t*>(block + kBlockHeaderBytes);
    BlockFieldLength(*slot) = uint32_t(expected + kBlockHeaderBytes);
    BeginBlockField(at, block, uint32_t(header.fieldNumber), header.ringIndex, expected);
    return HeaderStep::Started;
}

void Publish(DeviceHandle* h, BlockStreamCursor& at) {
    DevLinkEntry& link = *h->link;
    _CAMERA* cam = h->camera;
    FLD*& slot = link.runtime->field.slots[cam->fieldHead];
    // Out of the transfer memory into the slot's block, which TryHeader made large enough.
    const uint8_t* payload = at.header + kBlockHeaderBytes;
    if (!ProvideFieldBlock(slot, at.expected)) return;
    std::memcpy(slot->data, payload, size_t(at.expected));
    // A queue held for a second drops the field: the next one overwrites it.
    static_cast<void>(CompleteField(link));
}

constexpr BlockFieldFormat kZeFormat{TryHeader, kZeTrailer, Publish};

int32_t Ready(DeviceHandle* h, void* state) {
    return ZeStreamReady(h, *static_cast<BlockStreamCursor*>(state));
}

int32_t Take(DeviceHandle* h, void* state, uint8_t* transfer, uint32_t length) {
    return ZeTakeTransfer(h, *static_cast<BlockStreamCursor*>(state), transfer, length);
}

// The bus test's state: the pattern check running on over the transfers and the count.
struct ZeBusTest {
    BusPatternCheck check;
    uint64_t start = 0;
    uint64_t transfers = 0;
    uint32_t errors = 0;
};

int32_t BusBegin(DeviceHandle* h, void* state) {
    _CAMERA* cam = h->camera;
    void* transfer = nullptr;
    for (uint32_t round = 0; round < kDiscardedTransfers; ++round) {
        static_cast<void>(zaWaitForImage(h, cam, kImageWaitMs));
        static_cast<void>(zaAcquireFirstImage(h, cam, &transfer));
    }
    static_cast<void>(zaWaitForImage(h, cam, kImageWaitMs));
    if (zaAcquireFirstImage(h, cam, &transfer) != ZA_OK) return kNoTestTransfer;
    static_cast<ZeBusTest*>(state)->start = w5clock::MonotonicMs();
    return ZA_OK;
}

void BusTake(DeviceHandle* h, void* state, uint8_t* transfer, uint32_t length) {
    ZeBusTest& test = *static_cast<ZeBusTest*>(state);
    _CAMERA* cam = h->camera;
    const uint32_t packet = cam->m_maxBytesInPacket;
    ++test.transfers;
    test.errors += ze_CheckBusPattern(test.check, {transfer, length}, packet);
    // A few wrong words in a transfer are the link's normal noise.
    if (test.errors < kZeSpareRunLimit) test.errors = 0;
    const uint64_t elapsedMs = w5clock::MonotonicMs() - test.start;
    if (elapsedMs > 0) {
        const uint64_t bits = uint64_t(cam->packetsPerTransfer) * test.transfers * packet * 8;
        Shared(cam->busMeasuredSpeed).store(uint32_t(std::min<uint64_t>(bits / (elapsedMs * 1000), UINT32_MAX)));
    }
    Shared(cam->busErrors).store(test.errors);
}

// The stream of a worker or bus test: the configured packets per transfer, put in use. False
// without a context.
bool RequestOfRun(DeviceHandle* h, StreamRequest& request) {
    const ContextUse use(h);
    if (use.cam == nullptr) return false;
    use.cam->packetsPerTransfer = use.cam->packetsPerTransferBlock;
    request = {use.cam->packetsPerTransfer, kStreamFlags, 0, kStreamBuffers};
    return true;
}

} // namespace

uint64_t ZePayloadLength(const tXMODE& mode, uint32_t bitsPerSample) {
    // The readout's samples (kept to 31 bits), each line and the line count rounded up to even.
    const uint64_t n = std::min<uint64_t>(UnpackedFieldBytes(FAMILY_ZE, mode) / 2, INT32_MAX);
    auto roundUp = [](uint64_t bytes, uint64_t group) { return (bytes + group - 1) / group * group; };
    switch (bitsPerSample) {
    case 10:
        return roundUp((2 * n * 5 + 7) / 8, 20);
    case 12:
        return roundUp((2 * n * 3 + 3) / 4, 24);
    case 8:
        return n + 2;
    default:
        return 2 * n;
    }
}

int32_t ZeStreamReady(DeviceHandle* h, BlockStreamCursor& at) {
    if (const int32_t made = OpenSnapshotEvents(h->link->runtime->field)) return made;
    return BlockStreamReady(h, at);
}

int32_t ZeTakeTransfer(DeviceHandle* h, BlockStreamCursor& at, uint8_t* transfer, uint32_t length) {
    return BlockStreamTake(h, at, kZeFormat, transfer, length);
}

uint32_t ze_WorkerThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    StreamRequest request;
    if (!RequestOfRun(h, request)) return ZA_ERR_NO_CONTEXT;
    BlockStreamCursor at;
    return RunAcquisitionWorker(h, request, {Ready, Take, &at});
}

uint32_t ze_BusSpeedThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    StreamRequest request;
    if (!RequestOfRun(h, request)) return ZA_ERR_NO_CONTEXT;
    ZeBusTest test;
    return RunBusSpeedWorker(h, request, {BusBegin, BusTake, &test});
}

int32_t ze_U12_16(_CAMERA* cam, FLD*& field, IH* packet) {
    if (cam == nullptr || field == nullptr || field->data == nullptr || packet == nullptr) return 0;
    const uint32_t payload = cam->usb20.scramblePrefix; // the packet behind its header
    auto* bytes = reinterpret_cast<uint8_t*>(packet) + sizeof(IH);
    if (packet->flags & kPacketPacked) ze_Descramble({bytes, payload}, 0, cam->m_maxBytesInPacket, payload);
    if (packet->fieldNumber != field->fieldNumber) return 0;
    const uint64_t area = FieldBlockArea(*field, UnpackedFieldBytes(FAMILY_ZE, field->xmode));
    return UnpackCarriedPacket(cam->zf, payload, *field, packet, area);
}
