// The frame and bitmap calls: a field merged into the current frame by the family, the frame
// described and measured, and the two stages of the pixel pipeline, with the parameters they
// read from the camera context.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/bit_lock.h"
#include "families/family_runtime.h"
#include "families/frame_record.h"
#include "platform/bitmap_block.h"
#include "platform/trace.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kMaxBitmapLayout = 2;
constexpr DWORD kPlanes = 4;
using FT = FamilyFunctionTable;

FieldRing& Ring(const CallContext& ctx) {
    return ctx.h->link->runtime->field;
}

// A measured level as a count; negative and unmeasured levels are 0.
uint32_t LevelWord(double level) {
    if (!(level > 0)) return 0;
    return level < 4294967295.0 ? uint32_t(level) : UINT32_MAX;
}

// The dark-side measurement of a frame just updated, and its black level for zaGetBlackLevel.
void MeasureBlack(const CallContext& ctx, const FamilyFunctionTable& family) {
    tFLW* frame = Ring(ctx).frame;
    if (!frame) return;
    if (family.DarkSideInfo) (void)family.DarkSideInfo(ctx.h, ctx.cam, frame);
    ctx.cam->frame.lastBlackLevel = LevelWord(frame->statistics[0]);
}

// Shading tables that cover every line the family's update reads of them, 16-byte aligned.
bool TablesCover(const ZASHADING& shading, int32_t family, const FLD& field) {
    constexpr uintptr_t kTableAlign = 16;
    if (!shading.offset || !shading.gain || reinterpret_cast<uintptr_t>(shading.offset) % kTableAlign != 0 ||
        reinterpret_cast<uintptr_t>(shading.gain) % kTableAlign != 0)
        return false;
    const uint64_t tableBytes = (uint64_t{shading.height} + 16) * shading.width * sizeof(uint16_t);
    return ShadingExtent(family, field) <= tableBytes;
}

void Average(const CallContext& ctx) {
    FieldRing& ring = Ring(ctx);
    AveragingFrame(ctx.cam->frame.average, ring.averaging, ring.frame);
}

// The frame of the frame updates, frame calls: the family's update, then, when it succeeded, the
// black level, the automatic bad-pixel correction (where the call runs it and the context turns
// it on) and, when that succeeded too, the averaging. A failed update is reported as it is.
template <class Update> int32_t UpdateFrame(HANDLE handle, bool arguments, bool correct, Update update) {
    return InFrame(handle, kFrameCall, arguments, [&](const CallContext& ctx) {
        const FamilyFunctionTable& family = ctx.Family();
        int32_t result = update(ctx, family);
        if (result != ZA_OK) return result;
        MeasureBlack(ctx, family);
        if (correct && ctx.cam->doBPC && family.CorrectBadPixels)
            result = family.CorrectBadPixels(ctx.h, nullptr);
        if (result == ZA_OK) Average(ctx);
        return result;
    });
}

} // namespace

int32_t zaUpdateFrame(HANDLE handle, FLD* field) {
    return UpdateFrame(
        handle, field != nullptr, true, [&](const CallContext& ctx, const FamilyFunctionTable& family) {
            // Called directly: the slot may replace the frame record it is handed by reference.
            if (!family.UpdateFrameBuffer) return kFrameCall.missingSlot;
            return family.UpdateFrameBuffer(ctx.cam, FrameSlotFor(Ring(ctx), ctx.cam->family), field);
        });
}

int32_t zaUpdateBayerFrame(HANDLE handle, FLD* field) {
    return UpdateFrame(
        handle, field != nullptr, false, [&](const CallContext& ctx, const FamilyFunctionTable& family) {
            // Called directly: the slot may replace the frame record it is handed by reference.
            if (!family.UpdateBayerFrameBuffer) return kFrameCall.missingSlot;
            return family.UpdateBayerFrameBuffer(ctx.cam, FrameSlotFor(Ring(ctx), ctx.cam->family), field);
        });
}

int32_t zaUpdateFrameShading(HANDLE handle, FLD* field, ZASHADING* shading) {
    return UpdateFrame(
        handle, field && shading, false, [&](const CallContext& ctx, const FamilyFunctionTable& family) {
            if (!family.UpdateFrameBufferShading) return kFrameCall.missingSlot;
            if (!TablesCover(*shading, ctx.cam->family, *field)) return int32_t{ZA_ERR_INVALID_ARGUMENT};
            return family.UpdateFrameBufferShading(ctx.cam, FrameSlotFor(Ring(ctx), ctx.cam->family), field,
                                                   reinterpret_cast<uint8_t*>(shading->offset),
                                                   reinterpret_cast<uint8_t*>(shading->gain));
        });
}

int32_t zaAverageFrame(HANDLE handle, ZAAVERAGE* average) {
    return InFrame(handle, kFrameCall, average != nullptr, [&](const CallContext& ctx) -> int32_t {
        ctx.cam->frame.average = *average;
        return ZA_OK;
    });
}

int32_t zaIsFrameComplete(HANDLE handle) {
    return SlotCall(handle, kFrameCall, &FT::IsFrameComplete);
}

int32_t zaRetrieveFrame(HANDLE handle, ZAGETFRAME* frame) {
    return SlotCall(handle, kFrameCall, frame != nullptr, &FT::RetrieveFrame, frame);
}

int32_t zaRetrieveFrameEx(HANDLE handle, ZAGETFRAMEEX* frame) {
    return SlotCall(handle, kFrameCall, frame != nullptr, &FT::RetrieveFrameEx, frame);
}

int32_t zaRetrieveFrameType(HANDLE handle, DWORD* type) {
    return InFrame(handle, kUncheckedFrameCall, type != nullptr, [&](const CallContext& ctx) -> int32_t {
        *type = ctx.cam->frame.frameType;
        return ZA_OK;
    });
}

int32_t zaRetrieveFrameBayerEx(HANDLE handle, ZAGETFRAMEEX* frame) {
    return SlotCall(handle, kFrameCall, frame != nullptr, &FT::RetrieveFrameBayerEx, frame);
}

int32_t zaRetrieveFramePlaneEx(HANDLE handle, ZAGETFRAMEEX* frame, DWORD plane) {
    return SlotCall(handle, kFrameCall, frame != nullptr && plane < kPlanes, &FT::RetrieveFramePlaneEx, frame,
                    plane);
}

int32_t zaGetMeans(HANDLE handle, DWORD x, DWORD y, DWORD width, DWORD height, float* means) {
    return SlotCall(handle, kFrameCall, means != nullptr, &FT::GetMeans, x, y, width, height, means);
}

int32_t zaGetBlackLevel(HANDLE handle, DWORD* level) {
    return InFrame(handle, kFrameCall, level != nullptr, [&](const CallContext& ctx) -> int32_t {
        *level = ctx.cam->frame.lastBlackLevel;
        return ZA_OK;
    });
}

int32_t zaGetRawPixel(HANDLE handle, DWORD x, DWORD y, uint16_t* value) {
    return SlotCall(handle, kUncheckedFrameCall, value != nullptr, &FT::GetRawPixel, x, y, value);
}

int32_t zaGetRawPixelEx(HANDLE handle, DWORD x, DWORD y, uint16_t* value) {
    return SlotCall(handle, kFrameCall, value != nullptr, &FT::GetRawPixelEx, x, y, value);
}

int32_t zaProcessFrame(HANDLE handle) {
    return SlotCall(handle, kFrameCall, &FT::ProcessFrame);
}

int32_t zaSetupFilter(HANDLE handle, const ZAFILTER* filter) {
    return InFrame(handle, kCheckedCall, filter != nullptr, [&](const CallContext& ctx) -> int32_t {
        ctx.cam->filter = *filter;
        return ZA_OK;
    });
}

int32_t zaGetFilter(HANDLE handle, ZAFILTER* filter) {
    return InFrame(handle, kUncheckedCall, filter != nullptr, [&](const CallContext& ctx) -> int32_t {
        *filter = ctx.cam->filter;
        return ZA_OK;
    });
}

int32_t zaSetupCE(HANDLE handle, DWORD low, DWORD high) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        ctx.cam->frame.ceLow = std::min<DWORD>(low, kCELimit);
        ctx.cam->frame.ceHigh = std::min<DWORD>(high, kCELimit);
        return ZA_OK;
    });
}

int32_t zaSetBitmapFormat(HANDLE handle, DWORD layout) {
    return InFrame(handle, kFrameCall, layout <= kMaxBitmapLayout, [&](const CallContext& ctx) -> int32_t {
        ctx.cam->frame.bitmapLayout = layout;
        return ZA_OK;
    });
}

int32_t zaRetrieveBitmapAdv(HANDLE handle, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options) {
    return SlotCall(handle, kFrameCall, bitmap && options, &FT::RetrieveBitmapAdv, bitmap, options);
}

int32_t zaRetrieveBitmapDn(HANDLE handle, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options, NOISE_PARAMS* noise) {
    return SlotCall(handle, kFrameCall, bitmap && options, &FT::RetrieveBitmapDn, bitmap, options, noise);
}

int32_t zaIsBufferOK(HANDLE handle) {
    // A flag, not a status: a call the frame refuses reads as 0, as a damaged frame does.
    const int32_t intact = InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        // No camera lock here: the frame lock keeps the frame from being replaced or freed meanwhile.
        if (!Lock(ctx.cam->frameLock, kFrameLockBit, kFrameLockWaitMs)) return ZA_ERR_TIMEOUT;
        const tFLW* frame = Ring(ctx).frame;
        const int32_t lost = frame ? frame->lostPackets : 0;
        unLock(ctx.cam->frameLock, kFrameLockBit);
        if (!frame) return ZA_ERR_NO_FRAME;
        if (lost != 0) {
            W5_TRACE(2, "zaIsBufferOK : packets lost %d !!!\n", lost);
            return ZA_ERR_NO_IMAGE;
        }
        return ZA_OK;
    });
    return intact == ZA_OK ? 1 : 0;
}

int32_t zaFreeBitmap(HANDLE, uint8_t** data) {
    if (!data) return ZA_ERR_INVALID_ARGUMENT;
    W5_TRACE(1, "GlobalFree in zaFreeBitmap\n");
    BitmapBlockFree(*data);
    *data = nullptr;
    return ZA_OK;
}

int32_t zaApplyDefaultWhiteBalance(HANDLE handle) {
    return InFrame(handle, kFrameCall, [&](const CallContext& ctx) -> int32_t {
        for (int i = 0; i < 3; ++i)
            ctx.cam->filter.whiteBalance[i] = ctx.cam->defaultWhiteBalance[i];
        return ZA_OK;
    });
}

int32_t zaApplyDefaultColorCorrectionMatrix(HANDLE handle) {
    return InFrame(handle, kFrameCall, [&](const CallContext& ctx) -> int32_t {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                ctx.cam->filter.colorMatrix[r][c] =
                    r < 3 && c < 3 ? ctx.cam->defaultColorMatrix[r][c] : (r == 3 && c == 3 ? 1.0 : 0.0);
        return ZA_OK;
    });
}
