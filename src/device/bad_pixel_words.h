// The bad-pixel correction's words in the camera context (plain shared data). The list itself
// holds a pointer to process memory, so it lives in the families' side table of each process.
#pragma once

#include <cstdint>

struct BadPixelWords {
    uint32_t activeArea; // the list covers the active area only; extension 1095, "Active area" line
    int32_t xOff, yOff;  // BPL_Xoff, BPL_Yoff of the camera's profile, 0 when it sets none
    uint32_t pad0;
};
static_assert(sizeof(BadPixelWords) == 16);
