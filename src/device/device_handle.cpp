/*
 * Keeps a mutex-guarded list of this process's handles and tests a caller's value against it
 * before reading the memory behind it. NewDeviceHandle lists a zeroed record, whose signature must
 * still be set before IsValidHandle accepts it. CloseDeviceHandle takes the record off the list,
 * closes the transport device and frees the memory.
 */
#include "device/device_handle.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/pal.h"
#include "w5api/w5status.h"

namespace {

// The handles this process has made and not yet freed. A caller's handle is looked up here
// before anything behind it is read: a closed, foreign or made-up value is never dereferenced.
std::mutex liveHandlesMutex;
std::vector<const void*> liveHandles;

bool IsLive(const void* handle) {
    std::lock_guard lock(liveHandlesMutex);
    return std::find(liveHandles.begin(), liveHandles.end(), handle) != liveHandles.end();
}

} // namespace

DeviceHandle* NewDeviceHandle() {
    auto* h = static_cast<DeviceHandle*>(GlobalAlloc(GMEM_ZEROINIT, sizeof(DeviceHandle)));
    if (h == nullptr) return nullptr;
    std::lock_guard lock(liveHandlesMutex);
    liveHandles.push_back(h);
    return h;
}

bool IsValidHandle(const void* handle) {
    // The order matters: the signature is read last, once the list has shown that the memory
    // belongs to a handle.
    return handle != nullptr && !IsNoDevice(handle) && IsLive(handle) &&
           static_cast<const DeviceHandle*>(handle)->signature == kHandleSignature;
}

int32_t CheckHandle(HANDLE handle) {
    if (!IsValidHandle(handle)) return ZA_ERR_INVALID_HANDLE;
    return ToDevice(handle)->ownership != kOwnedHere ? ZA_ERR_NOT_OWNER : ZA_OK;
}

DeviceHandle* LiveHandleOf(const _CAMERA* cam) {
    if (cam == nullptr) return nullptr;
    std::lock_guard lock(liveHandlesMutex);
    for (const void* handle : liveHandles) {
        auto* h = static_cast<DeviceHandle*>(const_cast<void*>(handle));
        if (h->signature == kHandleSignature && h->camera == cam) return h;
    }
    return nullptr;
}

void CloseDeviceHandle(DeviceHandle* h) {
    {
        // Unlisted first, so that new lookups already refuse the handle while its device closes.
        // The inner block releases the mutex before the transport is called.
        std::lock_guard lock(liveHandlesMutex);
        liveHandles.erase(std::remove(liveHandles.begin(), liveHandles.end(), h), liveHandles.end());
    }
    if (h->ops.CloseDevice) h->ops.CloseDevice(h->record);
    h->transportLock = nullptr;
    h->record = INVALID_HANDLE_VALUE;
    h->signature = 0;
    std::free(h);
}
