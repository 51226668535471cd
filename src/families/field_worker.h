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

inline constexpr int kStreamThreadPriority = 2;    // the highest of the normal policy
inline constexpr uint32_t kStreamEndSettleMs = 50; // after the stream stopped

// Stream arguments of the transport's resource calculation and set-up (streaming glue).
struct StreamRequest {
    uint32_t a, b, c;
    uint32_t buffers;
};

// Pixel bytes of one field: 16-bit samples over the profile's field geometry; 0 without one.
uint64_t FieldCapacity(const _CAMERA* cam);

// How a family turns the transfers of its stream into fields. ready runs once the stream has
// started (0, or why this stream cannot be taken); take runs for every transfer the camera
// sent (0, or the code that ends the worker); poll, when set, runs before every wait for a
// transfer. state is the family's, for all three. fieldBytes, when set, gives the pixel bytes
// of the blocks every slot of the ring holds before the first transfer is taken.
struct TransferConsumer {
    int32_t (*ready)(DeviceHandle* h, void* state);
    int32_t (*take)(DeviceHandle* h, void* state, uint8_t* transfer, uint32_t length);
    void* state;
    void (*poll)(DeviceHandle* h, void* state) = nullptr;
    uint64_t (*fieldBytes)(const _CAMERA* cam) = nullptr;
};

// Runs one acquisition on the camera of h until the running flag is cleared or the camera is
// gone: starts the stream, opens the field ring, hands every transfer to the consumer, and at
// the end stops the stream and frees what the acquisition allocated. Its status word tells
// the starter how the start went; the result is the final word.
uint32_t RunAcquisitionWorker(DeviceHandle* h, const StreamRequest& request,
                              const TransferConsumer& consumer);
// The same for the families whose cameras send IH packets of packetSize bytes each, header
// included, through their U12_16 slot. The transport must have received them at that size:
// otherwise the start fails with 4.
uint32_t RunFieldWorker(DeviceHandle* h, const StreamRequest& request, uint32_t packetSize);

// How a family measures its link in a bus-speed run. begin runs once the data stream has
// started (0, or the start status that ends the run); take runs for every transfer.
struct BusMeasurement {
    int32_t (*begin)(DeviceHandle* h, void* state);
    void (*take)(DeviceHandle* h, void* state, uint8_t* transfer, uint32_t length);
    void* state;
};

// Runs one bus-speed measurement on the camera of h until its running flag is cleared or the
// stream ends: waits for its own handle, starts the data stream, hands every transfer to the
// measurement and stops the stream at the end. A failed start is left in the bus status.
uint32_t RunBusSpeedWorker(DeviceHandle* h, const StreamRequest& request, const BusMeasurement& measurement);

// The starter publishes a thread's handle once the thread exists: the handle, or null when
// it was not published within a second.
HANDLE WaitForOwnHandle(HANDLE& published);

// Waits for the next transfer of a running stream and takes it: 0 with the transfer (null
// when none came in time; one that failed is taken and skipped), or why the stream ended
// (the camera is gone, or failedInARow reached its limit: a stalled endpoint fails every one).
[[nodiscard]] int32_t NextTransfer(DeviceHandle* h, _CAMERA* cam, uint32_t& failedInARow, uint8_t*& transfer,
                                   uint32_t& length);

// The first field of the newest mode change: the mode-ring entry carries its sequence number.
bool IsNewestMode(_CAMERA* cam, uint8_t ringIndex);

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
