/*
 * Supplies time and sleeps from the system clocks or from a virtual counter that moves only when
 * advanced. Virtual waits register in a linked list, and each advance walks it to wake them. The
 * list lock comes before a waiter's mutex; taking it while holding a registered waiter's mutex
 * could deadlock.
 */
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sched.h>
#include <sys/time.h>

#include "platform/pal.h"
#include "platform/wait.h"

namespace w5clock {
namespace {

std::atomic<bool> virtualEnabled{false};
std::atomic<uint64_t> virtualNow{0};
std::atomic<size_t> blockedWaiters{0};

std::mutex registryLock;
VirtualWaiter* registry = nullptr; // guarded by registryLock

} // namespace

uint64_t RealMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

uint64_t MonotonicMs() {
    if (virtualEnabled.load()) return virtualNow.load();
    return RealMonotonicMs();
}

void RealSleepMs(uint32_t milliseconds) {
    // 2500 ms becomes 2 s and 500000000 ns. An interrupted nanosleep writes the unslept time back
    // here, so the loop resumes rather than starts over.
    timespec remaining{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void UseVirtualClock(bool enabled) {
    virtualEnabled.store(enabled);
}
bool VirtualClockEnabled() {
    return virtualEnabled.load();
}
size_t VirtualWaiters() {
    return blockedWaiters.load();
}

void AdvanceVirtualClock(uint64_t ms) {
    virtualNow.fetch_add(ms);
    // Each waiter rechecks its deadline under its own mutex, after the new time is stored.
    std::lock_guard registryGuard(registryLock);
    for (VirtualWaiter* w = registry; w; w = w->next) {
        // A waiter that has read the old time holds this mutex until it blocks, so the
        // notification cannot fall between its check and its wait.
        std::lock_guard waiterGuard(*w->mutex);
        w->cv->notify_all();
    }
}

VirtualWaiter::VirtualWaiter(std::mutex& m, std::condition_variable& c) : mutex(&m), cv(&c) {
    std::lock_guard guard(registryLock);
    next = registry;
    registry = this;
}

VirtualWaiter::~VirtualWaiter() {
    std::lock_guard guard(registryLock);
    VirtualWaiter** link = &registry;
    // Needs no null check, as the constructor linked this object in.
    while (*link != this)
        link = &(*link)->next;
    *link = next;
}

void VirtualWaiter::Block(std::unique_lock<std::mutex>& lock) {
    // Counted with the mutex still held: whoever sees the count and then gets the mutex finds this
    // thread waiting.
    blockedWaiters.fetch_add(1);
    cv->wait(lock);
    blockedWaiters.fetch_sub(1);
}

} // namespace w5clock

namespace w5clock {

uint64_t SystemTimeMs() {
    if (VirtualClockEnabled()) return MonotonicMs();
    timeval now{};
    gettimeofday(&now, nullptr);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
}

} // namespace w5clock

// Time of day in milliseconds, as Win32 callers expect a wrapping 32-bit stamp.
DWORD timeGetTime() {
    return DWORD(w5clock::SystemTimeMs());
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (w5clock::VirtualClockEnabled()) {
        // Moves time for every thread, then yields so that woken waiters can run.
        w5clock::AdvanceVirtualClock(milliseconds);
        sched_yield();
        return;
    }
    w5clock::RealSleepMs(milliseconds);
}
