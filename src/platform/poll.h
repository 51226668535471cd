// Polls for what another thread or process does: a thread to publish a handle, the status
// thread to load a mode (a number of polls), a holder to give a lock back (a time).
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "platform/pal.h"

namespace w5clock {

// Calls ready() until it holds (true), at most polls + 1 times with a Sleep(pauseMs) between
// calls (false when the last call fails too). The other side runs in real time, also while a
// test runs the virtual clock, where Sleep returns at once: there each pause also lasts pauseMs
// of real time, so that a busy machine never ends the poll before the other side had its turn.
template <class Ready>
bool PollFor(uint32_t polls, DWORD pauseMs, Ready ready) {
    for (uint32_t poll = 0;; ++poll) {
        if (ready()) return true;
        if (poll == polls) return false;
        Sleep(pauseMs);
        if (VirtualClockEnabled()) RealSleepMs(pauseMs);
    }
}

// Calls ready() until it holds (true), with a Sleep(pauseMs) between calls, until ms have passed
// (false once a call after the bound fails too): a bound in time, where a count of pauses lasts
// many times its sum on a loaded machine. For waits on a lock that another process or thread
// holds. Under the virtual clock the bound must also pass in real time, in which the holder runs.
template <class Ready> bool PollWithin(uint32_t ms, DWORD pauseMs, Ready ready) {
    const uint64_t start = MonotonicMs(), realStart = RealMonotonicMs();
    for (;;) {
        if (ready()) return true;
        if (MonotonicMs() - start >= ms && RealMonotonicMs() - realStart >= ms) return false;
        Sleep(pauseMs);
        if (VirtualClockEnabled()) RealSleepMs(pauseMs);
    }
}

} // namespace w5clock
