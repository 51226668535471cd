// The zf family's reads of a merged frame: the dark-reference statistics of its dark and
// black columns, the frame stage and single raw samples. zb, zj and za inherit them.
#pragma once

#include <cstdint>

#include "device/frame_records.h"
#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// What zf_DarkSideInfo writes into a frame's statistics area.
struct ZfFrameStatistics {
    double blackLevel; // mean of sensor column 0
    double darkLevel;
    double darkNoise;
    double blackNoise;
    // Per reference (left dark, left black, right black, right dark): the pair sums, then the
    // counts, of three row segments by four columns.
    float sums[4][2][12];
};
static_assert(sizeof(ZfFrameStatistics) == 32 + 4 * 2 * 12 * 4);
static_assert(sizeof(ZfFrameStatistics) <= sizeof(tFLW::statistics));

// Computes the statistics of the frame from the references its current field's mode names.
// 0; 11 for a null frame.
int32_t zf_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
// Slot ProcessFrame: the statistics of the current frame, then the frame stage by the colour
// set-up's output kind. 0; 36 without a frame; 44 when it holds raw Bayer data; 11 for another
// output kind; 15 without memory.
int32_t zf_ProcessFrame(DeviceHandle* h, _CAMERA* cam);
// One sample of the current frame: at (x, y) of the mode's window (GetRawPixel) or of the
// whole readout (GetRawPixelEx). 0, or 11 for a null output, no frame or a place outside.
int32_t zf_GetRawPixel(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
int32_t zf_GetRawPixelEx(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint16_t* value);
