// The FPGAs of both USB cameras take their serial data with the bits of every byte in the
// opposite order.
#pragma once

#include <cstdint>

inline uint8_t BitReversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = uint8_t(r | ((b >> i) & 1) << (7 - i));
    return r;
}
