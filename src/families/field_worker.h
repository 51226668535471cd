// The acquisition worker common to the families whose cameras send IH packets: it starts the
// stream, turns every block of packets into fields of the field ring and, at its end, stops
// the stream and frees what the acquisition allocated. A family's WorkerThread slot runs it
// with the stream arguments its transport needs.
#pragma once

#include <atomic>
#include <cstdint>

#include "w5api/w5types.h"

struct DeviceHandle;
struct DevLinkEntry;
struct _CAMERA;
struct FLD;
struct IH;

// The family's packet-to-field step: non-zero when the packet completed the field.
using UnpackSlot = int32_t (*)(_CAMERA* cam, FLD*& field, IH* header);

// The process's side of the acquisition and bus-speed threads.
struct AcquisitionThreads {
    HANDLE worker;                // the running worker; null when none. Atomic
    HANDLE bus;                   // the running bus-speed thread; null when none. Atomic
    uint32_t (*routine)(void* h); // the family's worker routine of this run
    uint32_t workerLive; // from the start until the worker's last step, also after a stop gave up; atomic
};

inline std::atomic_ref<HANDLE> Published(HANDLE& thread) {
    return std::atomic_ref<HANDLE>(thread);
}

// Stream arguments of the transport's resource calculation and set-up (streaming glue).
struct StreamRequest {
    uint32_t a, b, c;
    uint32_t buffers;
};

// Pixel bytes of one field: 16-bit samples over the profile's field geometry; 0 without one.
uint64_t FieldCapacity(const _CAMERA* cam);

// Runs one acquisition on the camera of h until the running flag is cleared or the camera is
// gone. Its status word tells the starter how the start went; the result is the final word.
uint32_t RunFieldWorker(DeviceHandle* h, const StreamRequest& request);

// Where the worker stands in the packet stream.
struct PacketCursor {
    int32_t fieldNumber = -1; // of the previous packet
    int32_t ringIndex = -1;   // the first field of a run counts as a new mode
    uint32_t packetIndex = 0;
    bool filling = false; // the slot at head holds a started field
};

// Bytes of the packet's unpacked payload that lie inside its field block: an unpack slot
// copies no more, so the packet that runs past the field's end is cut there.
uint64_t FieldRoomOfPacket(const _CAMERA* cam, const IH& header, uint32_t packetSize);

// One packet (header and payload, packetSize bytes) into the field at head: starts a field at
// its first packet, hands the packet to the family's U12_16 slot and queues a completed field.
// False when no field block could be allocated (the worker ends).
bool TakePacket(DevLinkEntry& link, PacketCursor& at, UnpackSlot unpack, IH* packet, uint32_t packetSize);
