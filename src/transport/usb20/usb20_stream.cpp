// The USB 2.0 transport's streaming slots: the streaming ring on the video endpoint 0x82
// with eight transfers in flight.
#include <algorithm>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "transport/usb/usb_stream_ring.h"
#include "transport/usb20/usb20_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint8_t kEpVideo = 0x82;
constexpr UsbRingParams kRing20{kEpVideo, 8, kMaxStreamBuffers20, true};
// Where a field that runs past the last buffer continues: 10000 packets of 1024 bytes, or
// the camera's largest field (its header, 16-bit samples and trailer) when that is more, so that
// a field which wraps round the ring's end is never lost for want of room.
constexpr size_t kReserveBytes = 10240000;
constexpr size_t kFieldFrameBytes = 16 + 2;

size_t ReserveBytes(const _CAMERA& cam) {
    const uint64_t h = cam.profile.params.Hfield > 0 ? uint64_t(cam.profile.params.Hfield) : 0;
    const uint64_t v = cam.profile.params.Vfield > 0 ? uint64_t(cam.profile.params.Vfield) : 0;
    return size_t(std::max<uint64_t>(kReserveBytes, std::min<uint64_t>(2 * h * v + kFieldFrameBytes, INT32_MAX)));
}

} // namespace

int32_t CalculateResourcesUSB20(DeviceHandle*, _CAMERA* cam, uint32_t) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const int32_t result = UsbRingSizes(*cam, cam->largePacket ? 1024 : 512);
    if (result != ZA_OK) return result;
    W5_TRACE(1, "CalculateResources : m_maxBytes=%d m_maxBufferSize=%d\n", int(cam->m_maxBytesInPacket),
             int(cam->m_maxBufferSize));
    return ZA_OK;
}

int32_t InitResourcesUSB20(DeviceHandle* h, _CAMERA* cam, int32_t, uint32_t, uint32_t) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    return UsbRingInitSlot(h, cam, Usb20Of(h).ring, kRing20, ReserveBytes(*cam));
}

int32_t StartImageAcquisitionUSB20(DeviceHandle* h, _CAMERA*, uint32_t) {
    Usb20Device& d = Usb20Of(h);
    return UsbRingStart(d.ring, d.usb, kRing20);
}

int32_t WaitForImageUSB20(DeviceHandle* h, _CAMERA*, uint32_t milliseconds) {
    return int32_t(UsbRingWait(Usb20Of(h).ring, milliseconds));
}

int32_t AcquireFirstImageUSB20(DeviceHandle* h, _CAMERA*) {
    Usb20Device& d = Usb20Of(h);
    return UsbRingTakeSlot(h, d.ring, d.usb);
}

// The ring hands out transfers, never single images.
int32_t AcquireImageUSB20(DeviceHandle*, _CAMERA*) {
    return ZA_ERR_TIMEOUT;
}

// Leaving the streaming alternate setting and coming back resets the video endpoint.
int32_t StopImageAcquisitionUSB20(DeviceHandle* h, _CAMERA*) {
    Usb20Device& d = Usb20Of(h);
    const int32_t result = UsbRingStop(d.ring, "IsochStopImageAcquisitionUSB20\r\n");
    if (SelectAlternate(d, 0)) SelectAlternate(d, StreamingAlternate(d));
    return result;
}

int32_t FreeResourcesUSB20(DeviceHandle* h, _CAMERA*) {
    return UsbRingFreeSlot(h, Usb20Of(h).ring);
}
