// The one blocking primitive of the platform layer: wait on a condition variable until a
// condition holds or a deadline of the platform clock passes. Every wait goes through it,
// so the virtual clock governs all time-outs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace w5clock {

// A wait in progress under the virtual clock. Registered before its mutex is taken, so
// that AdvanceVirtualClock (which takes the registry lock, then each waiter's mutex) can
// wake it without a lock-order inversion.
class VirtualWaiter {
  public:
    VirtualWaiter(std::mutex& mutex, std::condition_variable& cv);
    ~VirtualWaiter();
    VirtualWaiter(const VirtualWaiter&) = delete;
    VirtualWaiter& operator=(const VirtualWaiter&) = delete;
    void Block(std::unique_lock<std::mutex>& lock);

    std::mutex* mutex;
    std::condition_variable* cv;
    VirtualWaiter* next = nullptr;
};

// Calls ready() under the mutex until it returns true (true) or the deadline of
// MonotonicMs passes (false). ready() may take what it waited for (an auto-reset signal,
// a mutex); it always runs at least once, so a zero time-out still takes a ready object.
template <class Ready>
bool WaitUntil(std::mutex& mutex, std::condition_variable& cv, uint64_t deadlineMs, Ready ready) {
    if (!VirtualClockEnabled()) {
        std::unique_lock lock(mutex);
        const std::chrono::steady_clock::time_point until{std::chrono::milliseconds(deadlineMs)};
        while (!ready()) {
            if (cv.wait_until(lock, until) == std::cv_status::timeout) return ready();
        }
        return true;
    }
    VirtualWaiter waiter(mutex, cv);
    std::unique_lock lock(mutex);
    while (!ready()) {
        if (MonotonicMs() >= deadlineMs) return false;
        waiter.Block(lock);
    }
    return true;
}

} // namespace w5clock
