/*
 * Fills a caller's bitmap record with a region of the intermediate image, cropped, zoomed and
 * converted. The region comes from the current field's mode words, is cut to what the intermediate
 * holds, and decides the buffer's geometry. RetrieveBitmap sizes and converts a copy of the
 * record, so a failure before the conversion leaves the caller's record as it was. ReplaceBitmap
 * must follow the conversion, because until then the caller's record still holds the old buffer.
 */
#include "families/bitmap_retrieval.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "image/bitmap_stage.h"
#include "platform/bitmap_block.h"
#include "platform/interprocess.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

// Region of one bitmap request, in signed 64-bit arithmetic.
struct BitmapRegion {
    int64_t x0, y0;
    int64_t widthLimit, heightLimit; // before the zoom
};

// Clamping keeps the index within 0 to 2: slot -1 reads field 0, slot 5 reads field 2.
const FLD& CurrentHeader(const CW& cw) {
    return cw.fields[std::clamp(cw.currentSlot, 0, 2)];
}

// Output bytes per pixel of a converter choice.
uint32_t BytesPerPixel(bool grey, uint32_t outputKind, uint32_t layout, uint32_t bits) {
    // With 8 bits this gives 1 for grey or output kind 3, 4 for layout 0 and 3 for other layouts;
    // 16 bits doubles each.
    if (grey || outputKind == 3) return bits / 8;
    return layout == 0 ? bits / 2 : bits * 3 / 8;
}

// The region the options ask for: the mode's window, or the whole frame.
BitmapRegion RegionOf(const CW& cw, const ZAGETBITMAPOPT& options, const BitmapRequest& request) {
    const tXMODE& state = CurrentHeader(cw).xmode;
    if (options.fullFrame)
        return request.sensorLayer ? BitmapRegion{0, 0, state.columns, state.lines}
                                   : BitmapRegion{0, 0, state.mode.Htotal, state.mode.Vtotal};
    // The sensor layer's frames start at the window.
    const bool windowX = !request.sensorLayer || request.windowInOrigin;
    // With Horigin 16 and windowX 100, x0 is 116, or 16 for sensor-layer frames unless
    // windowInOrigin is set.
    const int64_t x0 = int64_t{state.mode.Horigin} + (windowX ? int64_t{state.windowX} : 0);
    return {x0, state.mode.Vorigin, state.windowWidth, state.windowHeight};
}

// Makes bitmap hold a zero-filled buffer of the geometry the region gives. 0; 11 for a region
// that leaves no pixel or a zoom the converters do not serve; 15 without memory.
int32_t ProvideBitmap(ZAGETBITMAP& bitmap, const CW& cw, const BitmapRegion& region, uint32_t bytesPerPixel) {
    if (bitmap.zoom == 0) bitmap.zoom = 1;
    if (bitmap.zoom > kMaxBitmapZoom) return ZA_ERR_INVALID_ARGUMENT;
    const int64_t zoom = bitmap.zoom;
    // Never past the intermediate, whatever the mode words say: a zoomed pixel takes zoom
    // columns and rows of it.
    const int64_t lineWidth = std::min<int64_t>(LineWidth(CurrentHeader(cw)), cw.width);
    // A line of 1280 with x0 400, limit 1024 and zoom 2 gives min(880, 1024) / 2 = 440. An origin
    // past the line's end gives zero or less, which ProvideBitmapBuffer refuses.
    const int64_t w = std::min(lineWidth - region.x0, region.widthLimit) / zoom;
    const int64_t h = std::min(int64_t{cw.rows} - region.y0, region.heightLimit) / zoom;
    return ProvideBitmapBuffer(bitmap, region.x0, region.y0, w, h, bytesPerPixel);
}

} // namespace

int32_t ProvideBitmapBuffer(ZAGETBITMAP& bitmap, int64_t x0, int64_t y0, int64_t w, int64_t h,
                            uint32_t bytesPerPixel) {
    if (x0 < 0 || y0 < 0 || w <= 0 || h <= 0 || x0 > UINT32_MAX || y0 > UINT32_MAX) return ZA_ERR_INVALID_ARGUMENT;
    // The stride counts pixels, not bytes: a width of 1021 gives 1024.
    const int64_t stride = (w + 3) & ~int64_t{3};
    const auto uw = uint32_t(w), uh = uint32_t(h), us = uint32_t(stride);
    bitmap.roiX = uint32_t(x0);
    bitmap.roiY = uint32_t(y0);
    // The origin is left out of the comparison, since moving a region of the same size needs no
    // new buffer.
    if (bitmap.data && bitmap.width == uw && bitmap.height == uh && bitmap.stride == us && bitmap.rows == uh &&
        bitmap.bytesPerPixel == bytesPerPixel)
        return ZA_OK;
    // Two spare rows behind the last one.
    const uint64_t bytes = uint64_t{bytesPerPixel} * uint64_t(h + 2) * uint64_t(stride);
    if (bytes == 0 || bytes > UINT32_MAX) return ZA_ERR_NO_MEMORY;
    W5_TRACE(1, "GlobalAlloc in chkBM\n");
    auto* data = static_cast<uint8_t*>(BitmapBlockAlloc(size_t(bytes)));
    if (!data) return ZA_ERR_NO_MEMORY;
    // The old pointer is overwritten, not freed, so the caller must still hold it elsewhere, as
    // RetrieveBitmap does in the original record.
    bitmap.data = data;
    bitmap.width = uw;
    bitmap.height = uh;
    bitmap.stride = us;
    bitmap.rows = uh;
    bitmap.bytesPerPixel = bytesPerPixel;
    return ZA_OK;
}

void ReplaceBitmap(ZAGETBITMAP* bitmap, const ZAGETBITMAP& sized) {
    // Equal pointers mean the buffer was kept; freeing it would leave the record pointing at
    // released memory.
    if (bitmap->data != sized.data) BitmapBlockFree(bitmap->data);
    *bitmap = sized;
}

// Works on the record in place: a zoom of 0 becomes 1, and the origin is taken from roiX and roiY.
bool com_chkBM(ZAGETBITMAP& bitmap, CW* cw, uint32_t widthLimit, uint32_t heightLimit, uint32_t bytesPerPixel) {
    if (!cw) return false;
    const BitmapRegion region{bitmap.roiX, bitmap.roiY, widthLimit, heightLimit};
    return ProvideBitmap(bitmap, *cw, region, bytesPerPixel) == ZA_OK;
}

int32_t RetrieveBitmap(CW* cw, uint32_t outputKind, uint32_t bits, const BitmapRequest& request,
                       ZAGETBITMAP* bitmap, const ZAGETBITMAPOPT& options) {
    if (!cw) return ZA_ERR_NO_FRAME;
    if (bits != 8 && bits != 16) return ZA_ERR_INVALID_ARGUMENT;
    const bool grey = options.grey != 0;
    const BitmapChoice choice =
        ChooseBitmapConverter(*cw, grey, outputKind, request.layout, bits, request.otherVendor);
    ZAGETBITMAP copy = *bitmap;
    if (request.zoomOne) copy.zoom = 1;
    const int32_t provided = ProvideBitmap(copy, *cw, RegionOf(*cw, options, request),
                                           BytesPerPixel(grey, outputKind, request.layout, bits));
    if (provided != ZA_OK) return provided;
    // Without a converter this status is the result, and the sized buffer still goes to the
    // caller.
    int32_t result = choice.status;
    if (choice.convert) {
        const int converted = choice.convert(&copy, cw, Impl::Sse2);
        if (converted != 1) result = converted == kStatusNoMemory ? ZA_ERR_NO_MEMORY : ZA_ERR_INVALID_ARGUMENT;
    }
    // Runs after a failed conversion too, since the copy may hold a new buffer that would
    // otherwise be lost.
    ReplaceBitmap(bitmap, copy);
    bitmap->fieldNumber = cw->fieldNumber;
    bitmap->fields = uint32_t(CurrentHeader(*cw).xmode.mode.dwFields);
    const double* s = cw->statistics; // black level first
    // Spreads four values over 20 entries: entry 0 takes s[1], 1 to 5 take s[0], 6 takes s[2], 7
    // takes s[3], and the rest repeat s[0] and s[1].
    const double values[20] = {s[1], s[0], s[0], s[0], s[0], s[0], s[2], s[3], s[1], s[0],
                               s[0], s[1], s[1], s[0], s[0], s[1], s[1], s[0], s[0], s[1]};
    std::copy(std::begin(values), std::end(values), bitmap->statistics);
    if (request.softwareBinning) {
        bitmap->hFactor = uint32_t(CurrentHeader(*cw).xmode.mode.swBinX);
        bitmap->vFactor = uint32_t(CurrentHeader(*cw).xmode.mode.swBinY);
    }
    return result;
}

int32_t RetrieveCameraBitmap(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, const ZAGETBITMAPOPT& options,
                             bool windowInOrigin) {
    CW* cw = h->link->runtime->field.cw;
    // The caller's zoom counts here, and the software binning factors are reported.
    const BitmapRequest request{cam->frame.bitmapLayout, RetInterProcessData()->processorFlag != 0,
                                cam->sensorLayer != 0, false, true, windowInOrigin};
    return RetrieveBitmap(cw, uint32_t(cam->filter.outputKind), uint32_t(cam->filter.outputBits), request, bitmap,
                          options);
}

int32_t com_RetrieveBitmapAdv(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options) {
    return RetrieveCameraBitmap(h, cam, bitmap, *options, false);
}
