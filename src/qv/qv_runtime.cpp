/*
 * Makes, finds and empties the per-process record of a camera, which hangs on the device link
 * entry of its handle. Attaching creates the record on first use and registers with the entry the
 * function that deletes it. Releasing empties the record but leaves it linked, so the next attach
 * finds it and adds just a new mutex.
 */
#include "qv/qv_runtime.h"

#include <cstdlib>
#include <new>

#include "platform/pal.h"
#include "platform/stream_block.h"

namespace {

// The bitmap record as a fresh one: no data, zoom 1.
ZAGETBITMAP DefaultBitmap() {
    ZAGETBITMAP bitmap{};
    bitmap.zoom = 1;
    return bitmap;
}

// The release the core calls when this process closes its last handle of the camera.
void DeleteQvRuntime(QvRuntime* runtime) {
    ReleaseQvResources(*runtime);
    delete runtime;
}

} // namespace

QvRuntime* QvRuntimeOf(HANDLE handle) {
    DeviceHandle* h = ToDevice(handle);
    return IsValidHandle(h) && h->link != nullptr ? h->link->qv : nullptr;
}

QvRuntime* AttachQvRuntime(DeviceHandle* h) {
    if (!IsValidHandle(h) || h->link == nullptr) return nullptr;
    DevLinkEntry& entry = *h->link;
    if (entry.qv == nullptr) {
        entry.qv = new (std::nothrow) QvRuntime{nullptr, DefaultBitmap(), nullptr};
        if (entry.qv == nullptr) return nullptr;
        entry.releaseQv = DeleteQvRuntime;
    }
    if (entry.qv->deviceMutex == nullptr) entry.qv->deviceMutex = CreateMutex(nullptr, 0, nullptr);
    return entry.qv->deviceMutex != nullptr ? entry.qv : nullptr;
}

void ReleaseBuffers(QvRuntime& runtime) {
    QvImageBuffer* next = runtime.buffers;
    while (next != nullptr) {
        QvImageBuffer* record = next;
        // The successor is read first, since the record holding it is freed below.
        next = record->next;
        StreamBlockFree(record->data);
        std::free(record);
    }
    runtime.buffers = nullptr;
}

void ReleaseQvResources(QvRuntime& runtime) {
    zaFreeBitmap(nullptr, &runtime.bitmap.data);
    runtime.bitmap = DefaultBitmap();
    ReleaseBuffers(runtime);
    if (runtime.deviceMutex != nullptr) CloseHandle(runtime.deviceMutex);
    // Null marks the mutex as gone: a second release skips it, and the next attach makes another.
    runtime.deviceMutex = nullptr;
}
