// Trace output: "za40api: " lines on standard error, gated per call site by TraceLevel
// (0 lock tracing, 1 verbose, 2 and 3 warnings, 4 errors; starts at 2; 5 silences all).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> TraceLevel;

// Written by the high-level "debug_level" parameter and, at load, W5API_TRACE_LEVEL.
void SetTraceLevel(uint8_t level);

int DbgPrt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints when TraceLevel is at or below the call site's level.
#define W5_TRACE(level, ...)                                                                                 \
    do {                                                                                                     \
        if (TraceLevel.load(std::memory_order_relaxed) <= (level)) DbgPrt(__VA_ARGS__);                      \
    } while (0)
