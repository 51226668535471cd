#include "families/field_worker.h"

#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/camera_time.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/packet_header.h"
#include "platform/pal.h"
#include "platform/poll.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "transport/streaming_glue.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kImageWaitMs = 200;
constexpr uint32_t kHandleWaitPolls = 1000;
// Failed transfers in a row after which the stream counts as broken (a stalled endpoint fails
// every transfer at once), so the worker ends instead of spinning.
constexpr uint32_t kFailedTransfersLimit = 64;

// The packet families' stream: where the worker stands, the family's packet step and the
// size of the camera's packets.
struct PacketStream {
    PacketCursor at;
    UnpackSlot unpack;
    uint32_t packetSize;
};

// The transport lays the packets into its ring at the size the camera reports; the family
// walks and unpacks them at the size its camera sends. Two sizes that differ are no stream
// the family can read: each packet would be unpacked over its neighbour or past the ring.
int32_t PacketsReady(DeviceHandle* h, void* state) {
    PacketStream& s = *static_cast<PacketStream*>(state);
    s.unpack = h->link->runtime->family.U12_16; // built by the starter
    if (s.unpack == nullptr) return ZA_ERR_NOT_SUPPORTED;
    if (s.packetSize <= sizeof(IH)) return ZA_ERR_INVALID_ARGUMENT;
    const uint32_t reported = h->link->camera->m_maxBytesInPacket;
    if (reported != s.packetSize) {
        W5_TRACE(4, "WorkerThread: the camera reports packets of %u bytes, its stream has %u\n", unsigned(reported),
                 unsigned(s.packetSize));
        return ZA_ERR_RESOURCES;
    }
    return ZA_OK;
}

int32_t TakePackets(DeviceHandle* h, void* state, uint8_t* block, uint32_t length) {
    PacketStream& s = *static_cast<PacketStream*>(state);
    for (uint32_t offset = 0; length >= s.packetSize && offset <= length - s.packetSize;
         offset += s.packetSize) {
        auto* packet = reinterpret_cast<IH*>(block + offset);
        if (!TakePacket(*h->link, s.at, s.unpack, packet, s.packetSize)) return ZA_ERR_NO_MEMORY;
    }
    return ZA_OK;
}

// Transfers into fields until the running flag is cleared: 0, or why the worker ends.
int32_t Stream(DeviceHandle* h, _CAMERA* cam, const TransferConsumer& consumer) {
    uint32_t failedInARow = 0;
    while (Shared(cam->acquisitionRunning).load()) {
        uint8_t* transfer = nullptr;
        uint32_t length = 0;
        if (consumer.poll) consumer.poll(h, consumer.state);
        if (const int32_t ended = NextTransfer(h, cam, failedInARow, transfer, length)) return ended;
        if (transfer == nullptr) continue;
        if (const int32_t ended = consumer.take(h, consumer.state, transfer, length)) return ended;
    }
    return ZA_OK;
}

} // namespace

uint64_t FieldCapacity(const _CAMERA* cam) {
    const int32_t width = cam->profile.params.Hfield;
    const int32_t height = cam->profile.params.Vfield;
    return width > 0 && height > 0 ? 2 * uint64_t(width) * uint64_t(height) : 0;
}

uint64_t FieldRoomOfPacket(const _CAMERA* cam, const IH& header, uint32_t packetSize) {
    const uint64_t payload = UnpackedPayloadBytes(packetSize, sizeof(IH), header.flags & kPacketDepthMask);
    return PacketRoom(header.packetIndex, payload, FieldCapacity(cam));
}

bool TakePacket(DevLinkEntry& link, PacketCursor& at, UnpackSlot unpack, IH* packet, uint32_t packetSize) {
    _CAMERA* cam = link.camera;
    IH header;
    std::memcpy(&header, packet, sizeof header);
    if (!IsDataPacket(cam, header)) return true;
    // A packet that runs past the field's end is taken (it may be the field's last): the
    // family's unpack cuts its copy at the end through FieldRoomOfPacket.
    if (UnpackedPayloadBytes(packetSize, sizeof(IH), header.flags & kPacketDepthMask) != 0 &&
        FieldRoomOfPacket(cam, header, packetSize) == 0)
        return true;

    // A field starts at its beginning only: a new number or mode with an index that went back.
    const bool modeChanged = header.ringIndex != at.ringIndex;
    const bool starts =
        (modeChanged || header.fieldNumber != at.fieldNumber) && header.packetIndex <= at.packetIndex;
    at.fieldNumber = header.fieldNumber;
    at.ringIndex = header.ringIndex;
    at.packetIndex = header.packetIndex;
    FLD*& slot = link.runtime->field.slots[cam->fieldHead];
    if (starts) {
        if (modeChanged && IsNewestMode(cam, header.ringIndex)) SetEvent(link.runtime->field.newMode);
        if (!ProvideFieldBlock(slot, FieldCapacity(cam))) return false;
        StartField(*slot, cam, header, FieldTimeStamp(header.cycleTime, cam->timeOffset, getSysTime()));
        at.filling = true;
    } else if (!at.filling) {
        return true; // the rest of a field whose start was not seen, or behind a completed one
    }
    if (unpack(cam, slot, packet) != 0) {
        at.filling = false;
        static_cast<void>(CompleteField(link)); // a busy queue leaves the field at head for the next one
    }
    return true;
}

HANDLE WaitForOwnHandle(HANDLE& published) {
    HANDLE self = nullptr;
    w5clock::PollFor(kHandleWaitPolls, 1, [&] { return (self = Published(published).load()) != nullptr; });
    return self;
}

bool IsNewestMode(_CAMERA* cam, uint8_t ringIndex) {
    return cam->modeRing[ringIndex].sequence == std::atomic_ref<int32_t>(cam->modeSequence).load();
}

int32_t NextTransfer(DeviceHandle* h, _CAMERA* cam, uint32_t& failedInARow, uint8_t*& transfer,
                     uint32_t& length) {
    transfer = nullptr;
    length = 0;
    const int32_t waited = zaWaitForImage(h, cam, kImageWaitMs);
    if (waited == ZA_ERR_TIMEOUT) return ZA_OK;
    if (waited == ZA_ERR_NO_IMAGE) {
        // A failed transfer stays at the head of the ring until it is taken.
        void* failed = nullptr;
        static_cast<void>(zaAcquireFirstImage(h, cam, &failed));
        if (++failedInARow < kFailedTransfersLimit) return ZA_OK;
        W5_TRACE(4, "WorkerThread: %u failed transfers in a row\n", unsigned(failedInARow));
        return ZA_ERR_NO_IMAGE;
    }
    if (waited != ZA_OK) return waited; // the camera is gone
    void* block = nullptr;
    if (const int32_t taken = zaAcquireFirstImage(h, cam, &block); taken != ZA_OK) {
        // A transport whose wait cannot tell (PCI Express) fails the take itself once its
        // camera is gone: that too ends the worker, not spins it.
        return ++failedInARow < kFailedTransfersLimit ? ZA_OK : taken;
    }
    failedInARow = 0;
    if (block == nullptr) {
        // The caller still reads a field in the buffer the take would give back: the worker
        // looks again once the caller lets go of it (or a stop wakes it).
        if (h->link->stream->heldBack) WaitForHoldChange(*h->link->stream, kImageWaitMs);
        return ZA_OK;
    }
    transfer = static_cast<uint8_t*>(block);
    length = h->link->stream->currentLength;
    return ZA_OK;
}

uint32_t RunFieldWorker(DeviceHandle* h, const StreamRequest& request, uint32_t packetSize) {
    PacketStream stream{};
    stream.packetSize = packetSize;
    return RunAcquisitionWorker(h, request, {PacketsReady, TakePackets, &stream, nullptr, FieldCapacity});
}

uint32_t RunAcquisitionWorker(DeviceHandle* h, const StreamRequest& request,
                              const TransferConsumer& consumer) {
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    DevLinkEntry& link = *h->link;

    // The ring and its blocks are in place before the camera sends: a camera that cannot wait
    // (an isochronous one) goes on filling the receive ring while the worker makes a block.
    int32_t status = OpenFieldRing(link);
    if (status == ZA_OK && consumer.fieldBytes) status = ProvideFieldBlocks(link, consumer.fieldBytes(cam));
    if (status == ZA_OK) status = zaStartImageStreaming(h, cam, request.a, request.b, request.c, request.buffers);
    const bool streaming = status == ZA_OK;
    if (status == ZA_OK) status = consumer.ready(h, consumer.state);
    HANDLE self = status == ZA_OK ? WaitForOwnHandle(link.runtime->acquisition.worker) : nullptr;
    if (status == ZA_OK && self == nullptr) {
        W5_TRACE(3, "WorkerThread - error on start waiting for hWorkerThread\n");
        status = ZA_ERR_THREAD_START;
    }
    const int oldPriority = self ? GetThreadPriority(self) : 0;
    if (self) SetThreadPriority(self, kStreamThreadPriority);
    if (status != ZA_OK) {
        if (streaming) static_cast<void>(zaStopImageStreaming(h, cam)); // the start's failure is reported
        CloseFieldRing(link); // the blocks made for a stream that did not start
        if (self) SetThreadPriority(self, oldPriority);
        Shared(cam->workerStatus).store(uint32_t(status));
        return uint32_t(status);
    }
    Shared(h->acquiring).store(1);
    Shared(cam->acquisitionRunning).store(1);
    W5_TRACE(1, "WorkerThread is up\n");

    const int32_t result = Stream(h, cam, consumer);

    SetThreadPriority(self, oldPriority);
    // No reader takes a queued field once the stream's buffers, where fields may lie in place,
    // are about to go; the transport keeps them while a reader holds one it took.
    static_cast<void>(ResetFieldQueue(link));
    static_cast<void>(zaStopImageStreaming(h, cam)); // the stream's own end is what is reported
    Sleep(kStreamEndSettleMs);
    // The end code first: whoever sees the running flag clear may read it at once.
    Shared(cam->acquisitionWorkerResult).store(uint32_t(result));
    Shared(cam->acquisitionRunning).store(0);
    Shared(h->acquiring).store(0);
    CloseFieldRing(link);
    return uint32_t(result);
}

uint32_t RunBusSpeedWorker(DeviceHandle* h, const StreamRequest& request, const BusMeasurement& measurement) {
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    HANDLE self = WaitForOwnHandle(h->link->runtime->acquisition.bus);
    if (self == nullptr) {
        W5_TRACE(4, "BusSpeedThread - error on start waiting for hBusSpeedThread\n");
        Shared(cam->busStatus).store(ZA_ERR_THREAD_START);
        return ZA_ERR_THREAD_START;
    }
    const int oldPriority = GetThreadPriority(self);
    const int32_t status = zaStartDataStreaming(h, cam, request.a, request.b, request.c, request.buffers);
    if (status != ZA_OK) {
        Shared(cam->busStatus).store(uint32_t(status));
        return ZA_OK;
    }
    SetThreadPriority(self, kStreamThreadPriority);
    Shared(cam->busRunning).store(1);
    W5_TRACE(1, "BusSpeedThread is up\n");

    if (const int32_t begun = measurement.begin(h, measurement.state)) {
        Shared(cam->busStatus).store(uint32_t(begun));
    } else {
        uint32_t failedInARow = 0;
        while (Shared(cam->busRunning).load()) {
            uint8_t* transfer = nullptr;
            uint32_t length = 0;
            if (NextTransfer(h, cam, failedInARow, transfer, length) != ZA_OK) break;
            if (transfer != nullptr) measurement.take(h, measurement.state, transfer, length);
        }
    }

    SetThreadPriority(self, oldPriority);
    static_cast<void>(zaStopDataStreaming(h, cam));
    Sleep(kStreamEndSettleMs);
    Shared(cam->busRunning).store(0);
    return ZA_OK;
}
