// An output line of a simulated camera as simcam's control channel reports it
// (controlled_camera.h): its level, the high pulses it completed, the last one's length and when
// the line last rose.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace w5sim {

struct OutputLine {
    bool level = false;
    uint64_t roseAt = 0;    // when the running pulse began (microseconds)
    uint64_t pulses = 0;    // high pulses completed
    uint64_t lastWidth = 0; // the last one's length (microseconds)
};

// The line goes to `high` at `at` (microseconds); a fall completes a pulse.
inline void outputLineFollow(OutputLine& line, bool high, uint64_t at) {
    if (high == line.level) return;
    if (high) {
        line.roseAt = at;
    } else {
        ++line.pulses;
        line.lastWidth = at - line.roseAt;
    }
    line.level = high;
}

// " NUMBER:LEVEL:PULSES:WIDTH:ROSE", the control channel's words for output line `number` (from
// 1); ROSE is when the line last went high, on the camera's clock (0: never).
inline std::string outputLineText(unsigned number, const OutputLine& line) {
    char text[100];
    std::snprintf(text, sizeof text, " %u:%d:%llu:%llu:%llu", number, line.level ? 1 : 0,
                  static_cast<unsigned long long>(line.pulses),
                  static_cast<unsigned long long>(line.lastWidth),
                  static_cast<unsigned long long>(line.roseAt));
    return text;
}

} // namespace w5sim
