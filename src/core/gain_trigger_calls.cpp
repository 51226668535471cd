// Gain, trigger, digital I/O, LED, look-up table, flash-mode and camera-reset calls. The gain
// calls convert between the gain code and decibels on the family's gain scale; the trigger
// calls keep the trigger in the context, where the next mode set reads it.
#include <algorithm>
#include <cstdint>

#include "core/call_frame.h"
#include "core/mode_change.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/trace.h"
#include "w5api/za.h"

static_assert(sizeof(LUT) == 4108 && offsetof(LUT, first) == 4100 && offsetof(LUT, useDefault) == 4104);
static_assert(sizeof(ZATRIGGER) == 12 && offsetof(ZATRIGGER, inverted) == 8);

namespace {

constexpr uint32_t kTriggerSources = 4;
constexpr uint32_t kTriggerSourceBits = 0x0F;
constexpr uint32_t kTriggerEdgeBit = 4;
constexpr uint32_t kRefusedTrigger = 2; // the plain value 2 is no trigger mode
constexpr float kMaxGainCode = 65535.0f;
using FT = FamilyFunctionTable;

// The family's gain scale: steps of the code from min to max dB, the code of 0 dB.
struct GainScale {
    float minDb = 0, maxDb = 0;
    uint32_t steps = 1, offset = 0;
};

bool ScaleOf(const CallContext& ctx, const FamilyFunctionTable& family, GainScale& s) {
    if (family.afeGainInfo == nullptr ||
        family.afeGainInfo(ctx.h, ctx.cam, &s.minDb, &s.maxDb, &s.steps, &s.offset))
        return false;
    s.steps = std::max(s.steps, 1u);
    return true;
}

float CodeToDb(const GainScale& s, uint32_t code) {
    return s.minDb + (s.maxDb - s.minDb) / float(s.steps) * float(code);
}

// An empty scale and codes outside 16 bits cannot come out of a decibel value.
uint32_t DbToCode(const GainScale& s, float db) {
    const float span = s.maxDb - s.minDb;
    float code = float(s.offset) + (span > 0 ? float(s.steps) * db / span : 0.0f);
    if (!(code > 0)) return 0;
    return uint32_t(std::min(code, kMaxGainCode));
}

// Stores the gain in dB and, on a family with a gain scale, the matching code.
void StoreGainDb(const CallContext& ctx, const FamilyFunctionTable& family, float db) {
    ctx.cam->sensor.userGainDb = db;
    GainScale s;
    if (ScaleOf(ctx, family, s)) ctx.cam->calls.gainCode = DbToCode(s, db);
}

bool IsTriggerMode(uint32_t mode) {
    return (mode & kTriggerSourceBits) <= kTriggerSources && mode != kRefusedTrigger;
}

// The camera status thread reads the trigger while it loads a timing-generator program.
void StoreTrigger(_CAMERA* cam, uint32_t mode, uint32_t inverted) {
    Shared(cam->sensor.triggerMode).store(mode & kTriggerSourceBits);
    cam->calls.triggerEdge = (mode >> kTriggerEdgeBit) & 1;
    Shared(cam->sensor.triggerInverted).store(inverted);
}

} // namespace

int32_t zaSetGain(HANDLE handle, uint16_t code) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        ctx.cam->calls.gainCode = code;
        const int32_t result = CallSlot(family.afeSetGain, ZA_OK, ctx.h, ctx.cam, uint32_t(code));
        GainScale s;
        if (ScaleOf(ctx, family, s)) StoreGainDb(ctx, family, CodeToDb(s, code));
        return result;
    });
}

int32_t zaGetGain(HANDLE handle, uint16_t* code) {
    return InFrame(handle, kUncheckedCall, code != nullptr, [&](const CallContext& c) {
        *code = uint16_t(c.cam->calls.gainCode);
        return int32_t(ZA_OK);
    });
}

int32_t zaGetGainInfo(HANDLE handle, float* minDb, float* maxDb, DWORD* steps, DWORD* offsetStep) {
    return SlotCall(handle, kUncheckedCall, minDb && maxDb && steps && offsetStep, &FT::afeGainInfo, minDb,
                    maxDb, steps, offsetStep);
}

int32_t zaSetGainVal(HANDLE handle, float db) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& c) {
        StoreGainDb(c, c.Family(), db);
        return int32_t(ZA_OK);
    });
}

int32_t zaSetGainAsync(HANDLE handle, float db) {
    const int32_t result = InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        const FamilyFunctionTable& family = ctx.Family();
        StoreGainDb(ctx, family, db);
        return family.SetGain ? family.SetGain(ctx.h, ctx.cam, db)
                              : ResendMode(ctx, family, StoredModeRequest(ctx.cam));
    });
    // As the single-value setters: a set that failed has nothing to wait for.
    return result != ZA_OK ? result : WaitForModeChange(handle);
}

int32_t zaGetGainVal(HANDLE handle, float* db) {
    if (db == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return InFrame(handle, kCheckedCall, [&](const CallContext& c) {
        *db = float(c.cam->sensor.userGainDb);
        return int32_t(ZA_OK);
    });
}

int32_t zaSetTrigger(HANDLE handle, DWORD mode, DWORD inverted) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& c) {
        if (!IsTriggerMode(mode)) return int32_t(ZA_ERR_INVALID_ARGUMENT);
        StoreTrigger(c.cam, mode, inverted);
        return int32_t(ZA_OK);
    });
}

int32_t zaSetTriggerEx(HANDLE handle, ZATRIGGER* trigger) {
    if (trigger == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    ModeRequest r;
    uint32_t mode;
    bool resend = false;
    const int32_t result = InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        if (!IsTriggerMode(trigger->mode)) return ZA_ERR_INVALID_ARGUMENT;
        W5_TRACE(1, "zaSetTriggerEx : dwMode=%d bNeg=%d\n", int(trigger->mode), int(trigger->inverted));
        StoreTrigger(ctx.cam, trigger->mode, trigger->inverted != 0 ? 1 : 0);
        // The interline CCD family programs its trigger with the next mode of its own.
        if (ctx.cam->family == FAMILY_ZA || trigger->applyNow == 0) return ZA_OK;
        r = StoredModeRequest(ctx.cam);
        mode = ctx.cam->currentMode;
        resend = true;
        return ZA_OK;
    });
    if (result != ZA_OK || !resend) return result;
    // The mode set's own result: a trigger that did not reach the camera is no success.
    return zaSetMode(handle, r.exposure, mode, r.x, r.y, r.width, r.height);
}

int32_t zaGetTrigger(HANDLE handle, DWORD* source, DWORD* inverted) {
    return InFrame(handle, kUncheckedCall, source && inverted, [&](const CallContext& c) {
        *source = c.cam->sensor.triggerMode;
        *inverted = c.cam->sensor.triggerInverted;
        return int32_t(ZA_OK);
    });
}

int32_t zaSetSWTriggerValue(HANDLE handle, int32_t value) {
    return SlotCall(handle, kUncheckedCall, &FT::SetSWTriggerValue, value);
}

int32_t zaPingTrigger(HANDLE handle) {
    return SlotCall(handle, kCheckedCall, &FT::PingTrigger);
}

int32_t zaSetGPIO(HANDLE handle, DWORD pin, GPIO code) {
    return SlotCall(handle, kCheckedCall, &FT::SetGPIO, pin, code);
}

int32_t zaGetGPIO(HANDLE handle, DWORD pin, DWORD* codeWord, DWORD* level) {
    // A caller may leave out the part it does not need; the family's getter fills both.
    if (codeWord == nullptr && level == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    DWORD unusedCode = 0, unusedLevel = 0;
    return SlotCall(handle, kUncheckedCall, &FT::GetGPIO, pin, codeWord ? codeWord : &unusedCode,
                    level ? level : &unusedLevel);
}

int32_t zaSetLED(HANDLE handle, DWORD led, LED code) {
    return SlotCall(handle, kUncheckedCall, &FT::SetLED, led & 0xFF, code);
}

int32_t zaSetFlashMode(HANDLE handle, DWORD mode) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& c) {
        c.cam->calls.flashMode = mode;
        return int32_t(ZA_OK);
    });
}

int32_t zaGetFlashMode(HANDLE handle, DWORD* mode) {
    return InFrame(handle, kUncheckedCall, mode != nullptr, [&](const CallContext& c) {
        *mode = c.cam->calls.flashMode;
        return int32_t(ZA_OK);
    });
}

int32_t zaSetLUT(HANDLE handle, LUT* table) {
    if (table == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return SlotCall(handle, kCheckedCall, &FT::SetLUT, table);
}

int32_t zaResetCamera(HANDLE handle) {
    return SlotCall(handle, kLockingCall, &FT::ResetCamera);
}
