// The clock behind Sleep, timeGetTime and the deadlines of waits. Tests replace it
// with a virtual clock, so that tests of time-outs never sleep for real.
#pragma once

#include <cstddef>
#include <cstdint>

namespace w5clock {

// Milliseconds for deadlines: the monotonic clock (never steps with the time of day),
// or the virtual clock while it is enabled.
uint64_t MonotonicMs();

// Time of day in milliseconds since 1970 (the virtual clock's milliseconds while it is enabled).
uint64_t SystemTimeMs();

// The monotonic clock and a sleep in real time, whichever clock is enabled: for polls of what
// another thread or process does, which runs in real time (platform/poll.h).
uint64_t RealMonotonicMs();
void RealSleepMs(uint32_t milliseconds);

// Virtual clock for tests. While enabled, Sleep advances the clock at once instead of
// sleeping, and a wait with a time-out blocks until it is signalled or until the virtual
// clock (advanced by Sleep or AdvanceVirtualClock from any thread) passes its deadline.
// Switch it only while no wait is in progress.
void UseVirtualClock(bool enabled);
bool VirtualClockEnabled();
void AdvanceVirtualClock(uint64_t ms);

// Number of threads blocked in a wait while the virtual clock is enabled. A test waits
// for its thread to block before it signals or advances the clock.
size_t VirtualWaiters();

} // namespace w5clock
