// A platform mutex held for the life of a scope: taken within a bounded wait, given back
// only when it was taken.
#pragma once

#include <cstdint>

#include "platform/pal.h"

class HeldMutex {
  public:
    HeldMutex(HANDLE mutex, uint32_t waitMs)
        : mutex_(mutex), held_(mutex && WaitForSingleObject(mutex, waitMs) == WAIT_OBJECT_0) {}
    ~HeldMutex() {
        if (held_) ReleaseMutex(mutex_);
    }
    HeldMutex(const HeldMutex&) = delete;
    HeldMutex& operator=(const HeldMutex&) = delete;
    bool held() const { return held_; }

  private:
    HANDLE mutex_;
    bool held_;
};
