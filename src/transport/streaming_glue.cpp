/*
 * Runs a transport's streaming slots in a fixed order for the code that acquires images. A start
 * calculates and sets up the resources, starts the acquisition over the buffers and only then
 * switches the camera's output on; a stop goes the other way round. Between the two, a wait
 * reports when a buffer is ready and a take hands out its address. The address does not come from
 * the slot's return value: the transport leaves it in the handle's StreamArea, where Handout picks
 * it up after the slot has succeeded.
 */
#include "transport/streaming_glue.h"

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/stream_area.h"
#include "transport/transport_calls.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kMinBuffers = 3;
constexpr uint32_t kMaxBuffers = 32;
constexpr uint32_t kDefaultChunkSize = 2048;

// The slot that switches the camera's output on or off.
using StreamSwitch = int32_t (*TransportTable::*)(DeviceHandle*, int32_t, _CAMERA*);
using StreamStop = int32_t (*TransportTable::*)(DeviceHandle*);

// The image and data starts differ only in the slot passed as streamOn, so both share this
// sequence and its undo steps.
int32_t StartStreaming(DeviceHandle* h, _CAMERA* cam, uint32_t a, uint32_t b, uint32_t c, uint32_t buffers,
                       StreamSwitch streamOn) {
    W5_TRACE(1, "zaStartImageAcquisition\n");
    if (int32_t check = CheckHandle(h)) return check;
    if (buffers < kMinBuffers || buffers > kMaxBuffers) return ZA_ERR_INVALID_ARGUMENT;
    const TransportTable& t = h->ops;
    // The slots needed for undoing are checked here too, before anything is allocated, so a later
    // failure always finds StopImageAcquisition and FreeResources to call.
    if (!t.CalculateResources || !t.InitResources || !t.StartImageAcquisition || !t.StopImageAcquisition ||
        !t.FreeResources || !(t.*streamOn))
        return ZA_ERR_NOT_SUPPORTED;
    if (int32_t result = t.CalculateResources(h, cam, a)) return result;
    if (int32_t result = t.InitResources(h, cam, 0, b, c)) return result;
    if (int32_t result = t.StartImageAcquisition(h, cam, buffers)) {
        t.FreeResources(h, cam);
        return result;
    }
    // Stamped before the switch: taken afterwards, the time could lie behind the arrival of the
    // first data.
    if (StreamArea* area = StreamOf(h)) area->switchedOnMs = w5clock::MonotonicMs();
    if (int32_t result = (t.*streamOn)(h, 0, cam)) {
        // The undo calls' own results are dropped, so the caller sees why the start failed.
        t.StopImageAcquisition(h, cam);
        t.FreeResources(h, cam);
        return result;
    }
    return ZA_OK;
}

// A camera that has been unplugged is not sent a stop request.
int32_t StopStreaming(DeviceHandle* h, _CAMERA* cam, StreamStop streamOff) {
    W5_TRACE(1, "za40StopImageStreaming\n");
    if (int32_t check = CheckHandle(h)) return check;
    const TransportTable& t = h->ops;
    if (!t.IsDeviceExist || !t.StopImageAcquisition || !t.FreeResources) return ZA_ERR_NOT_SUPPORTED;
    // IsDeviceExist gives 0 for a camera that is present. An empty streamOff slot is skipped and
    // does not fail the stop.
    if (t.*streamOff && t.IsDeviceExist(h) == 0) (t.*streamOff)(h);
    // The result is kept while FreeResources runs, so the resources are released even when the
    // acquisition stop fails.
    const int32_t result = t.StopImageAcquisition(h, cam);
    t.FreeResources(h, cam);
    return result;
}

// The image a successful take handed out, or null.
int32_t Handout(DeviceHandle* h, int32_t result, void** image) {
    const StreamArea* area = StreamOf(h);
    *image = result == ZA_OK && area != nullptr ? area->currentImage : nullptr;
    return result;
}

} // namespace

int32_t zaStartImageStreaming(DeviceHandle* h, _CAMERA* cam, uint32_t a, uint32_t b, uint32_t c,
                              uint32_t buffers) {
    return StartStreaming(h, cam, a, b, c, buffers, &TransportTable::StartVideoStream);
}

int32_t zaStartDataStreaming(DeviceHandle* h, _CAMERA* cam, uint32_t a, uint32_t b, uint32_t c,
                             uint32_t buffers) {
    return StartStreaming(h, cam, a, b, c, buffers, &TransportTable::StartDataStream);
}

int32_t zaWaitForImage(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds) {
    W5_TRACE(1, "za40WaitForImage : dwTimeout=%d\n", int(milliseconds));
    if (int32_t check = CheckHandle(h)) return check;
    if (!h->ops.WaitForImage || !h->ops.IsDeviceExist) return ZA_ERR_NOT_SUPPORTED;
    // The slot answers with platform wait codes, compared here as unsigned: 258 becomes
    // ZA_ERR_TIMEOUT, while -1 turns into 0xFFFFFFFF, matches neither case and leads to the
    // presence query.
    const DWORD result = DWORD(h->ops.WaitForImage(h, cam, milliseconds));
    if (result == WAIT_OBJECT_0) return ZA_OK;
    if (result == WAIT_TIMEOUT) return ZA_ERR_TIMEOUT;
    const int32_t gone = h->ops.IsDeviceExist(h);
    return gone == 0 ? ZA_ERR_NO_IMAGE : gone;
}

int32_t zaAcquireFirstImage(DeviceHandle* h, _CAMERA* cam, void** image) {
    W5_TRACE(1, "za40AcquireImage\n");
    if (int32_t check = CheckHandle(h)) return check;
    if (image == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    // An empty slot also passes through Handout, so that *image is set to null along with the
    // error.
    return Handout(h, h->ops.AcquireFirstImage ? h->ops.AcquireFirstImage(h, cam) : ZA_ERR_NOT_SUPPORTED,
                   image);
}

int32_t zaAcquireImage(DeviceHandle* h, void** image) {
    W5_TRACE(1, "za40AcquireImage\n");
    if (int32_t check = CheckHandle(h)) return check;
    if (image == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    // Lives until the return, so the context use spans both the take and the reading of the stream
    // area.
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    return Handout(h, h->ops.AcquireImage ? h->ops.AcquireImage(h, use.cam) : ZA_ERR_NOT_SUPPORTED, image);
}

int32_t zaStopImageStreaming(DeviceHandle* h, _CAMERA* cam) {
    return StopStreaming(h, cam, &TransportTable::StopVideoStream);
}

int32_t zaStopDataStreaming(DeviceHandle* h, _CAMERA* cam) {
    return StopStreaming(h, cam, &TransportTable::StopDataStream);
}

int32_t zaGetStreamingChunkSize(DeviceHandle* h, uint32_t* size) {
    W5_TRACE(1, "zaGetStreamingChunkSize\n");
    if (size == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    uint32_t value = 0;
    // A failed read still leaves a usable size: with value at 0 the caller gets 2048 together with
    // the error code. A register holding 1024 gives 1024.
    const int32_t result = TransportReadQlet(h, kRegPacketSize, &value);
    *size = result == ZA_OK && value != 0 ? value : kDefaultChunkSize;
    return result;
}
