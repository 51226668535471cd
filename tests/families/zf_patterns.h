// Timing-generator pattern directories of the zf tests.
#pragma once

#include <cstring>

#include "device/profile.h"

inline void AddPattern(tTGPATTERNS& p, const char* name, uint32_t start, int32_t period) {
    tTGPAT& d = p.dir[p.count++];
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.start = start;
    d.period = period;
}
