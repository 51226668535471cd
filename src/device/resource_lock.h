// The transport lock of a device handle, taken around every register and block transfer.
#pragma once

#include "w5api/w5types.h"

struct DeviceHandle;

// 1 once the lock is held (waits up to 5000 ms); 0 on time-out, failure or a handle without one.
BOOL LockResourceAccess(DeviceHandle* h);
// Releases the lock when the handle has one; always 1.
BOOL unLockResourceAccess(DeviceHandle* h);
