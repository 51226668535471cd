// Events: a flag under a mutex with a condition variable, so that SetEvent and ResetEvent
// are single steps that no waiter can interleave with.
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/handle.h"
#include "platform/trace.h"
#include "platform/wait.h"

namespace {

struct PalEvent {
    PalObject header{HandleKind::Event};
    std::mutex mutex;
    std::condition_variable cv;
    bool manualReset = false;
    bool signalled = false;
    // Counts SetEvent calls on a manual-reset event: a waiter present at a SetEvent is
    // released even when a ResetEvent follows before it runs.
    uint64_t generation = 0;
};

PalEvent* EventOf(HANDLE handle) {
    return RecordOf<PalEvent>(handle, HandleKind::Event);
}

} // namespace

HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
    if (attributes || name) W5_TRACE(3, "Unsupported arguments passed to CreateEvent\n");
    auto* event = new (std::nothrow) PalEvent;
    if (!event) {
        errno = ENOMEM;
        return nullptr;
    }
    event->manualReset = manualReset != 0;
    event->signalled = initialState != 0;
    return event;
}

BOOL SetEvent(HANDLE handle) {
    PalEvent* event = EventOf(handle);
    if (!event) return 0;
    // Notified under the lock: a woken waiter may close the event as soon as it returns.
    std::lock_guard guard(event->mutex);
    event->signalled = true;
    ++event->generation;
    if (event->manualReset)
        event->cv.notify_all();
    else
        event->cv.notify_one();
    return 1;
}

BOOL ResetEvent(HANDLE handle) {
    PalEvent* event = EventOf(handle);
    if (!event) return 0;
    std::lock_guard guard(event->mutex);
    event->signalled = false;
    return 1;
}

DWORD WaitEvent(PalObject* object, uint64_t deadlineMs) {
    auto* event = reinterpret_cast<PalEvent*>(object);
    bool first = true;
    uint64_t generation = 0;
    const bool signalled = w5clock::WaitUntil(event->mutex, event->cv, deadlineMs, [&] {
        if (first) {
            first = false;
            generation = event->generation;
        }
        if (event->manualReset) return event->signalled || event->generation != generation;
        if (!event->signalled) return false;
        event->signalled = false; // an automatic-reset event releases one waiter
        return true;
    });
    return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseEvent(PalObject* object) {
    delete reinterpret_cast<PalEvent*>(object);
    return 1;
}
