/*
 * Sends waits and closes to the code for the handle's kind, read from the header that starts its
 * record. Closing an event or a file mapping deletes that record, so the handle must not be used
 * afterwards. Timeouts become absolute deadlines here, so a wait that wakes early does not start
 * its time again.
 */
#include "platform/handle.h"

#include <cerrno>

#include "platform/clock.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (!handle) {
        errno = EINVAL;
        return WAIT_FAILED;
    }
    // A monotonic deadline: a step of the time of day cannot stretch or cut a wait.
    const uint64_t deadline = w5clock::MonotonicMs() + milliseconds;
    PalObject* object = ObjectOf(handle);
    switch (object->kind) {
    case HandleKind::Event:
        return WaitEvent(object, deadline);
    case HandleKind::Mutex:
        return WaitMutex(object, deadline);
    case HandleKind::Thread:
        return WaitThread(object, deadline);
    // A mapping has no signalled state to wait for, so the call fails at once, without setting
    // errno.
    case HandleKind::FileMapping:
        break;
    }
    return WAIT_FAILED;
}

BOOL CloseHandle(HANDLE handle) {
    if (!handle) {
        errno = EINVAL;
        return 0;
    }
    PalObject* object = ObjectOf(handle);
    switch (object->kind) {
    case HandleKind::Event:
        return CloseEvent(object);
    case HandleKind::Mutex:
        return CloseMutex(object);
    case HandleKind::Thread:
        return CloseThread(object);
    case HandleKind::FileMapping:
        return CloseFileMapping(object);
    }
    return 0;
}
