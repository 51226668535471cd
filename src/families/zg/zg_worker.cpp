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
#include "families/block_stream.h"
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

bool Acceptable(const _CAMERA* cam, const ZgHeader& header) {
    const uint32_t format = header.flags & kPacketDepthMask;
    if (format != 8 && format != 10 && format != 12) return false;
    if (header.marker != kMarkerNormal && header.marker != kMarkerFifoOverflow) return false;
    return (cam->sensor.capability & kZgCapFirstWord) == 0 || header.firstWord == kZgFirstWord;
}

uint64_t BytesPerSample(const tXMODE& mode) {
    return ZgEightBitSamples(mode) ? 1 : 2;
}

// A block that may hold a field header: when it starts a new field, the record at the write
// index is prepared for it.
HeaderStep TryHeader(DeviceHandle* h, BlockStreamCursor& at, uint8_t* block, uint32_t) {
    _CAMERA* cam = h->camera;
    FieldRing& ring = h->link->runtime->field;
    ZgHeader header;
    std::memcpy(&header, block, sizeof header);
    if (!Acceptable(cam, header)) return HeaderStep::NotOne;
    uint32_t version;
    std::memcpy(&version, block, sizeof version);
    W5_TRACE(1, "Got pack fn=%08X ver=%08X\n", header.fieldNumber, version);
    if (!IsNewBlockField(h, at, header.fieldNumber, header.ringIndex)) return HeaderStep::NotOne;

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

    BeginBlockField(at, block, header.fieldNumber, header.ringIndex, expected);
    return HeaderStep::Started;
}

// The complete field at the write index goes to the readers.
void Publish(DeviceHandle* h, BlockStreamCursor&) {
    if (h->sensorOps.PreProcess != nullptr && h->sensorOps.PreProcess(h, h->camera) == 0) return;
    DevLinkEntry& link = *h->link;
    // A queue held for a second drops the field: the next one overwrites it.
    static_cast<void>(CompleteField(link));
}

constexpr BlockFieldFormat kZgFormat{TryHeader, kZgTrailer, Publish};

} // namespace

bool ZgEightBitSamples(const tXMODE& mode) {
    return (uint32_t(mode.mode.dwRDO) & kRdo8Bit) != 0;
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
    return BlockFieldLength(field);
}
uint32_t ZgFrameBlockLength(const FLD& field) {
    return BlockFieldLength(field);
}

uint32_t ZgPacketsPerTransfer(const _CAMERA* cam) {
    return std::clamp(cam->packetsPerTransferBlock, kZgMinPacketsPerTransfer, kZgMaxPacketsPerTransfer);
}

int32_t ZgStreamReady(DeviceHandle* h, ZgStreamCursor& at) {
    return BlockStreamReady(h, at);
}

int32_t ZgTakeTransfer(DeviceHandle* h, ZgStreamCursor& at, uint8_t* transfer, uint32_t length) {
    return BlockStreamTake(h, at, kZgFormat, transfer, length);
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

namespace {

// The zg link's speed: the bytes received over the time since the camera was asked to send.
// The clock starts when the data stream is switched on, its transfers already submitted (the
// stream area notes the moment): a thread that comes to its first transfer late (a busy
// machine) must not start the clock then, as the transfers carried meanwhile would be counted
// in less time than they took and the link measured faster than it is; nor may the clock run
// while the buffers are set up, which a busy machine makes slow and the link carries nothing.
struct ZgBusCount {
    uint64_t start;
    uint64_t bytes; // as received: a short transfer counts its real length
};

int32_t ZgBusBegin(DeviceHandle* h, void* state) {
    ZgBusCount& count = *static_cast<ZgBusCount*>(state);
    count.bytes = 0;
    if (const StreamArea* area = StreamOf(h)) count.start = std::max(count.start, area->switchedOnMs);
    return ZA_OK;
}

void ZgBusTake(DeviceHandle* h, void* state, uint8_t*, uint32_t length) {
    ZgBusCount& count = *static_cast<ZgBusCount*>(state);
    _CAMERA* cam = h->camera;
    count.bytes += length;
    const uint64_t elapsedMs = w5clock::MonotonicMs() - count.start;
    if (elapsedMs == 0) return;
    const uint64_t mbits = count.bytes * 8 / (elapsedMs * 1000);
    Shared(cam->busMeasuredSpeed).store(uint32_t(std::min<uint64_t>(mbits, UINT32_MAX)));
    Shared(cam->busErrors).store(0);
}

} // namespace

uint32_t zg_BusSpeedThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    cam->packetsPerTransfer = ZgPacketsPerTransfer(cam);
    ZgBusCount count{w5clock::MonotonicMs(), 0};
    return RunBusSpeedWorker(h, {cam->packetsPerTransfer, kStreamFlags, 0, kStreamBuffers},
                             {ZgBusBegin, ZgBusTake, &count});
}
