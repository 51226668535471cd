// Isochronous reception of the IEEE 1394 transport. Packets stay where they arrive in the
// receive ring (ten buffers of P packets); ten slots remember where each buffer's first
// packet lies, the receive handler completes a slot when the next one gets its first
// packet, and the acquisition thread takes completed slots in queue order.
#include <atomic>
#include <cerrno>
#include <cinttypes>

#include "device/camera_context.h"
#include "transport/stream_area.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/ieee1394/fire_device.h"
#include "transport/ieee1394/fire_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kStreamingBuffers = 10;
constexpr uint32_t kDefaultPacket = 2048;
constexpr DWORD kTakeLimitMs = 30000;
constexpr uint32_t kRegIsoChannel = 0x60C;
constexpr uint32_t kRegIsoEnable = 0x614;
constexpr uint32_t kTransmit = 0x80;
constexpr uint32_t kTransmitFlagged = 0xC0;
constexpr uint32_t kSpeedS400 = 4;
// Register 0x60C gives the camera its channel in 4 bits: a channel above 15 would have it
// send on another one.
constexpr int kCameraChannels = 16;
constexpr int kBusChannels = 64;

struct IsoSlot {
    std::atomic<uint32_t> packets; // counted since the acquisition start, up to P
    std::atomic<uint32_t> done;    // complete and not yet taken
    HANDLE event;                  // manual reset, signalled with done
    std::atomic<uint8_t*> firstPacket;
    IsoSlot* next; // pending queue; the acquisition thread's alone
    uint32_t number;
};

// One streaming camera per port; this process's side of it.
struct IsoStream {
    IsoSlot slots[kStreamingBuffers];
    uint32_t packetsPerBuffer; // P
    IsoSlot* first;               // oldest pending slot
    IsoSlot* last;
    IsoSlot* current; // the slot the client holds
    int channel;   // -1 when none is held
    bool bandwidth;
    bool reception;                 // reception set up on the event-loop handle
    std::atomic<bool> receiving;    // between start and stop
    uint32_t speed;                 // SpeedSelected
};

IsoStream g_streams[kFirePorts];

IsoStream& PortStream(DeviceHandle* h) {
    return g_streams[FireOf(h).port];
}

void Complete(IsoSlot& s) {
    s.done.store(1, std::memory_order_release);
    SetEvent(s.event);
}

// fire_handler: counts packets into slots; runs on the port's event thread.
raw1394_iso_disposition FireHandler(raw1394handle_t handle, unsigned char* data, unsigned int, unsigned char,
                                    unsigned char, unsigned char, unsigned int, unsigned int) {
    auto* s = static_cast<IsoStream*>(raw1394_get_userdata(handle));
    if (s == nullptr || !s->receiving.load(std::memory_order_acquire)) return RAW1394_ISO_OK;
    const uint32_t p = s->packetsPerBuffer;
    for (uint32_t i = 0; i < kStreamingBuffers; ++i) {
        IsoSlot& slot = s->slots[i];
        const uint32_t count = slot.packets.load(std::memory_order_relaxed);
        if (count == p) continue;
        slot.packets.store(count + 1, std::memory_order_relaxed);
        if (count == 0) {
            slot.firstPacket.store(data, std::memory_order_release);
            if (i > 0) Complete(s->slots[i - 1]);
        }
        return RAW1394_ISO_OK;
    }
    // The ring has wrapped: a packet at a buffer's start completes the buffer before it.
    for (uint32_t i = 0; i < kStreamingBuffers; ++i) {
        if (s->slots[i].firstPacket.load(std::memory_order_acquire) == data) {
            Complete(s->slots[(i + kStreamingBuffers - 1) % kStreamingBuffers]);
            break;
        }
    }
    return RAW1394_ISO_OK;
}

// A channel that the camera's last owner allocated and never gave back, because it died while
// streaming: the bus keeps it until its next reset, so the new owner gives it back first. A
// reset since the allocation has freed it, and it may be another camera's by now: then it is
// only forgotten.
void GiveBackLeftChannel(raw1394handle_t bus, _CAMERA* cam) {
    const IsoChannelRecord left = cam->isoChannel;
    cam->isoChannel = {};
    if (left.channel == 0 || left.channel > kBusChannels || left.generation != raw1394_get_generation(bus))
        return;
    if (raw1394_channel_modify(bus, left.channel - 1, RAW1394_MODIFY_FREE) == 0)
        W5_TRACE(1, "Gave back channel %u that the last owner left\r\n", left.channel - 1);
}

// Allocates the first free channel the camera can send on and records it; -1 when none is
// free. Only a channel this owner holds is recorded, with the generation read before the
// allocation: a reset in between leaves an older generation, so the channel is forgotten
// rather than taken from the next camera that allocates it.
int AllocateChannel(raw1394handle_t bus, _CAMERA* cam) {
    const uint32_t generation = raw1394_get_generation(bus);
    for (int channel = 0; channel < kCameraChannels; ++channel) {
        if (raw1394_channel_modify(bus, unsigned(channel), RAW1394_MODIFY_ALLOC) != 0) continue;
        cam->isoChannel.generation = generation;
        cam->isoChannel.channel = uint32_t(channel) + 1; // last: the record is whole once it names one
        return channel;
    }
    return -1;
}

struct ReceptionSetup {
    IsoStream* stream;
    uint32_t bufferPackets;
    uint32_t packetSize;
    int channel;
};

int InitReception(raw1394handle_t loop, void* arg) {
    auto& r = *static_cast<ReceptionSetup*>(arg);
    if (raw1394_iso_recv_init(loop, FireHandler, r.bufferPackets, r.packetSize, r.channel, RAW1394_DMA_DEFAULT,
                              int(r.stream->packetsPerBuffer)) != 0)
        return errno;
    raw1394_set_userdata(loop, r.stream);
    return 0;
}

int StartReception(raw1394handle_t loop, void*) {
    return raw1394_iso_recv_start(loop, -1, -1, 0) == 0 ? 0 : errno;
}

int StopReception(raw1394handle_t loop, void*) {
    raw1394_iso_stop(loop);
    return 0;
}

int ShutDownReception(raw1394handle_t loop, void*) {
    raw1394_iso_shutdown(loop);
    raw1394_set_userdata(loop, nullptr);
    return 0;
}

// IsochFreeResources, IsochFreeChannel, IsochFreeBandwidth: 0, or 5 when the channel
// cannot be given back (it stays recorded).
int32_t FreeAll(DeviceHandle* h, _CAMERA* cam, IsoStream& s) {
    const uint32_t port = FireOf(h).port;
    if (s.reception) {
        FireRunOnLoop(port, ShutDownReception, nullptr);
        s.reception = false;
    }
    if (s.channel != -1) {
        raw1394handle_t bus = FireThreadHandle(port);
        if (bus == nullptr ||
            raw1394_channel_modify(bus, unsigned(s.channel), RAW1394_MODIFY_FREE) != 0) {
            W5_TRACE(4, "IsochFreeChannel Error = 0x%x\r\n", unsigned(errno));
            return ZA_ERR_CHANNEL;
        }
        s.channel = -1;
        if (cam != nullptr) cam->isoChannel = {};
    }
    s.bandwidth = false;
    return ZA_OK;
}

// Re-attaches a slot at the tail of the pending queue.
void Requeue(IsoStream& s, IsoSlot* slot) {
    ResetEvent(slot->event);
    slot->done.store(0, std::memory_order_relaxed);
    slot->next = nullptr;
    if (s.last != nullptr)
        s.last->next = slot;
    else
        s.first = slot;
    s.last = slot;
}

// Waits until the first pending slot is done: within 30 s, and not after reception stopped.
bool WaitFirstDone(IsoStream& s) {
    const DWORD start = timeGetTime();
    IsoSlot* const first = s.first;
    for (;;) {
        if (first == nullptr || !s.receiving.load(std::memory_order_acquire)) return false;
        if (first->done.load(std::memory_order_acquire)) return true;
        const DWORD spent = timeGetTime() - start;
        if (spent >= kTakeLimitMs) return false;
        WaitForSingleObject(first->event, kTakeLimitMs - spent);
    }
}

// Takes completed slots: the oldest only, or every completed one at the head (the newest
// becomes current). 10 after 30 s without one, the queue unchanged.
int32_t Take(DeviceHandle* h, _CAMERA* cam, bool newest) {
    IsoStream& s = PortStream(h);
    StreamArea* area = StreamOf(h);
    if (cam == nullptr || area == nullptr) return ZA_ERR_NO_CONTEXT;
    if (!WaitFirstDone(s)) return ZA_ERR_TIMEOUT;
    IsoSlot* previous = s.current;
    IsoSlot* start = s.first;
    IsoSlot* taken = start;
    s.first = taken->next;
    if (newest) {
        while (s.first != nullptr && s.first->done.load(std::memory_order_acquire)) {
            taken = s.first;
            s.first = taken->next;
        }
    }
    if (s.first == nullptr) s.last = nullptr;
    s.current = taken;
    for (IsoSlot* passed = start; passed != taken;) {
        IsoSlot* following = passed->next;
        Requeue(s, passed);
        passed = following;
    }
    if (previous != nullptr) Requeue(s, previous);
    area->currentImage = taken->firstPacket.load(std::memory_order_acquire);
    area->currentLength = cam->m_maxBufferSize;
    return ZA_OK;
}

} // namespace

int32_t CalculateResources1394(DeviceHandle* h, _CAMERA* cam, uint32_t packetsPerBuffer) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    uint32_t value = 0;
    const int32_t result = zaReadQlet1394(h, kRegPacketSize, &value);
    // A packet must hold at least one even byte count; 0 and 1 are no packet size.
    if (result != ZA_OK || value < 2) value = kDefaultPacket;
    const uint64_t bufferSize = uint64_t(value) * packetsPerBuffer;
    if (packetsPerBuffer == 0 || bufferSize * kStreamingBuffers > UINT32_MAX) return ZA_ERR_INVALID_ARGUMENT;
    cam->m_maxBytesInPacket = value & ~1u;
    cam->m_maxBufferSize = uint32_t(bufferSize);
    W5_TRACE(1, "CalculateResources : m_maxBytesInPacket=%d m_maxBufferSize=%d\n", int(cam->m_maxBytesInPacket),
             int(cam->m_maxBufferSize));
    return result;
}

int32_t InitResources1394(DeviceHandle* h, _CAMERA* cam, int32_t, uint32_t, uint32_t) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    IsoStream& s = PortStream(h);
    const uint32_t port = FireOf(h).port;
    if (cam->m_maxBytesInPacket == 0) return ZA_ERR_RESOURCES; // sizes not calculated
    s.packetsPerBuffer = cam->m_maxBufferSize / cam->m_maxBytesInPacket;
    s.channel = -1;
    s.speed = kSpeedS400;
    int32_t result = ZA_ERR_CHANNEL;
    if (FireLoopHandle(port) != nullptr) {
        s.bandwidth = true;
        if (raw1394handle_t bus = FireLiveHandle(h)) {
            GiveBackLeftChannel(bus, cam);
            s.channel = AllocateChannel(bus, cam);
        }
    }
    if (s.channel == -1) {
        W5_TRACE(4, "IsochAllocateChannel Error = 0x%x\r\n", unsigned(errno));
    } else if (s.packetsPerBuffer != 0) {
        ReceptionSetup setup{&s, s.packetsPerBuffer * kStreamingBuffers, cam->m_maxBytesInPacket, s.channel};
        const int error = FireRunOnLoop(port, InitReception, &setup);
        if (error == 0) {
            s.reception = true;
            return ZA_OK;
        }
        W5_TRACE(4, "IsochAllocateResources Error = 0x%x\r\n", unsigned(error));
        result = ZA_ERR_RESOURCES;
    } else {
        result = ZA_ERR_RESOURCES;
    }
    if (int32_t freed = FreeAll(h, cam, s)) return freed;
    return result;
}

int32_t StartImageAcquisition1394(DeviceHandle* h, _CAMERA*, uint32_t buffers) {
    if (buffers != kStreamingBuffers)
        W5_TRACE(3, "dwBufCnt != STREAMING_BUFFERS: %u != %u. Ignoring it\r\n", buffers, kStreamingBuffers);
    IsoStream& s = PortStream(h);
    if (!s.reception) return ZA_ERR_RESOURCES;
    for (uint32_t i = 0; i < kStreamingBuffers; ++i) {
        IsoSlot& slot = s.slots[i];
        slot.next = i + 2 < kStreamingBuffers ? &s.slots[i + 1] : nullptr;
        if (slot.event == nullptr) slot.event = CreateEvent(nullptr, 1, 0, nullptr);
        if (slot.event == nullptr) return ZA_ERR_NO_MEMORY;
        ResetEvent(slot.event);
        slot.number = i;
        slot.packets.store(0, std::memory_order_relaxed);
        slot.done.store(0, std::memory_order_relaxed);
    }
    s.first = &s.slots[0];
    s.last = &s.slots[kStreamingBuffers - 2];
    s.current = &s.slots[kStreamingBuffers - 1];
    s.receiving.store(true, std::memory_order_release);
    if (const int error = FireRunOnLoop(FireOf(h).port, StartReception, nullptr)) {
        W5_TRACE(4, "IsochStartImageAcquisition Error = 0x%x\r\n", unsigned(error));
        s.receiving.store(false);
        s.first = s.last = s.current = nullptr;
        return ZA_ERR_RESOURCES;
    }
    return ZA_OK;
}

int32_t StartVideoStream1394(DeviceHandle* h, int32_t flag, _CAMERA*) {
    const IsoStream& s = PortStream(h);
    const uint32_t speedCode = s.speed == 1 ? 0 : s.speed == 2 ? 1 : 2;
    if (int32_t result = zaWriteQlet1394(h, kRegIsoChannel, speedCode | uint32_t(s.channel) << 4)) return result;
    return zaWriteQlet1394(h, kRegIsoEnable, flag ? kTransmitFlagged : kTransmit);
}

int32_t StopVideoStream1394(DeviceHandle* h) {
    return zaWriteQlet1394(h, kRegIsoEnable, 0);
}

// A camera that is gone sends nothing more: the wait fails then, so that the glue reports it
// gone and the worker ends, where a time-out would have it wait again for good.
int32_t WaitForImage1394(DeviceHandle* h, _CAMERA*, uint32_t milliseconds) {
    IsoSlot* first = PortStream(h).first;
    if (first == nullptr || IsDeviceExist1394(h) != 0) return int32_t(WAIT_FAILED);
    const DWORD waited = WaitForSingleObject(first->event, milliseconds);
    return waited == WAIT_TIMEOUT && IsDeviceExist1394(h) != 0 ? int32_t(WAIT_FAILED) : int32_t(waited);
}

int32_t AcquireFirstImage1394(DeviceHandle* h, _CAMERA* cam) {
    return Take(h, cam, false);
}

int32_t AcquireImage1394(DeviceHandle* h, _CAMERA* cam) {
    return Take(h, cam, true);
}

int32_t StopImageAcquisition1394(DeviceHandle* h, _CAMERA*) {
    IsoStream& s = PortStream(h);
    s.receiving.store(false, std::memory_order_release);
    if (s.reception) FireRunOnLoop(FireOf(h).port, StopReception, nullptr);
    W5_TRACE(1, "Detaching all buffers\r\n");
    // Wakes a take that waits, so that it sees the stop.
    if (s.first != nullptr) SetEvent(s.first->event);
    s.first = s.last = s.current = nullptr;
    return ZA_OK;
}

int32_t FreeResources1394(DeviceHandle* h, _CAMERA* cam) {
    return FreeAll(h, cam, PortStream(h));
}

int32_t ReleaseAllocatedMemory1394(DeviceHandle* h, _CAMERA*) {
    for (IsoSlot& slot : PortStream(h).slots) slot.firstPacket.store(nullptr, std::memory_order_relaxed);
    return ZA_OK;
}
