// The library version word: major in bits 31..24, minor in 23..16, build in 15..0.
#pragma once

#include <cstdint>

inline constexpr uint32_t kLibraryVersionMajor = W5API_VERSION_MAJOR;
inline constexpr uint32_t kLibraryVersionMinor = W5API_VERSION_MINOR;
inline constexpr uint32_t kLibraryVersionBuild = W5API_VERSION_BUILD;
inline constexpr uint32_t kLibraryVersionWord =
    kLibraryVersionMajor << 24 | kLibraryVersionMinor << 16 | kLibraryVersionBuild;
static_assert(kLibraryVersionMajor < 256 && kLibraryVersionMinor < 256 && kLibraryVersionBuild < 65536);
