// Frame averaging: each new frame of a camera replaced in place by a mean of its frames.
#pragma once

#include <cstdint>

#include "device/frame_records.h"
#include "w5api/za.h"

// Per process: the accumulator is heap memory of the process that averages.
struct tAVERAGING {
    uint32_t frameCount;
    uint32_t samplesPerRow;
    uint32_t rows;
    uint32_t sampleSize; // 1 for 8-bit samples, 2 for 16-bit samples
    double* accumulator; // one double per sample, malloc'ed
};

// Averages the current frame (field-header layout) with the camera's parameters and state.
// The first frame, a restart request or a change of geometry or sample size starts again and
// passes that frame unchanged; so does a frame whose accumulator cannot be allocated.
void AveragingFrame(ZAAVERAGE& params, tAVERAGING& state, tFLW* frame);
// Frees the accumulator; the next averaged frame starts again.
void ReleaseAveraging(tAVERAGING& state);
