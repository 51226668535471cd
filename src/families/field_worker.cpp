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
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "transport/streaming_glue.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kImageWaitMs = 200;
constexpr uint32_t kEndSettleMs = 50;
constexpr uint32_t kHandleWaitPolls = 1000;
constexpr int kWorkerPriority = 2; // the highest of the normal policy
// Failed transfers in a row after which the stream counts as broken (a stalled endpoint fails
// every transfer at once), so the worker ends instead of spinning.
constexpr uint32_t kFailedTransfersLimit = 64;

// The starter publishes the worker's handle once the thread exists.
HANDLE WaitForOwnHandle(AcquisitionThreads& threads) {
    for (uint32_t poll = 0; poll < kHandleWaitPolls; ++poll) {
        if (HANDLE self = Published(threads.worker).load()) return self;
        Sleep(1);
    }
    return nullptr;
}

bool NewestMode(_CAMERA* cam, uint8_t ringIndex) {
    return cam->modeRing[ringIndex].sequence == std::atomic_ref<int32_t>(cam->modeSequence).load();
}

// Blocks of packets into fields until the running flag is cleared: 0, or why the worker ends.
int32_t Stream(DeviceHandle* h, _CAMERA* cam, UnpackSlot unpack) {
    DevLinkEntry& link = *h->link;
    const uint32_t packetSize = cam->m_maxBytesInPacket;
    PacketCursor at;
    uint32_t failedInARow = 0;
    while (Shared(cam->acquisitionRunning).load()) {
        const int32_t waited = zaWaitForImage(h, cam, kImageWaitMs);
        if (waited == ZA_ERR_TIMEOUT) continue;
        if (waited == ZA_ERR_NO_IMAGE) {
            // A failed transfer stays at the head of the ring until it is taken.
            void* failed = nullptr;
            static_cast<void>(zaAcquireFirstImage(h, cam, &failed));
            if (++failedInARow < kFailedTransfersLimit) continue;
            W5_TRACE(4, "WorkerThread: %u failed transfers in a row\n", unsigned(failedInARow));
            return ZA_ERR_NO_IMAGE;
        }
        if (waited != ZA_OK) return waited; // the camera is gone
        failedInARow = 0;
        void* block = nullptr;
        if (zaAcquireFirstImage(h, cam, &block) != ZA_OK || block == nullptr) continue;
        const uint32_t length = link.stream->currentLength;
        for (uint32_t offset = 0; length >= packetSize && offset <= length - packetSize;
             offset += packetSize) {
            auto* packet = reinterpret_cast<IH*>(static_cast<uint8_t*>(block) + offset);
            if (!TakePacket(link, at, unpack, packet, packetSize)) return ZA_ERR_NO_MEMORY;
        }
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
        if (modeChanged && NewestMode(cam, header.ringIndex)) SetEvent(link.runtime->field.newMode);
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

uint32_t RunFieldWorker(DeviceHandle* h, const StreamRequest& request) {
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    DevLinkEntry& link = *h->link;
    const UnpackSlot unpack = link.runtime->family.U12_16; // built by the starter

    int32_t status = unpack ? zaStartImageStreaming(h, cam, request.a, request.b, request.c, request.buffers)
                            : ZA_ERR_NOT_SUPPORTED;
    const bool streaming = status == ZA_OK;
    if (status == ZA_OK && cam->m_maxBytesInPacket <= sizeof(IH)) status = ZA_ERR_INVALID_ARGUMENT;
    HANDLE self = status == ZA_OK ? WaitForOwnHandle(link.runtime->acquisition) : nullptr;
    if (status == ZA_OK && self == nullptr) {
        W5_TRACE(3, "WorkerThread - error on start waiting for hWorkerThread\n");
        status = ZA_ERR_THREAD_START;
    }
    const int oldPriority = self ? GetThreadPriority(self) : 0;
    if (self) SetThreadPriority(self, kWorkerPriority);
    if (status == ZA_OK) status = OpenFieldRing(link);
    if (status != ZA_OK) {
        if (streaming) static_cast<void>(zaStopImageStreaming(h, cam)); // the start's failure is reported
        if (self) SetThreadPriority(self, oldPriority);
        Shared(cam->workerStatus).store(uint32_t(status));
        return uint32_t(status);
    }
    Shared(h->acquiring).store(1);
    Shared(cam->acquisitionRunning).store(1);
    W5_TRACE(3, "WorkerThread is up\n");

    const int32_t result = Stream(h, cam, unpack);

    SetThreadPriority(self, oldPriority);
    static_cast<void>(zaStopImageStreaming(h, cam)); // the stream's own end is what is reported
    Sleep(kEndSettleMs);
    // The end code first: whoever sees the running flag clear may read it at once.
    Shared(cam->acquisitionWorkerResult).store(uint32_t(result));
    Shared(cam->acquisitionRunning).store(0);
    Shared(h->acquiring).store(0);
    CloseFieldRing(link);
    return uint32_t(result);
}
