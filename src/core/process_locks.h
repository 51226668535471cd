// Waits for the library's process-wide mutexes. A waiter never goes on without the lock:
// it waits in rounds until the mutex is free and traces every round that times out.
#pragma once

#include "w5api/w5types.h"

// True once the mutex is held; false only when it is missing or the wait fails.
bool WaitUntilLocked(HANDLE mutex, const char* name);

// Holds the enumeration mutex for the life of the object (enumeration, open and close).
class EnumerationLock {
  public:
    EnumerationLock();
    ~EnumerationLock();
    EnumerationLock(const EnumerationLock&) = delete;
    EnumerationLock& operator=(const EnumerationLock&) = delete;
    bool held() const { return held_; }

  private:
    bool held_;
};

// The inter-process mutex, taken after the camera mutex by the locking form of the context lock.
bool LockInterProcessMutex();
void UnlockInterProcessMutex();
