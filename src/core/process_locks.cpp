/*
 * Takes and releases two mutexes kept in the shared inter-process data, one through a scoped
 * object and one through a lock and unlock pair. Both go through the same wait, which has no
 * overall time limit.
 */
#include "core/process_locks.h"

#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/trace.h"

namespace {

constexpr DWORD kLockRoundMs = 1000;

HANDLE EnumerationMutex() {
    return RetInterProcessData()->InterEnumMutex;
}
HANDLE InterProcessMutex() {
    return RetInterProcessData()->InterProcessMutex;
}

} // namespace

bool WaitUntilLocked(HANDLE mutex, const char* name) {
    if (mutex == nullptr) {
        W5_TRACE(3, "%s doesn't exist\n", name);
        return false;
    }
    // The count only feeds the trace: the third timeout adds 1000 to 2000 and reports 3000 ms.
    for (DWORD waited = 0;; waited += kLockRoundMs) {
        DWORD result = WaitForSingleObject(mutex, kLockRoundMs);
        if (result == WAIT_OBJECT_0) return true;
        if (result != WAIT_TIMEOUT) {
            W5_TRACE(3, "Waiting for %s failed\n", name);
            return false;
        }
        W5_TRACE(3, "Still waiting for %s after %u ms\n", name, waited + kLockRoundMs);
    }
}

EnumerationLock::EnumerationLock() {
    W5_TRACE(0, "LockMultipleProcessAccess\n");
    held_ = WaitUntilLocked(EnumerationMutex(), "enumeration mutex");
}

EnumerationLock::~EnumerationLock() {
    // Without this test a failed wait would end in releasing a mutex this object never acquired.
    if (!held_) return;
    ReleaseMutex(EnumerationMutex());
    W5_TRACE(0, "unLockMultipleProcessAccess\n");
}

bool LockInterProcessMutex() {
    W5_TRACE(0, "LockMultipleProcessAccess\n");
    return WaitUntilLocked(InterProcessMutex(), "inter process mutex");
}

// Nothing here remembers whether the lock succeeded, so call this only after LockInterProcessMutex
// returned true.
void UnlockInterProcessMutex() {
    ReleaseMutex(InterProcessMutex());
    W5_TRACE(0, "unLockMultipleProcessAccess\n");
}
