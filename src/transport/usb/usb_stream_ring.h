// The streaming ring that both USB transports keep their image data in: equal buffers in
// one host allocation, each with its streaming record, event and bulk IN transfer; a fixed
// number of transfers in flight on the video endpoint; a consumer that waits for the
// current buffer, takes it and so hands one buffer back to the camera.
//
// A buffer handed out by a take is not given back to the camera before the next take, so
// the consumer may read it until then; with as many buffers as transfers in flight the
// take that hands it out leaves its resubmit to that next take.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libusb-1.0/libusb.h>

#include "transport/stream_area.h"
#include "transport/usb/usb_completion.h"
#include "w5api/w5types.h"

struct _CAMERA;

// What differs between the transports.
struct UsbRingParams {
    uint8_t endpoint;    // the video endpoint
    uint32_t inFlight;   // transfers kept in flight
    uint32_t maxBuffers; // most buffers a ring may have
    bool lenientStart;   // a buffer that cannot go out at the start is traced and streaming goes on
};

// Streaming record of one buffer.
struct _SINGLE_TRANSFER {
    uint8_t* buffer; // this buffer's place in the buffer area
    UsbOverlapped overlapped;
    libusb_transfer* transfer; // made on first use, reused for the life of the ring
    uint8_t endpoint;
};

// Part of the transport's device record; all zero while the ring is absent.
struct UsbStreamRing {
    _SINGLE_TRANSFER* records; // head of the one allocation; null while absent
    uint32_t count;
    uint32_t transferSize;
    uint32_t next;    // the buffer to resubmit at the next take
    uint32_t current; // the buffer the consumer waits for; count while not streaming
    uint32_t held;    // the buffer handed out whose resubmit waits for the next take; count: none
};

// The context's packet and transfer size words for `packet`-byte packets and its packets
// per transfer: 0; 11 when that gives 0 bytes or more than a transfer can carry.
[[nodiscard]] int32_t UsbRingSizes(_CAMERA& cam, uint32_t packet);
// Builds the ring: count buffers of transferSize bytes, then `reserve` bytes, zero-filled.
// The area's bounds go to `area`. 0; 11 for a count outside params' inFlight..maxBuffers or
// a transfer size of 0 or beyond a transfer's reach; -3 when an event cannot be made; 15
// when the allocation fails. A ring that exists already is released first.
[[nodiscard]] int32_t UsbRingInit(UsbStreamRing& ring, const UsbRingParams& params, uint32_t count, uint32_t transferSize,
                    size_t reserve, StreamArea& area);
// Reclaims what is still in flight, clears a halt of the endpoint, then submits the first
// params.inFlight buffers. 0; 13 when the ring is absent or a transfer cannot be made or
// submitted (then nothing stays in flight), unless params.lenientStart: then such a buffer only
// reads as failed when its turn comes.
[[nodiscard]] int32_t UsbRingStart(UsbStreamRing& ring, libusb_device_handle* usb, const UsbRingParams& params);
// Waits for the current buffer: 0 when it holds data, 258 time-out, -1 (0xFFFFFFFF) when its
// transfer failed (stall, overflow, device gone), when the wait fails or when not streaming.
DWORD UsbRingWait(UsbStreamRing& ring, DWORD milliseconds);
// Hands out the current buffer (address and bytes received into `area`) and gives one buffer
// back to the camera. 0; 9 when not streaming or the current buffer is still in flight
// (nothing changes); 13 when its transfer failed (nothing handed out, the ring moves on) or
// a resubmit failed (that buffer's wait then reports the failure).
[[nodiscard]] int32_t UsbRingTake(UsbStreamRing& ring, libusb_device_handle* usb, StreamArea& area);
// Cancels every transfer in flight on `endpoint` (all endpoints when negative) and waits for
// the cancellations; the ring stays allocated. True when nothing chosen is left in flight.
bool UsbRingReclaim(UsbStreamRing& ring, int endpoint = -1);
// Submits one bulk transfer of `length` bytes into `buffer` on the record's endpoint, its
// completion reported through the record's overlapped part. 0; 13 when the transfer cannot be
// made or submitted (the record then reads as failed and its event is set).
[[nodiscard]] int32_t UsbRingSubmit(_SINGLE_TRANSFER& r, libusb_device_handle* usb, uint8_t* buffer, int length);
// Stops streaming: reclaims, then lets the camera settle for 100 ms. 0.
[[nodiscard]] int32_t UsbRingStop(UsbStreamRing& ring, const char* trace);
// The streaming slots' common part on a device handle: the ring of the context's transfer
// count and size, a take into the handle's stream area, a release; 20 without context.
[[nodiscard]] int32_t UsbRingInitSlot(DeviceHandle* h, _CAMERA* cam, UsbStreamRing& ring, const UsbRingParams& params,
                                      size_t reserve);
[[nodiscard]] int32_t UsbRingTakeSlot(DeviceHandle* h, UsbStreamRing& ring, libusb_device_handle* usb);
int32_t UsbRingFreeSlot(DeviceHandle* h, UsbStreamRing& ring);
// Releases the ring after reclaiming what is in flight, and clears `area` unless it is null.
// Should a transfer never come back (the event thread died), its memory is left allocated
// rather than freed under the device.
void UsbRingFree(UsbStreamRing& ring, StreamArea* area);
