// Means of the four colour-filter phases over a window of the current frame, for the white
// balance. out: (even row, even column), (even row, odd column), (odd row, even column),
// (odd row, odd column), parities in frame coordinates.
#pragma once

#include <cstdint>

#include "device/frame_records.h"

// Field-header layout. x is raised to a multiple of 16 and the window covers whole blocks of 16
// columns; w >= 16 and h >= 1. 0, or 11 for a null frame or a window outside the frame.
int32_t MR16MEAN(tFLW* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float out[4]);
// The same for the za layout (lines of exactly W samples, halves of W bytes).
int32_t M16MEAN(tFLWza* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float out[4]);
