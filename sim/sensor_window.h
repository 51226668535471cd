// How the simulated image sensors read their array: the sensor coordinate of each sample they
// put out, one by one `step` apart or, on a mosaic sensor, by pairs `step` pairs apart.
#pragma once

#include <cstdint>

namespace w5sim {

inline uint32_t sensorAt(uint32_t first, uint32_t i, uint32_t step, bool pairs) {
    return pairs ? first + i / 2 * 2 * step + i % 2 : first + i * step;
}

// How many of the `count` samples a window asks for from `first` on the chip reads: those before
// `end`, the first column (or row) its array does not have. A window past the array gives fewer.
inline uint32_t samplesBefore(uint32_t end, uint32_t first, uint32_t count, uint32_t step, bool pairs) {
    uint32_t n = 0;
    while (n < count && sensorAt(first, n, step, pairs) < end)
        ++n;
    return n;
}

} // namespace w5sim
