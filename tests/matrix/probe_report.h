// What the model matrix's probes print: one line per check on standard output, "<check> ok",
// "<check> FAIL <why>" or "<check> none <why>" where the camera offers nothing to check.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace w5probe {

// Whether a check failed; the probe's exit status.
inline bool failed = false;

inline void Report(const char* check, const std::string& failure) {
    if (failure.empty()) {
        std::printf("%s ok\n", check);
    } else {
        std::printf("%s FAIL %s\n", check, failure.c_str());
        failed = true;
    }
    std::fflush(stdout);
}

inline std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Text(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace w5probe
