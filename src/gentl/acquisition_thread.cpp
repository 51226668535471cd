// The acquisition thread of a grabbing data stream: images from the camera into the first
// queued buffer that holds them, each delivery announced by new-buffer events.
#include <atomic>
#include <cstring>
#include <mutex>

#include "gentl/data_stream.h"
#include "gentl/gentl_identify.h"
#include "gentl/gentl_trace.h"
#include "platform/pal.h"
#include "w5api/qv.h"

namespace gentl {

namespace {

// The longest single image wait: a stop is seen within it whatever the consumer's time-out.
constexpr DWORD kWaitSliceMs = 250;

// Waits for the next image up to the device's image time-out, in slices that watch the stop flag.
int32_t NextImage(StreamRecord& stream, QV_IMG& image) {
    const DWORD timeout = DWORD(std::atomic_ref(stream.parent->imageTimeoutMs).load(std::memory_order_relaxed));
    DWORD waited = 0;
    for (;;) {
        const DWORD slice = timeout - waited < kWaitSliceMs ? timeout - waited : kWaitSliceMs;
        const int32_t status = qvGetImage(stream.parent->camera, slice, &image);
        waited += slice;
        if (status != QV_TIMEOUT || waited >= timeout || stream.stop) return status;
    }
}

// Fills the first queued buffer large enough for `required` bytes; false when there is none.
bool Deliver(StreamRecord& stream, const QV_IMG& image, size_t required) {
    std::lock_guard guard(stream.lock);
    for (size_t i = 0; i < kSlots; ++i) {
        BufferRecord* b = stream.buffers[i];
        if (!b || !b->input) continue;
        TracePrint("Checking Buffer[%zu] - Input Pool = %i; Size = %zu; required size = %zu \n", i, int(b->input),
                   b->size, required);
        if (b->size < required) continue;
        // The stream's lock, held here, guards the buffer too: access is never denied.
        TracePrint("Buffer is in input pool and is big enough, trying to get access\n");
        TracePrint("Access to Buffer granted.\n");
        b->input = 0;
        std::memcpy(b->memory, image.bp, required);
        b->output = 1;
        b->timestamp = timeGetTime();
        b->newData = 1;
        b->sizeFilled = required;
        b->width = image.width;
        b->height = image.height;
        b->xOffset = b->yOffset = b->xPadding = b->yPadding = 0;
        b->frameId = image.nframe;
        b->imagePresent = 1;
        b->imageOffset = 0;
        b->payloadType = 1; // an image
        const int32_t bits = std::atomic_ref(stream.parent->dataBits).load(std::memory_order_relaxed);
        b->pixelFormat = DeliveredPixelFormat(image.frm, bits, stream.parent->mosaic, b->pixelFormat);
        b->deliveredImageHeight = image.height;
        b->image = image;
        ++stream.numDelivered;
        --stream.framesToAcquire;
        ++stream.numAwaitDelivery;
        --stream.numQueued;
        if (stream.event) AppendNewBuffer(*stream.event, *b);
        if (b->event) AppendNewBuffer(*b->event, *b);
        return true;
    }
    return false;
}

// One pass: an image into a buffer. False ends the thread, whose reason it has traced.
bool Pass(StreamRecord& stream) {
    HANDLE camera = stream.parent->camera;
    int32_t format = 0, width = 0, height = 0;
    int32_t status = qvGetParamInt(camera, "imgdataformat", &format);
    if (status == QV_OK) status = qvGetParamInt(camera, "width", &width);
    if (status == QV_OK) status = qvGetParamInt(camera, "height", &height);
    if (status != QV_OK) {
        TracePrint(" - Error; qvGetParamInt failed.Error code:%i\n", int(status));
        return false;
    }
    QV_IMG image{};
    image.size = sizeof image;
    status = NextImage(stream, image);
    if (status == QV_TIMEOUT) {
        TracePrint("qvGetImage() timed out...\n");
        return true;
    }
    if (status != QV_OK) {
        TracePrint(" - Error; qvGetImage failed.Error code:%i\n", int(status));
        // A white balance that found the image too dark fails that image only: the camera
        // streams on, and ending here would leave the consumer waiting without a frame.
        return status == QV_SHADING_TOODARK;
    }
    TracePrint("Got image number %u, %ux%u, format: %i\n", unsigned(image.nframe), unsigned(image.width),
               unsigned(image.height), int(image.frm));
    if (int32_t(image.width) != width || int32_t(image.height) != height || image.frm != format || !image.bp ||
        width <= 0 || height <= 0) {
        TracePrint(" - Throwing away image number %u, %ux%u, format: %i\n", unsigned(image.nframe),
                   unsigned(image.width), unsigned(image.height), int(image.frm));
        return true;
    }
    Deliver(stream, image, size_t(width) * size_t(height) * FormatBytesPerPixel(format));
    return true;
}

} // namespace

uint32_t FormatBytesPerPixel(int32_t format) {
    switch (format) {
    case QV_MONO8:
    case QV_RAW8: return 1;
    case QV_MONO16:
    case QV_RAW16: return 2;
    case QV_RGB24:
    case QV_RGB_PLANAR: return 3;
    case QV_RGB32: return 4;
    default: return 0;
    }
}

DWORD za40ApiAcquisitionFunction(void* argument) {
    TracePrint("AcquisitionFunction \n");
    auto* stream = static_cast<StreamRecord*>(argument);
    if (stream->parent->camera == kNoCamera) {
        TracePrint(" - Error; Ivalid w5api Device Handle.\n");
        stream->grabbing = false;
        return 1;
    }
    const char* reason = nullptr;
    while (!reason) {
        if (stream->stop) {
            reason = "Acquisition thread terminated by a DSStopAcquisition Call.\n";
            break;
        }
        {
            std::lock_guard guard(stream->lock);
            if (stream->framesToAcquire == 0) reason = "Acquisition thread terminated - iNumToAcquire frames reached.\n";
        }
        if (!reason && !Pass(*stream)) reason = "";
    }
    stream->grabbing = false;
    TracePrint("%s", reason);
    return 0;
}

} // namespace gentl
