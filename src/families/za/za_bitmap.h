// The za family's frame processing: the dark-column statistics of a frame, its conversion into
// the intermediate image and the bitmap made from that, and the means of a window.
#pragma once

#include <cstdint>

#include "device/frame_records.h"
#include "image/pixel_records.h"
#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// The dark statistics in the frame's statistics block, in this order.
struct ZaDarkStatistics {
    double darkLevel;
    double kept; // not written
    double leftLevel[3];
    double rightLevel;
    double darkNoise;
    double columnNoise;
    double parts[3][4]; // per part: dark, left and right level, 0
};
static_assert(sizeof(ZaDarkStatistics) == kPerFrameBlockBytes);

ZaDarkStatistics DarkStatisticsOf(const tFLWza& frame);
// Measures the frame's dark columns (the first and last four samples of every half line) over
// three parts of its lines into its statistics block; a frame too small for three parts keeps
// its block.
void za_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLWza* frame);

// The frame into the intermediate by the output kind: 0; 36 without frame; 44 for a raw
// frame; 11 for an unknown output kind; 15 when the conversion failed.
int32_t za_ProcessFrame(DeviceHandle* h, _CAMERA* cam);
// The bitmap record sized for the intermediate and filled: 0; 36 without intermediate; 11 for
// output bits the choice cannot serve or a region without pixels; 15 without memory.
int32_t za_RetrieveBitmapAdv(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options);
// The four colour-phase means of a window of the frame: 0; 36 without frame; 11 for a window
// outside it.
int32_t za_GetMeans(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    float* means);
