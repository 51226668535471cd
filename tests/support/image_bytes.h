// Bytes per pixel of the high-level image formats: 1 for QV_MONO8 and QV_RAW8, 2 for QV_MONO16
// and QV_RAW16, 3 for QV_RGB24 and QV_RGB_PLANAR, 4 for QV_RGB32; 0 for any other value.
#pragma once

#include <cstdint>

inline uint32_t QvBytesPerPixel(int32_t format) {
    constexpr uint32_t kBytes[] = {1, 2, 3, 4, 3, 1, 2}; // QV_MONO8 .. QV_RAW16
    return format >= 0 && format < 7 ? kBytes[format] : 0;
}
