// The bitmap stage of every family but za: the caller's bitmap record sized for a region of the
// camera's intermediate image and filled by one of the image layer's bitmap converters.
#pragma once

#include <cstdint>

#include "image/pixel_records.h"
#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// Makes a copy of the caller's bitmap record hold a zero-filled buffer of w x h pixels (a stride
// rounded up to 4) for the region at (x0, y0), keeping the buffer when nothing changed. 0; 11 for
// a region that leaves no pixel; 15 without memory. Never frees the buffer it replaces: the
// caller converts into the copy, then hands it back with ReplaceBitmap.
[[nodiscard]] int32_t ProvideBitmapBuffer(ZAGETBITMAP& bitmap, int64_t x0, int64_t y0, int64_t w, int64_t h,
                                          uint32_t bytesPerPixel);
// Writes the sized copy back into the caller's record, freeing the buffer it replaced.
void ReplaceBitmap(ZAGETBITMAP* bitmap, const ZAGETBITMAP& sized);

// The same check with the region x and y already in the bitmap: true when the bitmap holds a
// buffer of the right geometry afterwards.
bool com_chkBM(ZAGETBITMAP& bitmap, CW* cw, uint32_t widthLimit, uint32_t heightLimit, uint32_t bytesPerPixel);

// How a family converts: the bitmap layout, the converter variant, where its frames start,
// whether the caller's zoom counts and whether the record reports the software binning.
struct BitmapRequest {
    uint32_t layout; // 0 BGRA, 1 packed BGR, 2 planar BGR
    bool otherVendor;
    bool sensorLayer;
    bool zoomOne;
    bool softwareBinning;
    bool windowInOrigin = false; // the window x counts in the region's origin with the sensor layer too
};

// The bitmap stage on cw for the colour-pipeline output kind and bits: sizes a copy of the
// caller's record, converts into it, frees the caller's replaced buffer and writes the copy
// back with the frame's field number, field count and statistics. 0; 36 without cw; 15 without
// memory for the buffer (record unchanged); 11 for bits other than 8 or 16 (record unchanged),
// a region that leaves no pixel (unchanged), or a request the intermediate cannot serve.
[[nodiscard]] int32_t RetrieveBitmap(CW* cw, uint32_t outputKind, uint32_t bits, const BitmapRequest& request,
                                     ZAGETBITMAP* bitmap, const ZAGETBITMAPOPT& options);

// The bitmap stage on the camera's intermediate with the camera's filter and layout; the
// window x counts in the origin without the sensor layer, and with it when windowInOrigin.
[[nodiscard]] int32_t RetrieveCameraBitmap(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap,
                                           const ZAGETBITMAPOPT& options, bool windowInOrigin);

// 0; 36 without an intermediate; 15 without memory for the buffer; 11 for output bits other
// than 8 or 16, a region that leaves no pixel, or a request the intermediate cannot serve.
int32_t com_RetrieveBitmapAdv(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options);
