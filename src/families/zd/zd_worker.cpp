#include "families/zd/zd_worker.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "device/mode_state.h"
#include "families/block_stream.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "families/packet_header.h"
#include "families/zd/zd_frame.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kStreamFlags = 9;
constexpr uint32_t kStreamBuffers = 10;
constexpr uint8_t kWindowReadout = 0x10; // the chunk holds the window only, not whole lines

uint64_t AtLeastOne(int32_t v) {
    return v > 1 ? uint64_t(v) : 1;
}

bool KnownMarker(uint16_t marker) {
    return marker == kMarkerNormal || marker == kMarkerFifoOverflow || marker == kMarkerSnapshot0 ||
           marker == kMarkerSnapshot1;
}

// Where the worker stands: the field published last and the chunk looked at last.
struct ZdCursor {
    BlockStreamCursor published; // its field number and mode index
    uint32_t chunk = 0;          // header word 0 of the previous chunk
    uint32_t chunkSize = 0;
};

// The external input the board reported wakes the snapshot waiters of the trigger's polarity.
void ExternalInput(DeviceHandle* h, _CAMERA* cam) {
    if (h->link == nullptr || h->link->runtime == nullptr) return;
    if (HANDLE event = h->link->runtime->field.snapshot[cam->sensor.triggerInverted != 0 ? 1 : 0]) SetEvent(event);
}

bool Acceptable(const _CAMERA* cam, const IH& header, uint32_t chunkSize) {
    if ((header.flags & kPacketDepthMask) == 0 || header.fieldNumber < 0) return false;
    if (cam->modeRing[header.ringIndex].sequence == kEmptyModeEntry || !KnownMarker(header.marker)) return false;
    return uint64_t(chunkSize - sizeof(IH)) * header.packetIndex <= FieldCapacity(cam);
}

void TraceNoHeader(const uint8_t* chunk) {
    uint32_t w[6];
    std::memcpy(w, chunk, sizeof w);
    W5_TRACE(4, "Don't have header\n");
    W5_TRACE(4, "%08X %08X %08X %08X %08X %08X\n", w[0], w[1], w[2], w[3], w[4], w[5]);
}

int32_t Ready(DeviceHandle* h, void* state) {
    ZdCursor& at = *static_cast<ZdCursor*>(state);
    _CAMERA* cam = h->camera;
    StreamArea* area = StreamOf(h);
    if (area == nullptr) return ZA_ERR_NO_CONTEXT;
    at.chunkSize = cam->m_maxBytesInPacket;
    if (at.chunkSize <= sizeof(IH)) return ZA_ERR_INVALID_ARGUMENT;
    if (const int32_t made = OpenSnapshotEvents(h->link->runtime->field)) return made;
    area->pcie.externalInput = ExternalInput;
    const int32_t count = std::clamp(cam->profile.ModeCnt, 0, int32_t(kModeRecords));
    for (int32_t i = 0; i < count; ++i) {
        const tMODE& m = cam->profile.Mode[i];
        const uint64_t bytes = (uint32_t(m.dwRDO) & kRdo8Bit) != 0 ? 1 : 2;
        if (uint64_t(std::max(m.Htotal, 0)) * uint64_t(std::max(m.Vtotal, 0)) * bytes >= at.chunkSize - sizeof(IH)) {
            W5_TRACE(4, "Packet size less than frame size\n");
            break;
        }
    }
    return ZA_OK;
}

// The published field goes to the readers unless the sensor driver drops it.
void Publish(DeviceHandle* h) {
    if (h->sensorOps.PreProcess != nullptr && h->sensorOps.PreProcess(h, h->camera) == 0) return;
    // A queue held for a second drops the field: the next one overwrites it.
    static_cast<void>(CompleteField(*h->link));
}

// One chunk of the frame's region (bytes behind it in the region: available).
int32_t TakeChunk(DeviceHandle* h, ZdCursor& at, uint8_t* chunk, uint64_t region) {
    _CAMERA* cam = h->camera;
    IH header;
    std::memcpy(&header, chunk, sizeof header);
    if (!Acceptable(cam, header, at.chunkSize)) {
        TraceNoHeader(chunk);
        return ZA_OK;
    }
    // A later chunk of a field, or the field published last: already handled.
    const bool handled = header.packetIndex > at.chunk;
    at.chunk = header.packetIndex;
    if (handled || !IsNewBlockField(h, at.published, uint32_t(header.fieldNumber), header.ringIndex)) return ZA_OK;

    FLD*& slot = h->link->runtime->field.slots[cam->fieldHead];
    if (!ProvideFieldBlock(slot, 0)) return ZA_ERR_NO_MEMORY;
    StartField(*slot, cam, header, double(header.cycleTime));
    uint16_t levels;
    std::memcpy(&levels, chunk + 2, sizeof levels);
    slot->inputLevels = levels & 0xF;
    slot->data = reinterpret_cast<uint16_t*>(chunk + sizeof(IH));
    const uint64_t expected = ZdFieldBytes(*slot);
    W5_TRACE(1, "Got data:%d Need data:%d\n", int(std::min<uint64_t>(region, INT32_MAX)),
             int(std::min<uint64_t>(expected, INT32_MAX)));
    // A field the region does not hold yet (or a size no record can keep) is not one.
    if (region < expected + sizeof(IH) || expected == 0 || expected + sizeof(IH) > INT32_MAX) return ZA_OK;
    BlockFieldLength(*slot) = uint32_t(expected + sizeof(IH));
    slot->fillCount = uint32_t(expected); // the bytes a reader holds in the ring while it reads the field
    at.published.lastFieldNumber = uint32_t(header.fieldNumber);
    at.published.lastRingIndex = header.ringIndex;
    Publish(h);
    return ZA_OK;
}

// The pages of one finished frame (region bytes, as the transport handed them out): every
// chunk in them.
int32_t Take(DeviceHandle* h, void* state, uint8_t* image, uint32_t region) {
    ZdCursor& at = *static_cast<ZdCursor*>(state);
    at.chunk = UINT32_MAX; // the frame's first chunk starts a field
    for (uint64_t offset = 0; offset + sizeof(IH) <= region; offset += at.chunkSize)
        if (const int32_t ended = TakeChunk(h, at, image + offset, region - offset)) return ended;
    return ZA_OK;
}

} // namespace

uint64_t ZdFieldBytes(const FLD& field) {
    const tXMODE& e = field.xmode;
    const uint64_t bytes = ZdBytesPerSample(field.flags);
    const uint64_t lines = e.sensorHeight / AtLeastOne(e.mode.dwSkpY);
    if ((field.flags & kWindowReadout) != 0) return e.sensorWidth / AtLeastOne(e.mode.dwSkpX) * lines * bytes;
    // Whole lines of the readout; the first of them is the camera's own.
    return lines * uint64_t(std::max(e.mode.Htotal, 0)) * bytes;
}

uint32_t zd_WorkerThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    cam->packetsPerTransfer = cam->packetsPerTransferBlock;
    // The driver buffer and the chunk of the frames in it.
    cam->m_maxBufferSize = cam->zd.dmaBufferSize;
    cam->m_maxBytesInPacket = cam->zd.packetSize;
    ZdCursor at;
    return RunAcquisitionWorker(h, {cam->packetsPerTransfer, kStreamFlags, 0, kStreamBuffers}, {Ready, Take, &at});
}
