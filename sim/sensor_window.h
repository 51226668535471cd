// How the simulated image sensors read their array: the sensor coordinate of each sample they
// put out, one by one `step` apart or, on a mosaic sensor, by pairs `step` pairs apart.
#pragma once

#include <cstdint>

namespace w5sim {

inline uint32_t sensorAt(uint32_t first, uint32_t i, uint32_t step, bool pairs) {
    return pairs ? first + i / 2 * 2 * step + i % 2 : first + i * step;
}

} // namespace w5sim
