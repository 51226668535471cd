// Host time and the camera's cycle-time words.
#pragma once

#include <cstdint>

// Host time in seconds with millisecond resolution.
double getSysTime();
// getSysTime() - t0.
double RDTSC(double t0);
// A camera cycle-time word in seconds: first and third byte exchanged, then bits 17-31 count
// seconds (wrapping at 32768) and bits 4-16 cycles of 1/8000 s.
double CYCLE_TIMES(uint32_t word);
// The host time t as local time with milliseconds; the length written.
[[nodiscard]] int32_t time2asc(char* buffer, int32_t size, double t);

// Time stamp of a field: the cycle time moved to host time by the camera's offset, corrected
// by one wrap of the camera's seconds counter when the host clock shows it.
double FieldTimeStamp(uint32_t cycleWord, double timeOffset, double hostTime);
