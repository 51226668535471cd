// Frame averaging: each new frame of a camera replaced in place by a mean of its frames.
#pragma once

#include <cstdint>

#include "device/frame_records.h"
#include "image/frame_stage.h"
#include "w5api/za.h"

// What the accumulator holds: the mean of N frames keeps exact integer sums (16 bits while every
// sum fits them, then 32 while the frame count keeps them below 2^31, then 64), the recursive mean
// a double level per sample.
enum AveragingKind : uint32_t { kAverageSums32, kAverageSums64, kAverageLevels, kAverageSums16 };

// Per process: the accumulator is a stream block of the process that averages.
struct tAVERAGING {
    uint32_t frameCount;
    uint32_t samplesPerRow;
    uint32_t rows;
    uint32_t sampleSize; // 1 for 8-bit samples, 2 for 16-bit samples
    uint32_t kind;       // AveragingKind
    void* accumulator;   // one value of the kind per sample, a stream block
};

// Averages the current frame (field-header layout) with the camera's parameters and state.
// The first frame, a restart request or a change of geometry or sample size starts again and
// passes that frame unchanged; so does a frame whose accumulator cannot be allocated. `impl`
// picks the kernels of the mean of N frames (the same results).
void AveragingFrame(ZAAVERAGE& params, tAVERAGING& state, tFLW* frame, Impl impl = FastestImpl());
// Frees the accumulator; the next averaged frame starts again.
void ReleaseAveraging(tAVERAGING& state);
