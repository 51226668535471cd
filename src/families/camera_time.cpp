#include "families/camera_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/clock.h"

namespace {
constexpr double kSecondsWrap = 32768.0;
constexpr double kWrapSeen = 30000.0;       // host time this far ahead ...
constexpr double kEarlyAfterWrap = 15000.0; // ... of a camera time this low: the counter wrapped
} // namespace

double getSysTime() {
    const uint64_t ms = w5clock::SystemTimeMs();
    return double(ms / 1000) + double(ms % 1000) * 0.001;
}

double RDTSC(double t0) {
    return getSysTime() - t0;
}

double CYCLE_TIMES(uint32_t word) {
    const uint32_t w = (word & 0xFF00FF00u) | ((word & 0xFFu) << 16) | ((word >> 16) & 0xFFu);
    const uint32_t cycles = (w >> 17) * 8000u + ((w >> 4) & 0x1FFFu);
    return cycles * 0.000125;
}

int32_t time2asc(char* buffer, int32_t size, double t) {
    if (!buffer || size <= 5) return 0;
    const auto seconds = static_cast<time_t>(std::floor(t));
    const auto ms = static_cast<int>((t - std::floor(t)) * 1000.0);
    tm local{};
    if (!localtime_r(&seconds, &local)) return 0;
    // The locale's full date and time; glibc's "%c" is already the long form.
    size_t length = std::strftime(buffer, size_t(size - 5), "%c", &local);
    length += size_t(std::snprintf(buffer + length, size_t(size) - length, ".%03d", ms));
    return static_cast<int32_t>(length);
}

double FieldTimeStamp(uint32_t cycleWord, double timeOffset, double hostTime) {
    double c = CYCLE_TIMES(cycleWord) + timeOffset;
    if (hostTime - c > kWrapSeen && c < kEarlyAfterWrap) c += kSecondsWrap;
    return c;
}
