// Mode, exposure and geometry calls: mode descriptions, mode changes with their completion
// wait, exposure and window setters, mode timing and frame rate.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstddef>
#include <cstring>

#include "core/call_frame.h"
#include "core/mode_change.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/poll.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kCompletionPolls = 1000;
constexpr size_t kDescriptorText = 128;
using FT = FamilyFunctionTable;
// The completion and readiness queries: a family without the slot has nothing pending.
constexpr CallPolicy kReadinessQuery{false, ContextForm::Locking, 1};

// A window lies inside its mode. The sums are 64-bit, so an offset that is a negative
// number in disguise cannot wrap back into range.
bool WindowFits(const ZAMODE& mode, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    return mode.dwCx >= 0 && mode.dwCy >= 0 && uint64_t(x) + width <= uint64_t(mode.dwCx) &&
           uint64_t(y) + height <= uint64_t(mode.dwCy);
}

bool AcceptsFrameRate(int32_t family) {
    return family == FAMILY_ZE || family == FAMILY_ZD || family == FAMILY_ZG;
}

float FramePeriod(const uint32_t (&timing)[4]) {
    return std::bit_cast<float>(timing[3]);
}

// The rates a camera takes: from its longest frame period to its current one. False without
// periods (the family does not know them yet).
bool FrameRateRange(const _CAMERA& cam, float* lowest, float* highest) {
    const float period = FramePeriod(cam.modeTiming), longest = FramePeriod(cam.modeTimingMax);
    if (!(period > 0 && longest > 0)) return false;
    *lowest = 1.0f / longest;
    *highest = 1.0f / period;
    return true;
}

// The camera's bad-pixel list gets its correction pixels for the new mode; a list that cannot
// be evaluated stays as it was and does not fail the mode change.
void ReEvaluateBadPixels(HANDLE handle, const _CAMERA* cam) {
    (void)zaEvaluateCorrectionPixels(handle, nullptr, int32_t(cam->colorFlag));
}

// A context word as a call's result, or 20 without a context.
int32_t ContextWord(HANDLE handle, uint32_t _CAMERA::*word) {
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) { return int32_t(ctx.cam->*word); });
}

enum class Setter { Exposure, OffsetX, OffsetY, Width, Height };

ModeRequest WithValue(const _CAMERA* cam, Setter which, uint32_t value) {
    ModeRequest r = StoredModeRequest(cam);
    uint32_t* word[] = {&r.exposure, &r.x, &r.y, &r.width, &r.height};
    *word[int(which)] = value;
    return r;
}

auto SingleValueSlot(const FamilyFunctionTable& family, Setter which) {
    switch (which) {
    case Setter::Exposure:
        return family.SetExposure;
    case Setter::OffsetX:
        return family.SetOffsetX;
    case Setter::OffsetY:
        return family.SetOffsetY;
    case Setter::Width:
        return family.SetWidth;
    case Setter::Height:
        return family.SetHeight;
    }
    return decltype(family.SetExposure){};
}

// The descriptor of the mode in force, when the window r asks for lies inside it: 0, else 11.
// It comes from the family's own description of its modes: the za family describes them from
// its profile keys and keeps no mode records, so the current-mode record would be empty there.
int32_t CurrentDescriptor(const CallContext& ctx, const FamilyFunctionTable& family, const ModeRequest& r,
                          ZAMODE& out) {
    if (family.GetModeDescriptorEx == nullptr || family.GetCurrentModeDescriptorEx == nullptr ||
        CallSlot(family.GetModeDescriptor, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, ctx.cam->currentMode, &out) !=
            ZA_OK)
        return ZA_ERR_INVALID_ARGUMENT;
    return WindowFits(out, r.x, r.y, r.width, r.height) ? ZA_OK : ZA_ERR_INVALID_ARGUMENT;
}

// One value of the mode in force changes: through the family's own setter, else as a full
// mode set of the mode in force. A window that leaves the mode is refused with 11.
int32_t SetSingleValue(HANDLE handle, Setter which, uint32_t value) {
    const int32_t result = InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        auto single = SingleValueSlot(family, which);
        if (single == nullptr && family.SetMode == nullptr) return ZA_ERR_NOT_SUPPORTED;
        ModeRequest r = WithValue(ctx.cam, which, value);
        if (single == nullptr) return ResendMode(ctx, family, r);
        ZAMODE descriptor{};
        if (which != Setter::Exposure && CurrentDescriptor(ctx, family, r, descriptor) != ZA_OK)
            return ZA_ERR_INVALID_ARGUMENT;
        return single(ctx.h, ctx.cam, value);
    });
    // A set that failed, or a frame that refused it, has nothing to wait for.
    return result != ZA_OK ? result : WaitForModeChange(handle);
}

} // namespace

ModeRequest StoredModeRequest(const _CAMERA* cam) {
    return {cam->exposure, cam->roiX, cam->roiY, cam->roiWidth, cam->roiHeight};
}

int32_t ResendMode(const CallContext& ctx, const FamilyFunctionTable& family, const ModeRequest& r) {
    if (family.SetMode == nullptr) return ZA_ERR_NOT_SUPPORTED;
    ZAMODE descriptor{};
    if (int32_t result = CurrentDescriptor(ctx, family, r, descriptor)) return result;
    return family.SetMode(ctx.h, ctx.cam, r.exposure, ctx.cam->currentMode, &descriptor, r.x, r.y, r.width,
                          r.height);
}

int32_t ModeLoaderStatus(const CallContext& ctx, const FamilyFunctionTable& family) {
    if (!NeedsStatusThread(family)) return ZA_OK;
    if (ctx.h->ops.IsDeviceExist != nullptr && ctx.h->ops.IsDeviceExist(ctx.h) != 0) return ZA_ERR_WRITE;
    return Shared(ctx.cam->statusRunning).load() ? ZA_OK : ZA_ERR_NOT_FOUND;
}

// Asks whether the change can still load before each completion query: each query waits up
// to 100 ms, so the polls of a change that never loads took 100 s.
int32_t WaitForModeChange(HANDLE handle) {
    int32_t result = ZA_OK;
    const bool done = w5clock::PollFor(kCompletionPolls, 1, [&] {
        // Without a context the wait ends: the change itself succeeded.
        return InFrame(handle, kUncheckedLockingCall, [&](const CallContext& ctx) -> int32_t {
                   const FamilyFunctionTable& family = ctx.Family();
                   if ((result = ModeLoaderStatus(ctx, family)) != ZA_OK) return 1;
                   return CallSlot(family.IsSetModeComplete, 1, ctx.h, ctx.cam);
               }) != 0;
    });
    return done ? result : ZA_ERR_TIMEOUT;
}

int32_t zaResetHardware(HANDLE handle) {
    return SlotCall(handle, kLockingCall, &FT::ResetHardware);
}

int32_t zaGetModeDescriptor(HANDLE handle, DWORD mode, ZAMODE* descriptor) {
    return SlotCall(handle, kUncheckedCall, descriptor != nullptr, &FT::GetModeDescriptor, mode, descriptor);
}

int32_t zaGetModeDescriptorString(HANDLE handle, DWORD mode, char* buffer, DWORD length) {
    return InFrame(
        handle, kUncheckedCall, buffer != nullptr && length != 0, [&](const CallContext& ctx) -> int32_t {
            ZAMODE d{};
            int32_t result =
                CallSlot(ctx.Family().GetModeDescriptor, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, mode, &d);
            if (result != ZA_OK) return result;

            static constexpr const char* kFilters[] = {"BW", "RGGB", "CMYG", "RGR", "BGGR", "GRBG", "GBRG"};
            const char* filter = d.zaMosaic >= 0 && d.zaMosaic < 7 ? kFilters[d.zaMosaic] : "";
            bool raw =
                mode < uint32_t(kModeRecords) && (uint32_t(ctx.cam->profile.Mode[mode].dwRDO) & kRdoHasAlt);
            bool eightBit = uint32_t(d.dwRDO) & kRdo8Bit;
            const char* format = eightBit ? (raw ? "%d: %dx%d%c %s  8bpp (RAW)  " : "%d: %dx%d%c %s  8bpp  ")
                                          : (raw ? "%d: %dx%d%c %s (RAW)  " : "%d: %dx%d%c %s   ");
            // Zeroed first: the caller gets the whole buffer up to its length.
            char text[kDescriptorText] = {};
            std::snprintf(text, sizeof text, format, int(mode), d.dwCx, d.dwCy, d.dwFields == 1 ? 'p' : 'i',
                          filter);
            std::memcpy(buffer, text, std::min<size_t>(length, sizeof text));
            return ZA_OK;
        });
}

int32_t zaGetModeDescriptorEx(HANDLE handle, DWORD mode, ZAMODEX* descriptor) {
    return SlotCall(handle, kUncheckedCall, descriptor != nullptr, &FT::GetModeDescriptorEx, mode,
                    descriptor);
}

int32_t zaGetCurrentModeDescriptorEx(HANDLE handle, ZAMODEX* descriptor) {
    return InFrame(handle, kUncheckedCall, descriptor != nullptr, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        if (family.GetModeDescriptorEx == nullptr) return ZA_ERR_NOT_SUPPORTED;
        return CallSlot(family.GetCurrentModeDescriptorEx, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, descriptor);
    });
}

int32_t zaIsCooledCamera(HANDLE handle) {
    return ContextWord(handle, &_CAMERA::cooledFlag);
}

int32_t zaIsColorCamera(HANDLE handle) {
    return ContextWord(handle, &_CAMERA::colorFlag);
}

int32_t zaGetModeSkipping(HANDLE handle, DWORD mode, DWORD* skipX, DWORD* skipY, int32_t* differs) {
    return SlotCall(handle, kUncheckedCall, skipX != nullptr && skipY != nullptr, &FT::GetModeSkipping, mode,
                    skipX, skipY, differs);
}

int32_t zaSetMode(HANDLE handle, DWORD exposure, DWORD mode, DWORD x, DWORD y, DWORD width, DWORD height) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        ZAMODE descriptor{};
        int32_t result = ZA_ERR_INVALID_ARGUMENT;
        if (CallSlot(family.GetModeDescriptor, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, mode, &descriptor) ==
                ZA_OK &&
            WindowFits(descriptor, x, y, width, height))
            result = CallSlot(family.SetMode, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, exposure, mode,
                              &descriptor, x, y, width, height);
        // Families that load their modes on the status thread need it running, and the camera there.
        if (const int32_t loader = ModeLoaderStatus(ctx, family)) result = loader;
        if (result == ZA_OK) ReEvaluateBadPixels(handle, ctx.cam);
        return result;
    });
}

int32_t zaSetExposure(HANDLE handle, DWORD exposure) {
    return SetSingleValue(handle, Setter::Exposure, exposure);
}
int32_t zaSetOffsetX(HANDLE handle, DWORD x) {
    return SetSingleValue(handle, Setter::OffsetX, x);
}
int32_t zaSetOffsetY(HANDLE handle, DWORD y) {
    return SetSingleValue(handle, Setter::OffsetY, y);
}
int32_t zaSetWidth(HANDLE handle, DWORD width) {
    return SetSingleValue(handle, Setter::Width, width);
}
int32_t zaSetHeight(HANDLE handle, DWORD height) {
    return SetSingleValue(handle, Setter::Height, height);
}

int32_t zaGetExposure(HANDLE handle) {
    return ContextWord(handle, &_CAMERA::exposure);
}
int32_t zaGetMinExposure(HANDLE handle) {
    return ContextWord(handle, &_CAMERA::minExposure);
}
int32_t zaGetMaxExposure(HANDLE handle) {
    return ContextWord(handle, &_CAMERA::maxExposure);
}

// The fields every version carries end at the chunk select; a record that declares fewer
// bytes is refused before any of them is read.
constexpr uint16_t kSetModeBaseSize = offsetof(SETMODE, chunkSelect);
static_assert(kSetModeBaseSize == 48);

int32_t zaSetModeEx(HANDLE handle, SETMODE* request) {
    // The record is checked before the handle.
    if (request == nullptr || request->size < kSetModeBaseSize) return ZA_ERR_INVALID_ARGUMENT;
    return InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        const SETMODE& r = *request;
        ZAMODE descriptor{};
        if (CallSlot(family.GetModeDescriptor, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, r.mode, &descriptor) !=
                ZA_OK ||
            !WindowFits(descriptor, r.offsetX, r.offsetY, r.width, r.height))
            return ZA_ERR_INVALID_ARGUMENT;
        const int32_t result =
            family.SetModeEx ? family.SetModeEx(ctx.h, ctx.cam, request)
                             : CallSlot(family.SetMode, ZA_ERR_NOT_SUPPORTED, ctx.h, ctx.cam, r.exposure,
                                        r.mode, &descriptor, r.offsetX, r.offsetY, r.width, r.height);
        if (result == ZA_OK) ReEvaluateBadPixels(handle, ctx.cam);
        return result;
    });
}

int32_t zaGetModeEx(HANDLE handle, SETMODE* request) {
    return SlotCall(handle, kUncheckedLockingCall, request != nullptr, &FT::GetModeEx, request);
}

int32_t zaIsSetModeComplete(HANDLE handle) {
    return SlotCall(handle, kReadinessQuery, &FT::IsSetModeComplete);
}

int32_t zaIsReady(HANDLE handle) {
    return SlotCall(handle, kReadinessQuery, &FT::IsReady);
}

namespace {

int32_t CopyTiming(HANDLE handle, const uint32_t (_CAMERA::*words)[4], DWORD* a, DWORD* b, DWORD* c,
                   DWORD* d) {
    return InFrame(handle, kUncheckedLockingCall,
                   a != nullptr && b != nullptr && c != nullptr && d != nullptr,
                   [&](const CallContext& ctx) -> int32_t {
                       const uint32_t(&w)[4] = ctx.cam->*words;
                       *a = w[0];
                       *b = w[1];
                       *c = w[2];
                       *d = w[3];
                       return ZA_OK;
                   });
}

} // namespace

int32_t zaGetModeTiming(HANDLE handle, DWORD* a, DWORD* b, DWORD* c, DWORD* d) {
    return CopyTiming(handle, &_CAMERA::modeTiming, a, b, c, d);
}

int32_t zaGetModeTimingMaximum(HANDLE handle, DWORD* a, DWORD* b, DWORD* c, DWORD* d) {
    return CopyTiming(handle, &_CAMERA::modeTimingMax, a, b, c, d);
}

int32_t zaGetPixelClock(HANDLE handle) {
    return InFrame(handle, kUncheckedLockingCall, [&](const CallContext& ctx) -> int32_t {
        uint32_t word = ctx.cam->pixelClockMHz;
        return int32_t(ctx.cam->family == FAMILY_ZC ? word // its word already holds Hz
                                                    : word * 1000000u);
    });
}

int32_t zaSetFPS(HANDLE handle, float fps) {
    return InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        _CAMERA* cam = ctx.cam;
        if (!AcceptsFrameRate(cam->family)) return ZA_ERR_NOT_SUPPORTED;
        float lowest = 0, highest = 0;
        if (!FrameRateRange(*cam, &lowest, &highest) || !(fps >= lowest && fps <= highest))
            return ZA_ERR_INVALID_ARGUMENT;
        SharedRate(cam->requestedFps).store(fps);
        return ZA_OK;
    });
}

int32_t zaGetFPS(HANDLE handle, float* fps) {
    return InFrame(handle, kUncheckedLockingCall, fps != nullptr, [&](const CallContext& ctx) -> int32_t {
        float period = FramePeriod(ctx.cam->modeTiming);
        float rate = period > 0 ? 1.0f / period : 0.0f; // no rate before the family knows its period
        float lowest = 0, highest = 0;
        // The rate asked for, within what the camera takes now: a family keeps the rate and the
        // period each rounded to a float of its own, and a rate read is to be taken back.
        if (AcceptsFrameRate(ctx.cam->family) && FrameRateRange(*ctx.cam, &lowest, &highest))
            rate = std::clamp(SharedRate(ctx.cam->requestedFps).load(), lowest, highest);
        *fps = rate;
        return ZA_OK;
    });
}
