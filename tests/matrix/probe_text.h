// The probes' printf-style text for their report lines.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

inline std::string Text(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
