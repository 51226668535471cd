/*
 * Forwards two reads of the runtime's field state to shared image code: window means of the
 * current frame, and a bitmap made from the intermediate with the filter's output kind and depth.
 */
#include "families/zf/zf_bitmap.h"

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/bitmap_retrieval.h"
#include "families/family_runtime.h"
#include "image/frame_means.h"
#include "w5api/w5status.h"

int32_t zf_GetMeans(DeviceHandle* h, _CAMERA*, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    float* means) {
    tFLW* frame = h->link->runtime->field.frame;
    if (!frame) return ZA_ERR_NO_FRAME;
    return MR16MEAN(frame, x, y, width, height, means);
}

int32_t zf_RetrieveBitmapDn(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options,
                            NOISE_PARAMS*) {
    const BitmapRequest request{0, false, false, true, false};
    // options is dereferenced here, so callers must pass one.
    return RetrieveBitmap(h->link->runtime->field.cw, uint32_t(cam->filter.outputKind),
                          uint32_t(cam->filter.outputBits), request, bitmap, *options);
}
