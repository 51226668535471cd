// The clock behind Sleep, timeGetTime and the deadlines of waits. Tests replace it
// with a virtual clock whose sleeps advance time at once.
#pragma once

#include <cstdint>

namespace w5clock {

// Monotonic milliseconds for deadlines (never steps with the time of day).
uint64_t MonotonicMs();

// Virtual clock for tests: while enabled, Sleep returns at once and advances the clock,
// MonotonicMs and timeGetTime read it, and waits with a time-out advance it by the
// time-out when they would otherwise block (so a wait that must time out does so at once).
void UseVirtualClock(bool enabled);
void AdvanceVirtualClock(uint64_t ms);

} // namespace w5clock
