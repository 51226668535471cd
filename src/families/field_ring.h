// The field ring: the worker thread fills field blocks slot by slot and queues each completed
// field; callers take the oldest. Head and tail live in the camera context and are guarded by
// the field-queue mutex; the blocks, the current-field copy and the events belong to the
// process that acquires, in its side table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera_family.h"
#include "families/packet_header.h"
#include "device/frame_records.h"
#include "image/frame_average.h"
#include "image/pixel_records.h"
#include "w5api/w5types.h"
#include "w5api/za.h"

struct _CAMERA;
struct DevLinkEntry;

struct FieldRing {
    FLD** slots;        // one block per slot while acquiring
    uint32_t slotCount; // slots of this acquisition
    FLD* taken;         // the block of the field handed out last: out of the ring, so that the
                        // worker cannot write over it, until the caller takes the next field
    FLD current;        // the current-field copy handed to callers
    HANDLE fieldReady;  // manual reset: set while fields are queued
    HANDLE newMode;     // manual reset: the first field of the newest mode arrived
    tFLW* frame;        // the current frame
    tFLW* zaFrame;      // the current frame of the za family: a tFLWza, held as the update slots' type
    uint8_t* plane;     // one colour plane of the frame (com_RetrieveFramePlaneEx)
    size_t planeSize;   // bytes allocated at plane
    HANDLE snapshot[2]; // manual reset: snapshot input, trigger inversion off and on
    CW* cw;                 // the intermediate image of the last frame stage
    tAVERAGING averaging;   // the frame averaging's accumulator
};

// The frame update slots take the family's frame record by reference as tFLW*&. The za family's
// record has a layout of its own: zaFrame holds it as that type, and the za code alone reads it,
// as what it is.
inline tFLW*& FrameSlotFor(FieldRing& ring, int32_t family) {
    return family == FAMILY_ZA ? ring.zaFrame : ring.frame;
}
inline tFLWza* ZaFrame(tFLW* slot) {
    return reinterpret_cast<tFLWza*>(slot);
}

// The caller's field information record.
static_assert(sizeof(FIELDINFO) == 32 && offsetof(FIELDINFO, modeIndex) == 8);
static_assert(offsetof(FIELDINFO, windowX) == 12 && offsetof(FIELDINFO, exposureUs) == 20);
static_assert(offsetof(FIELDINFO, gainDb) == 24 && offsetof(FIELDINFO, lastWord) == 28);

inline constexpr uint32_t kWorkerQueueWaitMs = 1000;
inline constexpr uint32_t kCallerQueueWaitMs = 200;

// Head and tail after a field completed at head, by the family's queue rule: zf, zb and zj
// keep one slot free and refill the completed slot when the ring is full; za refills it; ze
// and zd drop the oldest unread field (with recentFrame only the newest stays queued); zg as
// ze, and with recentFrame keeps only the newest after every field.
struct RingIndices {
    uint32_t head;
    uint32_t tail;
};
RingIndices AdvanceRing(int32_t family, uint32_t slots, RingIndices at, bool recentFrame);

// Worker start: the slot array for the context's number of slots, the events, an empty
// ring. 0, 11 for a ring of 0 slots, 15 without memory.
[[nodiscard]] int32_t OpenFieldRing(DevLinkEntry& link);
// Worker start of a family that unpacks into blocks of its own, before the stream starts:
// every slot, and the block a taken field leaves in exchange, gets its block of pixelBytes now,
// touched, so that the worker does not stop for an allocation or a page fault while a camera
// that cannot wait (an isochronous one) fills the receive ring. 0, 10, or 15 without memory.
[[nodiscard]] int32_t ProvideFieldBlocks(DevLinkEntry& link, uint64_t pixelBytes);
// The snapshot-input events of an acquisition, made once and cleared: 0, or 15.
[[nodiscard]] int32_t OpenSnapshotEvents(FieldRing& ring);
// Worker end: wakes the waiters, then frees the fields and the frames under the locks their
// readers take: the camera mutex (frame calls), the field-queue mutex and the frame lock.
// What it cannot lock stays for the next end. The events stay: a caller may be about to wait.
void CloseFieldRing(DevLinkEntry& link);
// The camera leaves this process: frees what an end left and closes the events.
void ReleaseFieldRing(DevLinkEntry& link);

// The caller is done with the field it took last: the camera may write over its samples.
void LetGoOfField(DevLinkEntry& link);
// The same when the calling thread took it: a thread that stops the stream is done with it,
// while another thread that still reads one keeps it.
void LetGoOfOwnField(DevLinkEntry& link);

// A block for the field's header and pixelBytes of pixels at slot, reused when large enough;
// its data pointer set. False without memory (the slot keeps its old block).
bool ProvideFieldBlock(FLD*& slot, uint64_t pixelBytes);
void FreeFieldBlock(FLD*& slot);

// A packet that carries data of a known mode: depth set, field number not negative and its
// mode-ring entry in use.
bool IsDataPacket(const _CAMERA* cam, const IH& header);
// Payload bytes of a packet once unpacked to 16-bit samples; 0 for a depth of 0.
uint64_t UnpackedPayloadBytes(uint32_t packetSize, uint32_t headerSize, uint32_t bitsPerSample);
// Bytes of the unpacked payload of the packet at index that lie inside a field of capacity
// bytes: all payloadBytes, fewer for the packet that runs past the field's end, 0 for one
// that starts at or behind that end.
uint64_t PacketRoom(uint32_t index, uint64_t payloadBytes, uint64_t capacity);
// A field begins: its mode state from the ring entry the header names, count, number, flags.
void StartField(FLD& field, const _CAMERA* cam, const IH& header, double timeStamp);

// Queues the field completed at head: 0, or 10 when the field-queue mutex stayed taken
// (the field stays in its slot and the next one overwrites it).
[[nodiscard]] int32_t CompleteField(DevLinkEntry& link);
// Takes the oldest queued field out of the ring, in exchange for the block of the field taken
// before, and hands out its current-field copy: 0, 9 empty, 10 mutex time-out (field null for
// both).
[[nodiscard]] int32_t TakeField(DevLinkEntry& link, FLD*& field);
// Drops every queued field: 0, or 10 on a mutex time-out.
[[nodiscard]] int32_t ResetFieldQueue(DevLinkEntry& link);
// The input levels of the field handed out last; 0 without a ring or when the field-queue
// mutex stayed taken.
uint32_t CurrentInputLevels(DevLinkEntry& link);
