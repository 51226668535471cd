// The camera context's words of the frame and bitmap calls: what the last frame update measured,
// the averaging and contrast parameters the caller set, and the layout of the bitmaps it asks
// for. Plain shared data with a fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "w5api/za.h"

inline constexpr uint32_t kCELimit = 16383;

struct FrameCameraWords {
    uint32_t lastBlackLevel; // of the last frame update
    ZAAVERAGE average;       // zaAverageFrame
    uint32_t ceLow, ceHigh;  // black and white level of the frame stage, each at most kCELimit
    uint32_t bitmapLayout;   // 0 BGRA, 1 packed BGR, 2 planar BGR
    uint32_t frameType;      // nothing sets it
    uint32_t bayerFrame;     // the current frame holds raw Bayer data in sensor order
    uint32_t pad0;
};
static_assert(sizeof(ZAAVERAGE) == 20);
static_assert(offsetof(FrameCameraWords, ceLow) == 24);
static_assert(sizeof(FrameCameraWords) == 48);
