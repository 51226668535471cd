// A number of a simulated device's text setting (simcam options, preload environment).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace w5sim {

// The whole text as a 32-bit number in base (0: decimal, or hex with 0x); false otherwise.
inline bool ParseSettingNumber(const std::string& value, int base, uint32_t& out) {
    if (value.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(value.c_str(), &end, base);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

} // namespace w5sim
