// The per-device lock of a USB device (the transport lock of its device handles), held
// for the length of a scope. Taking it waits at most 5000 ms.
#pragma once

#include "platform/pal.h"
#include "platform/trace.h"

class UsbDeviceLock {
  public:
    // take false: the caller holds the lock already; the guard then does nothing.
    UsbDeviceLock(HANDLE lock, bool take) : lock_(take ? lock : nullptr) {
        if (!take) return;
        held_ = lock_ != nullptr && WaitForSingleObject(lock_, kWaitMs) == WAIT_OBJECT_0;
        if (!held_) W5_TRACE(3, "hRWMutex failed\r\n");
    }
    ~UsbDeviceLock() {
        if (lock_ != nullptr && held_) ReleaseMutex(lock_);
    }
    UsbDeviceLock(const UsbDeviceLock&) = delete;
    UsbDeviceLock& operator=(const UsbDeviceLock&) = delete;

    bool failed() const { return lock_ != nullptr && !held_; }

  private:
    static constexpr DWORD kWaitMs = 5000;
    HANDLE lock_;
    bool held_ = false;
};
