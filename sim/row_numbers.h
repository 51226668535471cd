// The row-number test pattern of the simulated CMOS sensors (simcam's `pattern=rows`): in place
// of the scene, every sensor row shows its own number in binary, so that a program can tell
// which sensor row each row of its image is. Bit j of the row number is the block of
// kRowNumberBlock columns from column j x kRowNumberBlock on (sensor columns, j from 0 to
// kRowNumberBits - 1): three quarters of full scale for a 1, one quarter for a 0. The columns
// behind the last block show a 0; rows count modulo 2^kRowNumberBits.
#pragma once

#include <cstdint>

namespace w5sim {

inline constexpr uint32_t kRowNumberBlock = 16;
inline constexpr uint32_t kRowNumberBits = 12;

// The sample at sensor column `column` of sensor row `row`, at a depth of `bits` bits.
inline uint16_t rowNumberSample(uint32_t row, uint32_t column, unsigned bits) {
    const uint32_t full = (1u << bits) - 1;
    const uint32_t bit = column / kRowNumberBlock;
    const bool one = bit < kRowNumberBits && ((row >> bit) & 1) != 0;
    return uint16_t(one ? full * 3 / 4 : full / 4);
}

} // namespace w5sim
