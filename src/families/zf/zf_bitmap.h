// The zf family's reads of a processed frame that zb, zj, ze, zd and zg inherit: the means of
// the colour-filter phases over a window, and the bitmap stage with noise parameters.
#pragma once

#include <cstdint>

#include "image/pixel_records.h"
#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// Means of the four colour-filter phases over a window of the current frame (x raised and
// width lowered to multiples of 16). 0; 36 without a frame; 11 for a window outside it.
int32_t zf_GetMeans(DeviceHandle* h, _CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    float* means);
// The bitmap stage at zoom 1 in BGRA whatever the bitmap layout; noise is not read. 0; 36
// without an intermediate; 15 without memory; 11 as com_RetrieveBitmapAdv.
int32_t zf_RetrieveBitmapDn(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options,
                            NOISE_PARAMS* noise);
