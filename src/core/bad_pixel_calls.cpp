// The bad-pixel list calls: a list text parsed into a list (the camera's own or the caller's),
// the correction pixels chosen for the mode in force, the camera's list set, handed out,
// released and saved back into the camera through its family.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/call_frame.h"
#include "core/model_identification.h"
#include "device/camera_context.h"
#include "families/bad_pixel_slots.h"
#include "image/bad_pixel_list.h"
#include "platform/text_rows.h"
#include "w5api/za.h"

namespace {

// Rows of a defective column: the interline CCD camera's recorded lines of all its fields,
// for the other families the tallest frame over the camera's modes.
uint32_t ColumnHeight(const _CAMERA& cam) {
    if (IsInterlineCcd(cam)) {
        const ZaProfileKeys& k = cam.za.keys;
        const int64_t rows = k.Vrecord > 0 && k.Fields > 0 ? int64_t{k.Vrecord} * k.Fields : 0;
        return uint32_t(std::min<int64_t>(rows, UINT32_MAX));
    }
    int32_t tallest = 0;
    for (int32_t i = 0; i < std::min(cam.profile.ModeCnt, kModeRecords); ++i)
        tallest = std::max(tallest, cam.profile.Mode[i].dwCy);
    return uint32_t(tallest);
}

// The mode geometry the correction pixels are chosen in: the mode in force, its scale (the
// skipping factor when it skips, else its binning) and the origin of a list that does not
// cover the active area only. 0, or the failure of a mode query.
int32_t ModeGeometry(HANDLE handle, BplModeGeometry& out) {
    SETMODE request{};
    request.size = sizeof request;
    if (int32_t status = zaGetModeEx(handle, &request)) return status;
    ZAMODEX mode{};
    if (int32_t status = zaGetModeDescriptorEx(handle, request.mode, &mode)) return status;
    DWORD skipX = 1, skipY = 1;
    int32_t differs = 0;
    if (int32_t status = zaGetModeSkipping(handle, request.mode, &skipX, &skipY, &differs)) return status;
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) -> int32_t {
        const bool activeArea = ctx.cam->badPixels.activeArea != 0;
        out = BplModeGeometry{uint32_t(std::max(mode.dwCx, 0)), uint32_t(std::max(mode.dwCy, 0)),
                              differs ? uint32_t(skipX) : uint32_t(std::max(mode.dwBinX, 1)),
                              activeArea ? 0 : uint32_t(std::max(mode.Horigin, 0)),
                              activeArea ? 0 : uint32_t(std::max(mode.Vorigin, 0))};
        return ZA_OK;
    });
}

// The list a call names, or the camera's own for null; null without one.
BADPIXELSTATISTICS* Selected(const CallContext& ctx, BADPIXELSTATISTICS* list) {
    return list ? list : CameraBadPixels(ctx.h);
}

} // namespace

int32_t zaEvaluateCorrectionPixels(HANDLE handle, BADPIXELSTATISTICS* list, int32_t color) {
    bool nothingToChoose = false;
    const int32_t looked = InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        const BADPIXELSTATISTICS* selected = Selected(ctx, list);
        // Nothing to choose: a list without single points keeps no correction pixels.
        nothingToChoose = selected == nullptr || selected->points_total == 0 || selected->entries == nullptr;
        return ZA_OK;
    });
    if (looked != ZA_OK || nothingToChoose) return looked;
    BplModeGeometry mode{};
    if (int32_t status = ModeGeometry(handle, mode)) return status;
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) {
        return EvaluateCorrectionPixels(*Selected(ctx, list), uint32_t(color), mode);
    });
}

int32_t zaParseBadPixelsList(HANDLE handle, const char* text, BADPIXELSTATISTICS* list, int32_t color) {
    const int32_t result = InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        _CAMERA& cam = *ctx.cam;
        BADPIXELSTATISTICS* target = Selected(ctx, list);
        BplCameraValues values{cam.badPixels.xOff, cam.badPixels.yOff, ColumnHeight(cam), 0, cam.doBPC};
        BADPIXELSTATISTICS parsed{};
        // A damaged text leaves the list and the camera's words as they were.
        if (int32_t status = ParseBadPixelText(text, parsed, uint32_t(color), values, GetRow)) return status;
        // The camera's old array is this library's; a caller's array is the caller's to free.
        if (list == nullptr) std::free(target->entries);
        *target = parsed;
        cam.badPixels.activeArea = values.activeArea;
        cam.doBPC = values.doBPC;
        return ZA_OK;
    });
    if (result != ZA_OK) return result;
    return zaEvaluateCorrectionPixels(handle, list, color);
}

int32_t zaReleaseBadPixelsList(HANDLE handle, BADPIXELSTATISTICS* list) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        BADPIXELSTATISTICS* selected = Selected(ctx, list);
        std::free(selected->entries);
        selected->entries = nullptr;
        return ZA_OK;
    });
}

int32_t zaSetBadPixelsList(HANDLE handle, const BADPIXELSTATISTICS* list) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        BADPIXELSTATISTICS& own = *CameraBadPixels(ctx.h);
        std::free(own.entries);
        own.entries = nullptr;
        if (list == nullptr) return ZA_OK;
        own = *list;
        own.entries = nullptr;
        // Without the caller's entries, or without memory for them, the list stays without entries.
        if (list->entries == nullptr || list->entry_count == 0 || list->entry_count > kMaxBplEntries)
            return ZA_OK;
        own.entries = static_cast<BADPIXEL*>(std::malloc(sizeof(BADPIXEL) * list->entry_count));
        if (own.entries) std::memcpy(own.entries, list->entries, sizeof(BADPIXEL) * list->entry_count);
        return ZA_OK;
    });
}

int32_t zaGetBadPixelsList(HANDLE handle, BADPIXELSTATISTICS** out) {
    return InFrame(handle, kCheckedCall, out != nullptr, [&](const CallContext& ctx) -> int32_t {
        *out = CameraBadPixels(ctx.h);
        return ZA_OK;
    });
}

int32_t zaSaveBadPixelsList(HANDLE handle) {
    return SlotCall(handle, kLockingCall, &FamilyFunctionTable::SaveBadPixelsList);
}
