#include "families/field_ring.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "families/bit_lock.h"
#include "image/frame_stage.h"
#include "platform/align.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/stream_block.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "w5api/w5status.h"
#include "families/family_runtime.h"

namespace {

constexpr uint32_t kEndWaitMs = 5000;

// Head and tail of the context, usable only when both name a slot of this acquisition.
bool RingIndicesValid(const FieldRing& ring, const _CAMERA* cam) {
    return ring.slots && cam->fieldHead < ring.slotCount && cam->fieldTail < ring.slotCount;
}

void FreeSlots(FieldRing& ring) {
    for (uint32_t i = 0; ring.slots && i < ring.slotCount; ++i)
        FreeFieldBlock(ring.slots[i]);
    FreeFieldBlock(ring.taken);
    std::free(static_cast<void*>(ring.slots));
    ring.slots = nullptr;
    ring.slotCount = 0;
}

} // namespace

RingIndices AdvanceRing(int32_t family, uint32_t n, RingIndices at, bool recentFrame) {
    if (n == 0) return at;
    const uint32_t next = (at.head + 1) % n;
    switch (family) {
    case FAMILY_ZF:
        if ((at.head + 2) % n != at.tail) at.head = next;
        return at;
    case FAMILY_ZE:
    case FAMILY_ZD:
    case FAMILY_ZG:
        at.head = next;
        if (at.head == at.tail || (family == FAMILY_ZG && recentFrame))
            at.tail = recentFrame ? (at.head + n - 1) % n : (at.head + 1) % n;
        return at;
    default: // za and anything unknown: never drop a queued field
        if (next != at.tail) at.head = next;
        return at;
    }
}

int32_t OpenSnapshotEvents(FieldRing& ring) {
    for (HANDLE& event : ring.snapshot) {
        if (event == nullptr) event = CreateEvent(nullptr, 1, 0, nullptr);
        if (event == nullptr) return ZA_ERR_NO_MEMORY;
        ResetEvent(event);
    }
    return ZA_OK;
}

int32_t OpenFieldRing(DevLinkEntry& link) {
    _CAMERA* cam = link.camera;
    FieldRing& ring = link.runtime->field;
    const uint32_t n = cam->fieldSlots;
    if (n == 0) return ZA_ERR_INVALID_ARGUMENT;
    if (!ring.fieldReady) ring.fieldReady = CreateEvent(nullptr, 1, 0, nullptr);
    if (!ring.newMode) ring.newMode = CreateEvent(nullptr, 1, 0, nullptr);
    auto* slots = static_cast<FLD**>(std::calloc(n, sizeof(FLD*)));
    if (!slots || !ring.fieldReady || !ring.newMode) {
        std::free(static_cast<void*>(slots)); // an event made stays for the next start
        return ZA_ERR_NO_MEMORY;
    }
    ResetEvent(ring.fieldReady);
    ResetEvent(ring.newMode);
    // Callers may take fields at any time: the ring changes under their mutex.
    HeldMutex queue(link.locks.fieldQueueMutex, kEndWaitMs);
    if (!queue.held()) {
        std::free(static_cast<void*>(slots));
        return ZA_ERR_TIMEOUT;
    }
    FreeSlots(ring); // left by an end that could not lock
    ring.slots = slots;
    ring.slotCount = n;
    cam->fieldHead = cam->fieldTail = 0;
    return ZA_OK;
}

int32_t ProvideFieldBlocks(DevLinkEntry& link, uint64_t pixelBytes) {
    FieldRing& ring = link.runtime->field;
    HeldMutex queue(link.locks.fieldQueueMutex, kEndWaitMs);
    if (!queue.held()) return ZA_ERR_TIMEOUT;
    for (uint32_t i = 0; ring.slots && i <= ring.slotCount; ++i) {
        FLD*& block = i < ring.slotCount ? ring.slots[i] : ring.taken;
        if (ProvideFieldBlock(block, pixelBytes)) {
            // Touched now: the first write to a fresh page costs a fault, and a field's packets
            // do not wait for the faults of its block.
            std::memset(block->data, 0, size_t(pixelBytes));
            continue;
        }
        for (uint32_t k = 0; k < i; ++k) FreeFieldBlock(ring.slots[k]);
        return ZA_ERR_NO_MEMORY;
    }
    return ZA_OK;
}

void CloseFieldRing(DevLinkEntry& link) {
    FieldRing& ring = link.runtime->field;
    for (HANDLE event : {ring.fieldReady, ring.newMode})
        if (event) SetEvent(event); // waiters wake and see the stop
    HeldMutex camera(link.locks.cameraMutex, kEndWaitMs);
    if (!camera.held()) {
        W5_TRACE(2, "fields and frame kept: camera mutex busy\n");
        return;
    }
    {
        HeldMutex queue(link.locks.fieldQueueMutex, kEndWaitMs);
        if (queue.held()) {
            FreeSlots(ring);
            link.camera->fieldHead = link.camera->fieldTail = 0;
        } else {
            W5_TRACE(2, "field ring kept: field-queue mutex busy\n");
        }
    }
    if (Lock(link.camera->frameLock, kFrameLockBit, kEndWaitMs)) {
        StreamBlockFree(ring.frame);
        ring.frame = nullptr;
        StreamBlockFree(ring.zaFrame);
        ring.zaFrame = nullptr;
        StreamBlockFree(ring.plane);
        ring.plane = nullptr;
        ring.planeSize = 0;
        FreeCW(ring.cw);
        ReleaseAveraging(ring.averaging);
        unLock(link.camera->frameLock, kFrameLockBit);
    } else {
        W5_TRACE(2, "frame kept: frame lock busy\n");
    }
}

void ReleaseFieldRing(DevLinkEntry& link) {
    FieldRing& ring = link.runtime->field;
    FreeSlots(ring);
    StreamBlockFree(ring.frame);
    StreamBlockFree(ring.zaFrame);
    StreamBlockFree(ring.plane);
    FreeCW(ring.cw);
    ReleaseAveraging(ring.averaging);
    for (HANDLE* event : {&ring.fieldReady, &ring.newMode, &ring.snapshot[0], &ring.snapshot[1]})
        if (*event) CloseHandle(*event);
    ring = FieldRing{};
}

bool ProvideFieldBlock(FLD*& slot, uint64_t pixelBytes) {
    const uint64_t need = sizeof(FLD) + kFieldDataAlign - 1 + pixelBytes;
    if (need > uint64_t{INT32_MAX}) return false;
    if (!slot || uint64_t(slot->allocSize) < need) {
        auto* block = static_cast<FLD*>(StreamBlockAlloc(size_t(need)));
        if (!block) return false;
        FreeFieldBlock(slot);
        slot = block;
        slot->allocSize = static_cast<int32_t>(need);
    }
    slot->data = AlignUp<uint16_t>(slot + 1, kFieldDataAlign);
    return true;
}

void FreeFieldBlock(FLD*& slot) {
    if (!slot) return;
    StreamBlockFree(slot->second);
    StreamBlockFree(slot);
    slot = nullptr;
}

bool IsDataPacket(const _CAMERA* cam, const IH& header) {
    return (header.flags & kPacketDepthMask) != 0 && header.fieldNumber >= 0 &&
           cam->modeRing[header.ringIndex].sequence != kEmptyModeEntry;
}

uint64_t UnpackedPayloadBytes(uint32_t packetSize, uint32_t headerSize, uint32_t bitsPerSample) {
    if (bitsPerSample == 0 || packetSize < headerSize) return 0;
    return uint64_t{packetSize - headerSize} * 16 / bitsPerSample;
}

uint64_t PacketRoom(uint32_t index, uint64_t payloadBytes, uint64_t capacity) {
    // Divided first: index times a packet-sized payload can pass 2^64, but not once the
    // packet is known to start inside the field.
    if (payloadBytes == 0 || capacity == 0 || uint64_t{index} > (capacity - 1) / payloadBytes) return 0;
    return std::min(payloadBytes, capacity - uint64_t{index} * payloadBytes);
}

void StartField(FLD& field, const _CAMERA* cam, const IH& header, double timeStamp) {
    field.xmode = cam->modeRing[header.ringIndex];
    field.fillCount = 0;
    field.fieldNumber = header.fieldNumber;
    field.flags = header.flags;
    field.timeStamp = timeStamp;
    field.lostPackets = 0;
}

int32_t CompleteField(DevLinkEntry& link) {
    _CAMERA* cam = link.camera;
    FieldRing& ring = link.runtime->field;
    HeldMutex queue(link.locks.fieldQueueMutex, kWorkerQueueWaitMs);
    if (!queue.held()) return ZA_ERR_TIMEOUT;
    if (!RingIndicesValid(ring, cam)) return ZA_ERR_INVALID_ARGUMENT;
    // The indices as the field arrives, read under the queue's lock: readers move the tail.
    if (cam->family == FAMILY_ZG) W5_TRACE(1, "Wi w=%d r=%d\n", int(cam->fieldHead), int(cam->fieldTail));
    const RingIndices at =
        AdvanceRing(cam->family, ring.slotCount, {cam->fieldHead, cam->fieldTail}, cam->recentFrame != 0);
    cam->fieldHead = at.head;
    cam->fieldTail = at.tail;
    if (cam->family == FAMILY_ZE || cam->family == FAMILY_ZD || cam->family == FAMILY_ZG) W5_TRACE(1, "Wo w=%d r=%d\n", at.head, at.tail);
    SetEvent(ring.fieldReady);
    return ZA_OK;
}

int32_t TakeField(DevLinkEntry& link, FLD*& field) {
    _CAMERA* cam = link.camera;
    FieldRing& ring = link.runtime->field;
    field = nullptr;
    HeldMutex queue(link.locks.fieldQueueMutex, kCallerQueueWaitMs);
    if (!queue.held()) return ZA_ERR_TIMEOUT;
    if (!RingIndicesValid(ring, cam) || cam->fieldHead == cam->fieldTail) return ZA_ERR_NO_IMAGE;
    if (!ring.slots[cam->fieldTail]) return ZA_ERR_NO_IMAGE;
    // The caller is done with the field it took before: that block takes this one's place in
    // the ring (the worker replaces it, as any other, when it is null or too small).
    std::swap(ring.slots[cam->fieldTail], ring.taken);
    std::memcpy(static_cast<void*>(&ring.current), ring.taken, sizeof(FLD));
    field = &ring.current;
    // A field whose samples lie in the transport's buffers keeps them from the camera until
    // the caller asks for the next one: the frame stage reads them, the raw frame points at them.
    if (link.stream != nullptr) {
        const auto* samples = reinterpret_cast<const uint8_t*>(field->data);
        HoldStreamBytes(*link.stream, samples, samples + field->fillCount);
    }
    cam->fieldTail = (cam->fieldTail + 1) % ring.slotCount;
    if (cam->fieldTail == cam->fieldHead) ResetEvent(ring.fieldReady);
    return ZA_OK;
}

void LetGoOfField(DevLinkEntry& link) {
    if (link.stream != nullptr) ReleaseStreamBytes(*link.stream);
}

void LetGoOfOwnField(DevLinkEntry& link) {
    if (link.stream != nullptr) ReleaseOwnStreamBytes(*link.stream);
}

uint32_t CurrentInputLevels(DevLinkEntry& link) {
    HeldMutex queue(link.locks.fieldQueueMutex, kCallerQueueWaitMs);
    const FieldRing& ring = link.runtime->field;
    return queue.held() && ring.slots != nullptr ? ring.current.inputLevels : 0;
}

int32_t ResetFieldQueue(DevLinkEntry& link) {
    HeldMutex queue(link.locks.fieldQueueMutex, kCallerQueueWaitMs);
    if (!queue.held()) return ZA_ERR_TIMEOUT;
    link.camera->fieldTail = link.camera->fieldHead;
    if (link.runtime->field.fieldReady) ResetEvent(link.runtime->field.fieldReady);
    return ZA_OK;
}
