// The calling process's resident memory, as the open/close cycle probes read it after each cycle.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "support/address_sanitizer.h"

// Whether ResidentBytes is what the process holds: the address sanitiser's quarantine holds
// freed blocks back.
inline bool ResidentMeasured() {
    return !AddressSanitizerRuns();
}

// Bytes resident now (/proc/self/statm); 0 when it cannot be read.
inline uint64_t ResidentBytes() {
    unsigned long long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return resident * uint64_t(sysconf(_SC_PAGESIZE));
}
