// Identifiers of the extension calls (zaSetExtention and relatives) that the families answer.
#pragma once

#include <cstdint>

enum ZA_EXTENSION : uint32_t {
    ZA_EXT_VSUB = 1000,
    ZA_EXT_GAIN = 1001,
    ZA_EXT_GAIN_OFFSET = 1002,
    ZA_EXT_REG_ACCESS = 1003,
    ZA_EXT_REG_ACCESS2 = 1004,
    ZA_EXT_DATA_BITS = 1005,
    ZA_EXT_GAIN_INDEX = 1006,
    ZA_EXT_FW_REGISTER = 1007,
};

// 16.16 fixed point as the extensions carry it: the low 24 bits over 65536.
inline double FromFixed16(uint32_t value) {
    return double(value & 0xFFFFFF) / 65536.0;
}
