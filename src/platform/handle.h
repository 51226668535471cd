// The record behind every platform handle: each kind's record starts with this header,
// which tells WaitForSingleObject and CloseHandle what the handle is.
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/pal.h"

enum class HandleKind : uint32_t { Event = 0, Mutex = 1, Thread = 2, FileMapping = 3 };

struct PalObject {
    HandleKind kind;
};

inline PalObject* ObjectOf(HANDLE handle) {
    return static_cast<PalObject*>(handle);
}

// The handle's record when it is of that kind; else null with errno EINVAL.
template <class Record> Record* RecordOf(HANDLE handle, HandleKind kind) {
    PalObject* object = ObjectOf(handle);
    if (!object || object->kind != kind) {
        errno = EINVAL;
        return nullptr;
    }
    return reinterpret_cast<Record*>(object);
}

// Per-kind parts of WaitForSingleObject and CloseHandle (deadline in platform-clock ms).
DWORD WaitEvent(PalObject* event, uint64_t deadlineMs);
DWORD WaitMutex(PalObject* mutex, uint64_t deadlineMs);
DWORD WaitThread(PalObject* thread, uint64_t deadlineMs);
BOOL CloseEvent(PalObject* event);
BOOL CloseMutex(PalObject* mutex);
BOOL CloseThread(PalObject* thread);
BOOL CloseFileMapping(PalObject* mapping);
