#include "transport/usb/usb_stream_ring.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "device/camera_context.h"
#include "platform/pal.h"
#include "platform/stream_block.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr DWORD kReclaimStepMs = 100;
constexpr uint32_t kReclaimSteps = 50; // a cancelled transfer comes back within 5 s or never
constexpr DWORD kSettleMs = 100;
constexpr size_t kBufferAlignment = 64;
constexpr int32_t kEventFailed = -3;

bool Streaming(const UsbStreamRing& ring) {
    return ring.records != nullptr && ring.current < ring.count;
}

// A buffer whose transfer cannot go out is marked failed, so that its wait reports it.
int32_t MarkFailed(_SINGLE_TRANSFER& r) {
    r.overlapped.status.store(LIBUSB_TRANSFER_ERROR);
    r.overlapped.actualLength.store(0);
    r.overlapped.busy.store(0);
    SetEvent(r.overlapped.event);
    return ZA_ERR_TRANSFER;
}

// Gives one buffer to the camera. Its event is reset first, so its completion cannot be lost.
int32_t Submit(UsbStreamRing& ring, libusb_device_handle* usb, uint32_t index) {
    _SINGLE_TRANSFER& r = ring.records[index];
    return UsbRingSubmit(r, usb, r.buffer, int(ring.transferSize));
}

// Waits in steps until the callback has given the record back.
bool WaitIdle(_SINGLE_TRANSFER& r) {
    for (uint32_t step = 0; r.overlapped.busy.load() != 0; ++step) {
        if (step == kReclaimSteps) return false;
        if (WaitUsbTransfer(r.overlapped, kReclaimStepMs) == WAIT_FAILED && r.overlapped.busy.load() != 0)
            return false; // the event thread is gone: nothing will complete any more
    }
    return true;
}

void CloseEvents(UsbStreamRing& ring, uint32_t made) {
    for (uint32_t i = 0; i < made; ++i) {
        CloseHandle(ring.records[i].overlapped.event);
        ring.records[i].overlapped.event = nullptr;
    }
}

// Frees the transfers, the events and the area; the ring is absent afterwards.
void Release(UsbStreamRing& ring, uint32_t events) {
    for (uint32_t i = 0; i < ring.count; ++i)
        libusb_free_transfer(ring.records[i].transfer);
    CloseEvents(ring, events);
    StreamBlockFree(ring.records);
    ring = UsbStreamRing{};
}

} // namespace

int32_t UsbRingSizes(_CAMERA& cam, uint32_t packet) {
    const uint64_t size = uint64_t(cam.packetsPerTransfer) * packet;
    if (size == 0 || size > uint64_t(INT_MAX)) return ZA_ERR_INVALID_ARGUMENT;
    cam.m_maxBytesInPacket = packet;
    cam.m_maxBufferSize = uint32_t(size);
    return ZA_OK;
}

int32_t UsbRingInit(UsbStreamRing& ring, const UsbRingParams& params, uint32_t count, uint32_t transferSize,
                    size_t reserve, StreamArea& area) {
    if (count < params.inFlight || count > params.maxBuffers || transferSize == 0 ||
        transferSize > uint32_t(INT_MAX))
        return ZA_ERR_INVALID_ARGUMENT;
    const uint64_t head = (uint64_t(count) * sizeof(_SINGLE_TRANSFER) + kBufferAlignment - 1) /
                          kBufferAlignment * kBufferAlignment;
    const uint64_t total = head + uint64_t(count) * transferSize + reserve;
    if (total > SIZE_MAX) return ZA_ERR_NO_MEMORY;
    UsbRingFree(ring, &area);

    // Zero-filled as made, and not touched here: the pages come in as the transfers fill them.
    // Touching the whole ring (150 MB on a USB 3.0 camera) at every start cost up to seconds
    // before the camera was asked to send, where page faults are slow.
    auto* block = static_cast<uint8_t*>(StreamBlockAlloc(size_t(total)));
    if (block == nullptr) return ZA_ERR_NO_MEMORY;
    ring.records = reinterpret_cast<_SINGLE_TRANSFER*>(block);
    ring.count = count;
    ring.transferSize = transferSize;
    ring.current = ring.held = count;
    uint8_t* buffers = block + head;
    for (uint32_t i = 0; i < count; ++i) {
        _SINGLE_TRANSFER& r = *new (&ring.records[i]) _SINGLE_TRANSFER{};
        r.buffer = buffers + uint64_t(i) * transferSize;
        r.endpoint = params.endpoint;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ring.records[i].overlapped.event = CreateEvent(nullptr, 1, 0, nullptr);
        if (ring.records[i].overlapped.event == nullptr) {
            Release(ring, i);
            return kEventFailed;
        }
    }
    area.start = buffers;
    area.end = block + total;
    area.currentImage = nullptr;
    area.currentLength = 0;
    ReleaseStreamBytes(area);
    return ZA_OK;
}

int32_t UsbRingStart(UsbStreamRing& ring, libusb_device_handle* usb, const UsbRingParams& params) {
    if (ring.records == nullptr || !UsbRingReclaim(ring)) return ZA_ERR_TRANSFER;
    ring.current = ring.held = ring.count;
    // A halted endpoint fails every transfer until the host clears it, and a halt can outlive
    // what would have seen it: a stop that cancels a stalled transfer before libusb reaped it
    // reports a cancel, and a program may end while its camera's endpoint is halted. Nothing is
    // in flight here, so the clear is safe; on an endpoint that is not halted it only resets the
    // sequence of both ends, as the first transfer expects.
    libusb_clear_halt(usb, params.endpoint);
    for (uint32_t i = 0; i < params.inFlight; ++i) {
        if (Submit(ring, usb, i) == ZA_OK) continue;
        if (params.lenientStart) {
            W5_TRACE(3, "PROBLEM: AttachBuffers Failed3\n");
            continue;
        }
        UsbRingReclaim(ring);
        return ZA_ERR_TRANSFER;
    }
    ring.next = params.inFlight % ring.count;
    ring.current = 0;
    return ZA_OK;
}

DWORD UsbRingWait(UsbStreamRing& ring, DWORD milliseconds) {
    if (!Streaming(ring)) return WAIT_FAILED;
    UsbOverlapped& o = ring.records[ring.current].overlapped;
    DWORD result = WaitUsbTransfer(o, milliseconds);
    if (result == WAIT_OBJECT_0 && o.status.load() != LIBUSB_TRANSFER_COMPLETED) return WAIT_FAILED;
    return result;
}

int32_t UsbRingTake(UsbStreamRing& ring, libusb_device_handle* usb, StreamArea& area) {
    if (!Streaming(ring)) return ZA_ERR_NO_IMAGE;
    const uint32_t taken = ring.current;
    _SINGLE_TRANSFER& r = ring.records[taken];
    if (r.overlapped.busy.load() != 0 || WaitForSingleObject(r.overlapped.event, 0) != WAIT_OBJECT_0)
        return ZA_ERR_NO_IMAGE;

    // A reader still reads the samples of a field in a buffer this take would give back: the
    // take waits (nothing taken) rather than let the camera write over them.
    const bool givesBackHeld =
        (ring.held < ring.count && StreamBytesHeld(area, ring.records[ring.held].buffer, ring.transferSize)) ||
        (ring.next != taken && StreamBytesHeld(area, ring.records[ring.next].buffer, ring.transferSize));
    area.heldBack = givesBackHeld;
    if (givesBackHeld) {
        area.currentImage = nullptr;
        area.currentLength = 0;
        return ZA_OK;
    }

    // The buffer handed out last time goes back to the camera only now.
    int32_t result = ZA_OK;
    if (ring.held < ring.count && Submit(ring, usb, ring.held) != ZA_OK) result = ZA_ERR_TRANSFER;
    ring.held = ring.count;

    W5_TRACE(1, "cur %d\n", int(taken));
    ring.current = (taken + 1) % ring.count;
    if (ring.next == taken)
        ring.held = taken;
    else if (Submit(ring, usb, ring.next) != ZA_OK)
        result = ZA_ERR_TRANSFER;
    W5_TRACE(1, "next %d\n", int(ring.next));
    ring.next = (ring.next + 1) % ring.count;

    if (r.overlapped.status.load() != LIBUSB_TRANSFER_COMPLETED) result = ZA_ERR_TRANSFER;
    area.currentImage = result == ZA_OK ? r.buffer : nullptr;
    area.currentLength = result == ZA_OK ? uint32_t(r.overlapped.actualLength.load()) : 0;
    return result;
}

int32_t UsbRingSubmit(_SINGLE_TRANSFER& r, libusb_device_handle* usb, uint8_t* buffer, int length) {
    if (r.transfer == nullptr) r.transfer = libusb_alloc_transfer(0);
    if (r.transfer == nullptr) return MarkFailed(r);
    libusb_fill_bulk_transfer(r.transfer, usb, r.endpoint, buffer, length, process_event, &r.overlapped, 0);
    ResetEvent(r.overlapped.event);
    r.overlapped.status.store(LIBUSB_TRANSFER_COMPLETED);
    r.overlapped.actualLength.store(0);
    r.overlapped.busy.store(1);
    if (libusb_submit_transfer(r.transfer) != LIBUSB_SUCCESS) return MarkFailed(r);
    return ZA_OK;
}

bool UsbRingReclaim(UsbStreamRing& ring, int endpoint) {
    if (ring.records == nullptr) return true;
    auto chosen = [endpoint](const _SINGLE_TRANSFER& r) { return endpoint < 0 || r.endpoint == endpoint; };
    for (uint32_t i = 0; i < ring.count; ++i) {
        _SINGLE_TRANSFER& r = ring.records[i];
        if (chosen(r) && r.overlapped.busy.load() != 0 && r.transfer != nullptr) libusb_cancel_transfer(r.transfer);
    }
    bool idle = true;
    for (uint32_t i = 0; i < ring.count; ++i)
        if (chosen(ring.records[i])) idle = WaitIdle(ring.records[i]) && idle;
    return idle;
}

int32_t UsbRingStop(UsbStreamRing& ring, const char* trace) {
    W5_TRACE(1, "%s", trace);
    UsbRingReclaim(ring);
    ring.current = ring.held = ring.count;
    Sleep(kSettleMs);
    return ZA_OK;
}

void UsbRingFree(UsbStreamRing& ring, StreamArea* area) {
    if (ring.records == nullptr) return;
    // A reader may still read a field it took in place (the stream's fields are no longer
    // handed out): the buffers then stay until the next start or the close frees them.
    const bool held = area != nullptr && StreamBytesHeld(*area, area->start, uint64_t(area->end - area->start));
    if (area != nullptr) ForgetStreamBuffers(*area);
    if (!UsbRingReclaim(ring)) {
        W5_TRACE(4, "USB streaming: transfers still in flight, their memory is kept\n");
        ring = UsbStreamRing{};
        return;
    }
    if (held) return;
    Release(ring, ring.count);
}

int32_t UsbRingInitSlot(DeviceHandle* h, _CAMERA* cam, UsbStreamRing& ring, const UsbRingParams& params,
                        size_t reserve) {
    StreamArea* area = StreamOf(h);
    if (cam == nullptr || area == nullptr) return ZA_ERR_NO_CONTEXT;
    return UsbRingInit(ring, params, cam->transferCount, cam->m_maxBufferSize, reserve, *area);
}

int32_t UsbRingTakeSlot(DeviceHandle* h, UsbStreamRing& ring, libusb_device_handle* usb) {
    StreamArea* area = StreamOf(h);
    if (area == nullptr) return ZA_ERR_NO_CONTEXT;
    return UsbRingTake(ring, usb, *area);
}

int32_t UsbRingFreeSlot(DeviceHandle* h, UsbStreamRing& ring) {
    UsbRingFree(ring, StreamOf(h));
    return ZA_OK;
}
