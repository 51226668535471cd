// The za timing-generator compiler: program entries appended one by one (PT) and the
// two-pass program of a mode record (SetMode2Device), with its exposure fit and frame times.
// The callers hold the camera's timing-generator mutex.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

namespace za {

inline constexpr double kTgClockHz = 24576000.0;

// Appends entry index with count repeats of the named pattern; the previous entry takes the
// pattern's start address and flags (a missing name counts as start 0, period 0). target >= 0
// is the entry that follows instead of index + 1; d >= 0 marks the entry with 0x8000 + d. The
// index of the entry made, or the current index when count is 0 or the bank is full.
int32_t PT(_CAMERA* cam, int32_t& index, uint32_t& value, uint32_t count, const char* name, uint32_t flags,
           int32_t target = -1, int32_t d = -1);

// Compiles the program of mode record (1 - loaded bank) and sets the program-ready flag; the
// mode timing words take its frame times. fields 1 or 2, readout 0-3, binY at least 1. 0.
int32_t SetMode2Device(DeviceHandle* h, _CAMERA* cam, int32_t fields, int32_t readout, int32_t binY);

} // namespace za
