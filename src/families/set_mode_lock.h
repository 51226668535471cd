// The set-mode mutex of a camera (its timing-generator mutex), held by a caller that changes
// the mode for the life of the object. The wait is bounded; a time-out is traced as the
// loaders trace it and the caller answers 10.
#pragma once

#include <cstdint>

#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/held_mutex.h"
#include "platform/trace.h"

class SetModeLock {
  public:
    explicit SetModeLock(DeviceHandle* h)
        : lock_(h != nullptr && h->link != nullptr ? h->link->locks.timingGeneratorMutex : nullptr, kWaitMs) {
        if (!lock_.held()) W5_TRACE(4, "LoadTG dwLoadTGTimeout\r\n");
    }
    bool held() const { return lock_.held(); }

  private:
    static constexpr uint32_t kWaitMs = 5000;
    HeldMutex lock_;
};
