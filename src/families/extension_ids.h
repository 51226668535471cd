// Value conventions of the extension calls (zaSetExtention and relatives); the identifiers are public.
#pragma once

#include <cstdint>

#include "w5api/za.h"

// 16.16 fixed point as the extensions carry it: the low 24 bits over 65536.
inline double FromFixed16(uint32_t value) {
    return double(value & 0xFFFFFF) / 65536.0;
}

// 16.16 fixed point of a value that may be negative, as the 32 bits carry it.
inline uint32_t ToFixed16(double value) {
    double scaled = value * 65536.0;
    if (!(scaled > -2147483648.0 && scaled < 4294967296.0)) return 0;
    return uint32_t(int64_t(scaled));
}

// The sensor output depths extension 1005 accepts: 0, 8, 10, 12 and 14.
inline bool IsDataBitsValue(uint32_t value) {
    return value < 32 && (0x5501u >> value) & 1;
}
