#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>

std::atomic<uint8_t> TraceLevel{2};

void SetTraceLevel(uint8_t level) {
    TraceLevel.store(level, std::memory_order_relaxed);
}

int DbgPrt(const char* format, ...) {
    // One formatted write, so that lines of concurrent threads do not interleave.
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return std::fprintf(stderr, "za40api: %s", line);
}
