/*
 * Checks a device handle by its signature and ends it by closing its transport record before
 * freeing its memory.
 */
#include "device/device_handle.h"

#include <cstdlib>

#include "platform/pal.h"

bool IsValidHandle(const DeviceHandle* h) {
    return h != nullptr && !IsNoDevice(h) && h->signature == kHandleSignature;
}

void CloseDeviceHandle(DeviceHandle* h) {
    if (h->ops.CloseDevice) h->ops.CloseDevice(h->record);
    h->transportLock = nullptr;
    h->record = INVALID_HANDLE_VALUE;
    h->signature = 0;
    std::free(h);
}
