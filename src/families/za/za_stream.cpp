/*
 * Receives the image stream and rebuilds it as fields of 16-bit samples in the field ring. The
 * worker cuts each transfer buffer into packets, and TakeZaPacket checks each header, opens a
 * field at packet 0, unpacks the payload into the block at the ring's head and hands the field on
 * when its end is reached. A bit in the header flags tells which of the two mode records the data
 * belong to. That record is copied into the field when it opens, so unpacking and za_GetFieldInfo
 * keep using the geometry the field was started with.
 */
#include "families/za/za_stream.h"

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kGroupBytes = 24;  // 16 pixels
constexpr uint32_t kStepGroups = 4;   // 64 pixels per unpack step
constexpr uint32_t kPacketsPerBuffer = 100;
constexpr StreamRequest kZaStream{kPacketsPerBuffer, 9, 0, 10};

// SetFieldRecord copies the record bytewise into this tail, so a larger record would overrun it.
static_assert(sizeof(ZaModeRecord) <= sizeof(FLD::familyTail));

std::atomic_ref<uint32_t> DataRecord(_CAMERA* cam) {
    return std::atomic_ref<uint32_t>(cam->za.dataRecord);
}

const ZaModeRecord& DataRecordOf(_CAMERA* cam) {
    return cam->za.record[DataRecord(cam).load() & 1];
}

// One step: four groups into 32 even and 32 odd samples, stored past the cache.
void UnpackStep(const uint8_t* in, uint8_t* even, uint8_t* odd) {
    alignas(16) uint16_t e[32], o[32];
    for (uint32_t g = 0; g < kStepGroups; ++g) {
        const uint8_t* b = in + g * kGroupBytes;
        for (uint32_t k = 0; k < 8; ++k) {
            // A group holds the high 8 bits of 16 pixels, then 8 bytes with the low 4 bits of two
            // pixels each. With b[0] = 0xAB, b[1] = 0xCD and b[16] = 0x21 the even sample is 0xAB1
            // and the odd one 0xCD2.
            e[8 * g + k] = uint16_t(b[2 * k] << 4 | (b[16 + k] & 0x0F));
            o[8 * g + k] = uint16_t(b[2 * k + 1] << 4 | b[16 + k] >> 4);
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        // Both targets must be 16-byte aligned. These stores are weakly ordered, so
        // UnpackZaPayload fences after its last step.
        _mm_stream_si128(reinterpret_cast<__m128i*>(even) + i, _mm_load_si128(reinterpret_cast<const __m128i*>(e) + i));
        _mm_stream_si128(reinterpret_cast<__m128i*>(odd) + i, _mm_load_si128(reinterpret_cast<const __m128i*>(o) + i));
    }
}

struct ZaWorker {
    ZaCursor at;
    int32_t (*loadTG)(DeviceHandle* h, _CAMERA* cam);
};

// A new field begins at head: its block sized for the record of the data now arriving.
bool StartZaField(DevLinkEntry& link, const IHZA& header) {
    _CAMERA* cam = link.camera;
    FLD*& slot = link.runtime->field.slots[cam->fieldHead];
    // A copy, because the field number is written into it below and the camera's own record must
    // stay unchanged.
    ZaModeRecord record = DataRecordOf(cam);
    const uint64_t bytes = ZaFieldBytes(record);
    W5_TRACE(1, "Get buffer for Field %3d wptr=%d, cx=%d, cy=%d, exp=%6.2f\n", int(header.fieldNumber),
             int(cam->fieldHead), int(record.width), int(record.height), record.exposure);
    if (bytes == 0) return false;
    // This test only decides the trace; the block is requested either way.
    if (!slot || slot->allocSize < 0 || ZaFieldBytes(FieldRecord(*slot)) != bytes) W5_TRACE(1, "GlobalAlloc in CheckFieldBuffer\n");
    if (!ProvideFieldBlock(slot, bytes)) return false;
    slot->fillCount = 0;
    slot->fieldNumber = header.fieldNumber;
    slot->flags = header.flags;
    record.fieldNumber = header.fieldNumber;
    SetFieldRecord(*slot, record);
    return true;
}

int32_t ZaReady(DeviceHandle* h, void* state) {
    auto& w = *static_cast<ZaWorker*>(state);
    w.loadTG = h->link->runtime->family.LoadTG;
    // Refuses to start when the packet size leaves no payload behind the header; ZaTake relies on
    // a packet size above zero.
    return ZaUnpackedBytes(h->link->camera) != 0 ? ZA_OK : ZA_ERR_INVALID_ARGUMENT;
}

int32_t ZaTake(DeviceHandle* h, void* state, uint8_t* block, uint32_t length) {
    auto& w = *static_cast<ZaWorker*>(state);
    const uint32_t packetBytes = h->link->camera->za.packetBytes;
    // Only whole packets are taken, so a short buffer drops its cut-off tail.
    for (uint32_t i = 0; i < kPacketsPerBuffer && uint64_t{i + 1} * packetBytes <= length; ++i)
        TakeZaPacket(*h->link, w.at, block + uint64_t{i} * packetBytes);
    return ZA_OK;
}

// The worker loads a waiting timing-generator program itself between buffers.
void ZaPoll(DeviceHandle* h, void* state) {
    auto& w = *static_cast<ZaWorker*>(state);
    // The result is dropped because a program that is not yet loadable or a busy mutex is simply
    // tried again at the next poll.
    if (w.loadTG) static_cast<void>(w.loadTG(h, h->link->camera));
}

} // namespace

void TakeZaPacket(DevLinkEntry& link, ZaCursor& at, uint8_t* packet) {
    _CAMERA* cam = link.camera;
    const FieldRing& ring = link.runtime->field;
    if (!ring.slots || cam->fieldHead >= ring.slotCount) return;
    IHZA header;
    std::memcpy(&header, packet, sizeof header);
    // Must come before za_IsNormalPH and StartZaField, which both size the field from the record
    // selected here.
    DataRecord(cam).store((header.flags & kZaBankBit) ? 1 : 0);
    if (!za_IsNormalPH(cam, &header)) return;
    // A field opens only at its packet 0. If that packet is lost after the previous field was
    // finished, the rest of the field is dropped. A field still unfinished when the next one opens
    // is overwritten in the same slot.
    if (int32_t(header.fieldNumber) != at.lastField && header.packetNumber == 0) {
        at.lastField = header.fieldNumber;
        at.started = timeGetTime();
        // Without a block the field is passed over to its end.
        at.complete = StartZaField(link, header) ? 0 : 1;
        if (at.complete) return;
    } else if (at.complete) {
        return;
    }
    FLD*& slot = link.runtime->field.slots[cam->fieldHead];
    at.complete = za_U12_16(cam, slot, reinterpret_cast<IHZA*>(packet));
    if (!at.complete) return;
    const ZaModeRecord record = FieldRecord(*slot);
    W5_TRACE(1, "Field OK  %d fn=%3d pcnt=%d cx=%d, cy=%d, exp=%6.2f dt=%dms\n", int(cam->fieldHead),
             int(header.fieldNumber), int(slot->fillCount), int(record.width), int(record.height), record.exposure,
             int(timeGetTime() - at.started));
    static_cast<void>(CompleteField(link)); // a busy queue leaves the field at head for the next one
}

ZaModeRecord FieldRecord(const FLD& field) {
    ZaModeRecord r;
    std::memcpy(&r, field.familyTail, sizeof r);
    return r;
}

void SetFieldRecord(FLD& field, const ZaModeRecord& record) {
    std::memcpy(field.familyTail, &record, sizeof record);
}

uint64_t ZaFieldBytes(const ZaModeRecord& r) {
    // Zero marks a record no field can be built from, and callers test for it. The factors are
    // widened before multiplying so the product cannot overflow 32 bits.
    if (r.lineLength <= 0 || r.lineLength % int32_t(kZaLineAlign) != 0 || r.lines <= 0) return 0;
    return 2 * uint64_t(r.lineLength) * uint64_t(r.lines);
}

uint32_t ZaUnpackedBytes(const _CAMERA* cam) {
    const uint32_t packet = cam->za.packetBytes, header = cam->za.headerBytes;
    // A header shorter than IHZA is refused too, since TakeZaPacket copies a full IHZA from the
    // packet start.
    if (packet <= header || header < sizeof(IHZA)) return 0;
    // 12-bit pixels grow to 16 bits: a payload of 3072 bytes holds 2048 pixels and unpacks to 4096
    // bytes.
    return uint32_t(uint64_t{packet - header} * 16 / 12);
}

int32_t UnpackZaPayload(uint16_t* data, const ZaModeRecord& record, uint32_t unpackedBytes, uint32_t packetNumber,
                        const uint8_t* payload) {
    const uint64_t total = ZaFieldBytes(record);
    // The place follows from the packet number alone, so a lost packet leaves a gap of old data
    // but does not shift what follows.
    const uint64_t off = uint64_t{unpackedBytes} * packetNumber;
    if (total == 0 || off >= total) return 1;
    // Clipped to what is left of the field, so the last packet's padding is never written.
    const uint64_t blocks = std::min<uint64_t>(unpackedBytes, total - off) / kZaUnpackStep;
    if (blocks == 0) return 1;
    const uint64_t line = 2 * uint64_t(record.lineLength); // bytes: even half, then odd half
    const uint64_t half = line / 2;
    auto* bytes = reinterpret_cast<uint8_t*>(data);
    uint64_t row = off / line;
    // Each step puts half its bytes into either half line, hence the division by 2. With 1280
    // samples a line has 2560 bytes; packet 1 at 4096 unpacked bytes starts in row 1, remainder
    // 1536, so p is 768, and after 8 steps it reaches 1280 and moves to row 2.
    uint64_t p = (off % line) / 2; // within the even half
    for (uint64_t b = 0; b < blocks; ++b) {
        // Tested before the write rather than after the step, so the row advances only when there
        // is more to store.
        if (p >= half) {
            ++row;
            p = 0;
        }
        uint8_t* even = bytes + row * line + p;
        UnpackStep(payload + b * kStepGroups * kGroupBytes, even, even + half);
        p += 64;
    }
    _mm_sfence();
    const uint64_t end = off + kZaUnpackStep * blocks;
    // The field is done when this packet ends less than one step from the field's end. Position
    // decides, not the number of packets received, so a field with gaps still completes; fillCount
    // shows how many arrived.
    return (end > total ? end - total : total - end) < kZaUnpackStep ? 1 : 0;
}

int32_t za_IsNormalPH(_CAMERA* cam, IHZA* packet) {
    const uint64_t total = ZaFieldBytes(DataRecordOf(cam));
    const uint32_t unpacked = ZaUnpackedBytes(cam);
    // A packet starting exactly at the field's end passes here; UnpackZaPayload then writes
    // nothing and reports the field as done.
    return total != 0 && unpacked != 0 && total >= uint64_t{unpacked} * packet->packetNumber ? 1 : 0;
}

int32_t za_U12_16(_CAMERA* cam, FLD*& slot, IHZA* packet) {
    const uint32_t unpacked = ZaUnpackedBytes(cam);
    // Without a block or payload size the field is reported as done, as no later packet could fill
    // it.
    if (!slot || !slot->data || unpacked == 0) return 1;
    const auto* payload = reinterpret_cast<const uint8_t*>(packet) + cam->za.headerBytes;
    const int32_t done = UnpackZaPayload(slot->data, FieldRecord(*slot), unpacked, packet->packetNumber, payload);
    ++slot->fillCount;
    return done;
}

uint32_t za_WorkerThread(void* handle) {
    auto* h = static_cast<DeviceHandle*>(handle);
    _CAMERA* cam = h != nullptr ? h->camera : nullptr;
    if (!cam || !h->link || !h->link->runtime) return ZA_ERR_NO_CONTEXT;
    // Set before the stream runs; SetMode2Device derives the wait lines of a triggered program
    // from this count.
    cam->packetsPerTransfer = cam->packetsPerTransferBlock;
    ZaWorker worker{};
    return RunAcquisitionWorker(h, kZaStream, {ZaReady, ZaTake, &worker, ZaPoll});
}

int32_t za_GetFieldInfo(DeviceHandle* h, _CAMERA* cam, FIELDINFO* info) {
    DevLinkEntry& link = *h->link;
    const FieldRing& ring = link.runtime->field;
    // Held to the end of the function so that the field at the tail stays in place while its
    // record is read.
    HeldMutex queue(link.locks.fieldQueueMutex, kCallerQueueWaitMs);
    if (!queue.held()) return ZA_ERR_TIMEOUT;
    // The queued field at the tail; with the queue empty that slot is the one the worker is
    // filling (and may reallocate): the field taken last describes the stream then.
    const bool queued = ring.slots && cam->fieldTail < ring.slotCount && cam->fieldHead != cam->fieldTail;
    const FLD* field = queued ? ring.slots[cam->fieldTail] : &ring.current;
    if (!field || (!queued && field->data == nullptr)) return ZA_ERR_NO_IMAGE; // none taken yet
    const ZaModeRecord r = FieldRecord(*field);
    info->fieldNumber = uint32_t(field->fieldNumber);
    // Each group of members needs both the version and the size that contain it, so nothing is
    // written past a caller's smaller structure. Version 2 with size 20 gets the mode and window
    // but no exposure.
    if (info->version >= 1 && info->size >= 12) info->modeIndex = uint32_t(r.mode);
    if (info->version >= 2 && info->size >= 20) {
        info->windowX = uint16_t(r.x);
        info->windowY = uint16_t(r.y);
        info->windowWidth = uint16_t(r.width);
        info->windowHeight = uint16_t(r.height);
    }
    if (info->version >= 3 && info->size >= 28) {
        const double us = std::floor(r.exposure * 1000000.0);
        info->exposureUs = us >= 0 && us <= 4294967295.0 ? uint32_t(us) : 0; // NaN and out of range: 0
        // The gain is the camera's present setting, not one stored with the field, so it may
        // differ from the gain the field was taken with.
        info->gainDb = float(cam->sensor.userGainDb);
    }
    return ZA_OK;
}

// Starts nothing and reports success whatever the arguments.
int32_t za_StartCameraStatus(DeviceHandle*, _CAMERA*, int32_t) {
    return ZA_OK;
}
