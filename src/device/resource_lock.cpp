/*
 * Guards a device's transfers with the handle's mutex: a caller goes ahead only when
 * LockResourceAccess returns 1, and then calls unLockResourceAccess on the same thread, because a
 * mutex belongs to the thread that took it.
 */
#include "device/resource_lock.h"

#include <cinttypes>

#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/trace.h"

namespace {
constexpr DWORD kTransportLockMs = 5000;
}

BOOL LockResourceAccess(DeviceHandle* h) {
    if (h == nullptr || h->transportLock == nullptr) {
        W5_TRACE(3, "LockResourceAccess: device has no transport lock\n");
        return 0;
    }
    W5_TRACE(0, "LockResourceAccess enter %u\n", timeGetTime());
    // A thread that already holds the mutex gets it again at once; each successful lock needs its
    // own unlock.
    DWORD result = WaitForSingleObject(h->transportLock, kTransportLockMs);
    if (result == WAIT_OBJECT_0) {
        W5_TRACE(0, "LockResourceAccess exit %u\n", timeGetTime());
        return 1;
    }
    if (result == WAIT_TIMEOUT)
        W5_TRACE(3, "VRN Timeout Mutex %08" PRIXPTR "\n", reinterpret_cast<uintptr_t>(h->transportLock));
    else
        W5_TRACE(0, "LockResourceAccess error %u\n", timeGetTime());
    return 0;
}

BOOL unLockResourceAccess(DeviceHandle* h) {
    // Cleanup code may pass a null handle.
    if (h != nullptr && h->transportLock != nullptr) {
        ReleaseMutex(h->transportLock);
        W5_TRACE(0, "unLockResourceAccess %u\n", timeGetTime());
    }
    return 1;
}
