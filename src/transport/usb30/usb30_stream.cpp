// The USB 3.0 transport's streaming slots: the streaming ring on the video endpoint 0x81
// with two transfers in flight.
#include <cinttypes>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "transport/usb/usb_stream_ring.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_transport.h"
#include "w5api/w5status.h"

using namespace usb30;

namespace {

constexpr UsbRingParams kRing30{kEpStream, 2, kMaxStreamBuffers, false};
// Where a frame that runs past the last buffer continues.
constexpr uint32_t kReservePackets = 24000;

} // namespace

int32_t CalculateResourcesUSB30(DeviceHandle* h, _CAMERA* cam, uint32_t) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const int32_t result = UsbRingSizes(*cam, MaxPacketSize(Usb30Of(h)));
    if (result != ZA_OK) return result;
    W5_TRACE(1, "CalculateResources : Context %08" PRIXPTR " ID %08X m_maxBytes=%d m_maxBufferSize=%d\n",
             uintptr_t(cam), cam->deviceId, int(cam->m_maxBytesInPacket), int(cam->m_maxBufferSize));
    return ZA_OK;
}

int32_t InitResourcesUSB30(DeviceHandle* h, _CAMERA* cam, int32_t, uint32_t, uint32_t) {
    Usb30Device& d = Usb30Of(h);
    return UsbRingInitSlot(h, cam, d.ring, kRing30, size_t(kReservePackets) * MaxPacketSize(d));
}

int32_t StartImageAcquisitionUSB30(DeviceHandle* h, _CAMERA*, uint32_t) {
    Usb30Device& d = Usb30Of(h);
    return UsbRingStart(d.ring, d.usb, kRing30);
}

int32_t WaitForImageUSB30(DeviceHandle* h, _CAMERA*, uint32_t milliseconds) {
    return int32_t(UsbRingWait(Usb30Of(h).ring, milliseconds));
}

int32_t AcquireFirstImageUSB30(DeviceHandle* h, _CAMERA*) {
    Usb30Device& d = Usb30Of(h);
    return UsbRingTakeSlot(h, d.ring, d.usb);
}

// The ring hands out transfers, never single images.
int32_t AcquireImageUSB30(DeviceHandle*, _CAMERA*) {
    return ZA_ERR_TIMEOUT;
}

int32_t StopImageAcquisitionUSB30(DeviceHandle* h, _CAMERA*) {
    Usb30Device& d = Usb30Of(h);
    return UsbRingStop(d.ring, "IsochStopImageAcquisitionUSB30\r\n");
}

int32_t FreeResourcesUSB30(DeviceHandle* h, _CAMERA*) {
    return UsbRingFreeSlot(h, Usb30Of(h).ring);
}

int32_t Abort30(DeviceHandle* h, uint32_t endpoint) {
    UsbRingReclaim(Usb30Of(h).ring, int(endpoint & 0xFF));
    return ZA_OK;
}

int32_t BeginDataXfer30(DeviceHandle* h, _SINGLE_TRANSFER* record, uint8_t* buffer, int32_t length,
                        UsbOverlapped* overlapped) {
    // The completion reports through the record's own overlapped part.
    if (record == nullptr || buffer == nullptr || length <= 0 || overlapped != &record->overlapped) return 0;
    return UsbRingSubmit(*record, Usb30Of(h).usb, buffer, length) == ZA_OK ? 1 : 0;
}

// Nothing to reset: a stalled endpoint is cleared when streaming stops.
void Reset30(DeviceHandle*, uint32_t) {}
