// Threads: a POSIX thread with a record shared by the handle and the running thread,
// so that a handle may be closed while its thread runs on.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>

#include "platform/handle.h"
#include "platform/trace.h"
#include "platform/wait.h"

namespace {

struct PalThread {
    // Must stay the first member: WaitThread and CloseThread cast a PalObject pointer straight to
    // the whole record.
    PalObject header{HandleKind::Thread};
    pthread_t tid{};
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool joined = false; // joined or detached: the thread id is no longer ours to use
    DWORD exitCode = 0;
    std::atomic<int> references{2}; // the handle and the running thread
    LPTHREAD_START_ROUTINE start = nullptr;
    void* parameter = nullptr;
};

// Ids handed out by CreateThread are plain counter values, 1 for the first thread, and are
// unrelated to pthread ids.
std::atomic<DWORD> lastThreadId{0};

PalThread* ThreadOf(HANDLE handle) {
    return RecordOf<PalThread>(handle, HandleKind::Thread);
}

// fetch_sub returns the count before the subtraction: the first owner to let go sees 2 and leaves
// the record, the second sees 1 and deletes it.
void Release(PalThread* t) {
    if (t->references.fetch_sub(1) == 1) delete t;
}

void* Run(void* argument) {
    auto* t = static_cast<PalThread*>(argument);
    const DWORD exitCode = t->start(t->parameter);
    {
        // The guard's block must end before Release, which may delete the record together with
        // this mutex when the handle is already closed.
        std::lock_guard guard(t->mutex);
        t->exitCode = exitCode;
        t->finished = true;
        t->cv.notify_all();
    }
    Release(t);
    return nullptr;
}

// Joins a finished thread unless it was joined before; false when it was.
bool JoinFinished(PalThread* t) {
    {
        std::lock_guard guard(t->mutex);
        if (t->joined) return false;
        // Claimed under the mutex so that only one caller reaches pthread_join; joining a thread
        // twice is undefined. The join itself runs outside the mutex and is short, because the
        // callers have already seen finished set.
        t->joined = true;
    }
    pthread_join(t->tid, nullptr);
    return true;
}

// The thread id while it may still be used for scheduling calls.
bool LiveThreadId(PalThread* t, pthread_t* tid) {
    std::lock_guard guard(t->mutex);
    *tid = t->tid;
    return !t->joined;
}

} // namespace

HANDLE CreateThread(void* attributes, DWORD stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId) {
    if (attributes || stackSize || creationFlags)
        W5_TRACE(3, "Unsupported arguments passed to CreateThread\n");
    if (!start) {
        errno = EINVAL;
        return nullptr;
    }
    auto* t = new (std::nothrow) PalThread;
    if (!t) {
        errno = ENOMEM;
        return nullptr;
    }
    t->start = start;
    t->parameter = parameter;
    const int rc = pthread_create(&t->tid, nullptr, Run, t);
    if (rc != 0) {
        // No thread started, so nobody holds the second reference and the record is deleted
        // directly; Release would only lower the count to 1.
        delete t;
        errno = rc;
        return nullptr;
    }
    if (threadId) *threadId = ++lastThreadId;
    return t;
}

DWORD WaitThread(PalObject* object, uint64_t deadlineMs) {
    auto* t = reinterpret_cast<PalThread*>(object);
    bool alreadyJoined = false;
    const bool ended = w5clock::WaitUntil(t->mutex, t->cv, deadlineMs, [&] {
        alreadyJoined = t->joined;
        return t->finished || alreadyJoined;
    });
    if (!ended) return WAIT_TIMEOUT;
    // The mutex is free between the end of the wait and JoinFinished, so another waiter may join
    // first; JoinFinished then returns false and this wait fails like a late one.
    if (alreadyJoined || !JoinFinished(t)) {
        errno = ESRCH;
        return WAIT_FAILED; // a second wait on an ended thread
    }
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    PalThread* t = ThreadOf(handle);
    if (!t || !exitCode) {
        errno = EINVAL;
        return 0;
    }
    DWORD code = 0;
    {
        std::lock_guard guard(t->mutex);
        if (!t->finished) {
            *exitCode = STILL_ACTIVE;
            return 1;
        }
        code = t->exitCode;
    }
    // The code is given only by the call that joins: after a successful wait, or a second time,
    // the answer is 0 with ESRCH. A thread still running is not joined and can be asked again.
    if (!JoinFinished(t)) {
        errno = ESRCH;
        return 0;
    }
    *exitCode = code;
    return 1;
}

BOOL CloseThread(PalObject* object) {
    auto* t = reinterpret_cast<PalThread*>(object);
    bool detach = false;
    {
        std::lock_guard guard(t->mutex);
        detach = !t->joined;
        // Setting joined here keeps later calls from joining or using the id of a thread about to
        // be detached.
        t->joined = true;
    }
    if (detach) pthread_detach(t->tid); // never joined: let the system reclaim its stack
    Release(t);
    return 1;
}

int GetThreadPriority(HANDLE handle) {
    constexpr int kQueryFailed = 0x7FFFFFFF;
    PalThread* t = ThreadOf(handle);
    pthread_t tid;
    if (!t || !LiveThreadId(t, &tid)) return kQueryFailed;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(tid, &policy, &param) != 0) return kQueryFailed;
    // Coarser than what SetThreadPriority accepts: a priority set as 2 or -2 runs under
    // SCHED_OTHER and reads back as 0.
    switch (policy) {
    case SCHED_BATCH:
        return -15;
    case SCHED_FIFO:
    case SCHED_RR:
        return 15;
    default:
        return 0;
    }
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    PalThread* t = ThreadOf(handle);
    pthread_t tid;
    if (!t || !LiveThreadId(t, &tid)) return 0;
    int policy = 0;
    sched_param param{};
    switch (priority) {
    case -15:
        policy = SCHED_BATCH;
        break;
    case -2:
    case -1:
    case 0:
    case 1:
    case 2:
        policy = SCHED_OTHER;
        break;
    case 15:
        policy = SCHED_FIFO;
        // SCHED_FIFO refuses the priority 0 that the other two policies need, so its lowest
        // real-time level is used. Without the system's permission for real-time scheduling the
        // call below fails and 0 is returned.
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        break;
    default:
        return 0;
    }
    return pthread_setschedparam(tid, policy, &param) == 0;
}
