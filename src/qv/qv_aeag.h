// Automatic exposure and gain: one control step per delivered image. qvGetImage calls
// AutomaticAEAG when "aeag" is on and the image was taken with the current settings.
#pragma once

#include <cstdint>

#include "w5api/za.h"

struct QV_DEVICE_SETUP;

// How the frame's lines hold their samples.
enum AeagLayout : uint32_t {
    kAeagPlainLines = 0, // one sample per pixel, in order
    kAeagSplitLines = 1, // even columns in the first half of the line, odd ones in the second
};

// One step: measures the exposure region of the frame (8- or 16-bit samples), and when the
// level is more than ten per cent off "aeag_level", sets a new exposure and gain. 0, the status
// of the first low-level call that failed, 11 for a region or frame that leaves nothing to
// measure, or the settle count when the frame came too soon after a mode change.
int32_t AutomaticAEAG(HANDLE handle, const ZAGETFRAMEEX* frame, QV_DEVICE_SETUP* setup, uint32_t sampleWidth,
                      uint32_t layout);

// The parts of a step, apart for the tests.

struct AeagRegion {
    uint32_t x, y, width, height;
};

// Mean of the sampled values less the black level, and the full scale above the black level.
struct AeagLevel {
    float mean;
    float fullScale;
};

// The region as it lies on a frame of width x height: cut at the frame's edges.
AeagRegion ClipAeagRegion(AeagRegion region, uint32_t width, uint32_t height);

// Measures the region (already clipped) of the frame. 0; 11 when the region is empty, the
// frame has no data or its lines cannot hold its width, or the sample width is not 8 or 16.
int32_t MeasureAeagLevel(const ZAGETFRAME& frame, const AeagRegion& region, uint32_t sampleWidth, uint32_t layout,
                         uint32_t black, AeagLevel& level);

// What a step starts from: the controller settings and the camera's gain scale.
struct AeagState {
    uint32_t exposure; // microseconds
    float gain;        // dB
    float gainMin;     // the stored minimum (the basis near saturation)
    float scaleMin, scaleMax;
    uint32_t scaleSteps, scaleOffset; // zaGetGainInfo
    float priority;                   // "exp_priority"
    uint32_t exposureLimit;           // "ae_max_limit"
    float gainLimit;                  // "ag_max_limit"
};

struct AeagCorrection {
    uint32_t exposure; // microseconds, at least the controller's minimum
    float gain;        // dB
    float gainLimit;   // "ag_max_limit", no higher than the scale's maximum
    double product;    // exposure x linear gain, for the trace
};

// Ratio of the target level to the measured one.
double AeagRatio(const AeagLevel& level, uint32_t targetPercent);
// True when the ratio lies in the dead band, where nothing changes.
bool AeagSettled(double ratio);
// The new exposure and gain for the ratio.
AeagCorrection CorrectAeag(double ratio, bool nearSaturation, const AeagState& s);

// Images to leave unmeasured after a mode change on this model (0 for most).
uint32_t AeagSettleFrames(uint32_t modelId);
