// Exposure, gain, mode and geometry parameters: what the sensor delivers.
#include <algorithm>
#include <cstring>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/qv_device_setup.h"
#include "platform/trace.h"
#include "qv/param_access.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "qv/sensor_class.h"
#include "qv/window_steps.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr float kGainStep = 0.1f, kFrameRateStep = 0.1f;

// --- exposure and gain ---

int32_t GetExposure(const ParamRead& r) {
    return AnswerInt(r, ReadSettings(*r.setup).exposure, zaGetMinExposure(r.handle), zaGetMaxExposure(r.handle), 1);
}

// ":direct_update" asks the sensor layer to apply the value without a new mode.
int32_t DirectUpdate(const ParamWrite& w) {
    if (std::strcmp(w.modifier, ":direct_update") != 0) return QV_OK;
    return zaSetExtention(w.handle, ZA_EXT_DIRECT_UPDATE, 1) == 0 ? QV_OK : QV_NOT_SUPPORTED_PARAM_INFO;
}

int32_t SetExposure(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (!InRange(v, zaGetMinExposure(w.handle), zaGetMaxExposure(w.handle))) {
        QV_TRACE(4, w.handle, "qvSetParam exposure out of range\n");
        return QV_INVALID_ARG;
    }
    if (int32_t status = DirectUpdate(w)) return status;
    if (w.setup->trigger_source == 0) zaResetHardware(w.handle);
    if (int32_t status = zaSetExposure(w.handle, DWORD(v))) {
        QV_TRACE(4, w.handle, "qvSetParam zaSetExposure error %d\n", status);
        return status;
    }
    const int32_t applied = zaGetExposure(w.handle); // the value the camera set
    ChangeSettings(*w.setup, [&](QvSettings& c) { c.exposure = applied; });
    return QV_OK;
}

// The gain range of the mode in force; the automatic gain's limit stays inside it.
int32_t ReadGainRange(HANDLE handle, QV_DEVICE_SETUP* s) {
    float min = 0.0f, max = 0.0f;
    DWORD steps = 0, offset = 0;
    if (int32_t status = zaGetGainInfo(handle, &min, &max, &steps, &offset)) return status;
    s->gain_max = max;
    s->gain_min = min;
    s->ag_max_limit = std::min(max, s->ag_max_limit);
    return QV_OK;
}

int32_t GetGain(const ParamRead& r) {
    const int modifier = ReadModifier(r.modifier);
    if (modifier == 1 || modifier == 2)
        if (int32_t status = ReadGainRange(r.handle, r.setup)) return status;
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerFloat(r, ReadSettings(*s).gain, s->gain_min, s->gain_max, kGainStep);
}

int32_t SetGain(const ParamWrite& w) {
    float v;
    if (int32_t status = ReadFloat(w, &v)) return status;
    ReadGainRange(w.handle, w.setup);
    if (!InRange(v, w.setup->gain_min, w.setup->gain_max)) return QV_INVALID_ARG;
    if (int32_t status = DirectUpdate(w)) return status;
    const bool freeRun = w.setup->trigger_source == 0;
    if (freeRun) zaResetHardware(w.handle);
    if (int32_t status = zaSetGainAsync(w.handle, v)) return status;
    // The interline CCD cameras' reset stops their timing generator until a mode loads it again,
    // and their gain needs no mode: without the mode in force applied again the images stop.
    if (freeRun && w.setup->family == FAMILY_ZA)
        if (int32_t status = ModeReapply(w.handle, w.setup)) return status;
    ChangeSettings(*w.setup, [&](QvSettings& c) { c.gain = v; });
    return QV_OK;
}

int32_t GetTaps(const ParamRead& r) { return AnswerInt(r, r.setup->taps, 1, r.setup->taps_max, 1); }

// Taps and the pixel clock table serve the USB 3.0 CCD family only, which no camera of this
// system reaches (their writes are SetNotSupported); the sensor's bit depth is read-only but
// answers 106 to a write.

int32_t GetPixelClock(const ParamRead& r) {
    const int32_t hz = zaGetPixelClock(r.handle);
    return AnswerInt(r, hz, hz, hz, 1);
}

int32_t GetPixelClockIndex(const ParamRead& r) {
    return AnswerInt(r, r.setup->pixel_clock_index, 0, r.setup->pixel_clock_index_max, 1);
}

int32_t SetPixelClockIndex(const ParamWrite& w) {
    return SetIntIn(w, 0, w.setup->pixel_clock_index_max, w.setup->pixel_clock_index);
}

int32_t GetSensorBits(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerInt(r, s->sensor_bits, s->sensor_bits_min, s->sensor_bits_max, 2);
}

int32_t GetIsColor(const ParamRead& r) { return AnswerInt(r, r.setup->is_color, 0, 1, 1); }

int32_t GetCfa(const ParamRead& r) {
    ZAMODEX mode{};
    zaGetCurrentModeDescriptorEx(r.handle, &mode);
    return AnswerInt(r, mode.zaMosaic, 0, 6, 1);
}

// --- frame rate ---

float Reciprocal(DWORD floatBits) {
    float seconds;
    std::memcpy(&seconds, &floatBits, sizeof seconds);
    return seconds > 0.0f ? 1.0f / seconds : 0.0f;
}

int32_t GetFrameRate(const ParamRead& r) {
    DWORD a = 0, b = 0, c = 0, period = 0, longest = 0;
    zaGetModeTiming(r.handle, &a, &b, &c, &period);
    zaGetModeTimingMaximum(r.handle, &a, &b, &c, &longest);
    float fps = Reciprocal(period);
    float reported = 0.0f;
    if (zaGetFPS(r.handle, &reported) == 0) fps = reported;
    return AnswerFloat(r, fps, Reciprocal(longest), Reciprocal(period), kFrameRateStep);
}

int32_t SetFrameRate(const ParamWrite& w) {
    float v;
    if (int32_t status = ReadFloat(w, &v)) return status;
    if (int32_t status = zaSetFPS(w.handle, v)) return status;
    return ModeReapply(w.handle, w.setup);
}

// --- region of interest ---

// After a region setter: the region the camera applied (it may round what it was given), and
// the exposure it set for it (a window's row time may change what the shutter gives).
void StoreAppliedRegion(HANDLE handle, QV_DEVICE_SETUP* s) {
    const int32_t exposure = zaGetExposure(handle);
    ChangeSettings(*s, [&](QvSettings& c) {
        c.exposure = exposure;
        // Without a context the region stays as it was.
        (void)InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) -> int32_t {
            c.offset_x = int32_t(ctx.cam->roiX);
            c.offset_y = int32_t(ctx.cam->roiY);
            c.width = int32_t(ctx.cam->roiWidth);
            c.height = int32_t(ctx.cam->roiHeight);
            return ZA_OK;
        });
    });
}

// One word of the region: the new value while the camera applies it, the old one again when
// the camera refuses it.
template <typename Apply>
int32_t SetRegionWord(const ParamWrite& w, int32_t QvSettings::*word, int32_t v, Apply apply) {
    const int32_t previous = ReadSettings(*w.setup).*word;
    ChangeSettings(*w.setup, [&](QvSettings& c) { c.*word = v; });
    const int32_t status = apply(w.handle, DWORD(v));
    if (status != 0) ChangeSettings(*w.setup, [&](QvSettings& c) { c.*word = previous; });
    if (status == 0) StoreAppliedRegion(w.handle, w.setup);
    return status;
}

int32_t SensorWidth(const QV_DEVICE_SETUP* s) { return s->mode_descriptor.dwCx; }
int32_t SensorHeight(const QV_DEVICE_SETUP* s) { return s->mode_descriptor.dwCy; }

WindowSteps StepsOf(const QV_DEVICE_SETUP* s) { return WindowStepsOf(s->family, SensorClassOf(s)); }

// A CMV sensor without the horizontal-region capability reads whole rows only.
bool FixedRows(HANDLE handle, const QV_DEVICE_SETUP* s) {
    return s->family == FAMILY_ZG && SensorClassOf(s) == SensorClass::Cmv && !Capable(handle, ZA_EXT_CAPABILITY_2);
}

int32_t OffsetXStep(HANDLE handle, const QV_DEVICE_SETUP* s) { return FixedRows(handle, s) ? 0 : StepsOf(s).offsetX; }

int32_t GetOffsetX(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    const QvSettings now = ReadSettings(*s);
    return AnswerInt(r, now.offset_x, 0, SensorWidth(s) - now.width, OffsetXStep(r.handle, s));
}

int32_t SetOffsetX(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    const QV_DEVICE_SETUP* s = w.setup;
    const QvSettings now = ReadSettings(*s);
    if (!InRange(v, 0, SensorWidth(s) - now.width) || v % StepsOf(s).offsetX != 0) return QV_WRONG_PARAM_VALUE;
    if (FixedRows(w.handle, s) && v != 0) return QV_WRONG_PARAM_VALUE;
    return SetRegionWord(w, &QvSettings::offset_x, v, zaSetOffsetX);
}

int32_t GetOffsetY(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    const QvSettings now = ReadSettings(*s);
    return AnswerInt(r, now.offset_y, 0, SensorHeight(s) - now.height, StepsOf(s).offsetY);
}

int32_t SetOffsetY(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    const QV_DEVICE_SETUP* s = w.setup;
    if (!InRange(v, 0, SensorHeight(s) - ReadSettings(*s).height) || v % StepsOf(s).offsetY != 0)
        return QV_WRONG_PARAM_VALUE;
    return SetRegionWord(w, &QvSettings::offset_y, v, zaSetOffsetY);
}

int32_t GetWidth(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    // The USB 3.0 CCD family answers a step of 2, though its setter takes multiples of 4 only.
    const int32_t inc = s->family == FAMILY_ZC ? 2 : StepsOf(s).width;
    int32_t min = StepsOf(s).width;
    if (FamilyIn(s->family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZC})) min = 32;
    else if (FixedRows(r.handle, s)) min = SensorWidth(s);
    const QvSettings now = ReadSettings(*s);
    return AnswerInt(r, now.width, min, SensorWidth(s) - now.offset_x, inc);
}

int32_t SetWidth(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    QV_DEVICE_SETUP* s = w.setup;
    if (!InRange(v, 0, SensorWidth(s) - ReadSettings(*s).offset_x)) return QV_WRONG_PARAM_VALUE;
    if ((FixedRows(w.handle, s) && v != SensorWidth(s)) || v % StepsOf(s).width != 0) return QV_WRONG_PARAM_VALUE;
    const int32_t status = SetRegionWord(w, &QvSettings::width, v, zaSetWidth);
    if (status == 0) s->aeag_roi_width = std::min(ReadSettings(*s).width, s->aeag_roi_width);
    return status;
}

int32_t GetHeight(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    const int32_t min = FamilyIn(s->family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZC}) ? 32 : 2;
    const QvSettings now = ReadSettings(*s);
    return AnswerInt(r, now.height, min, SensorHeight(s) - now.offset_y, StepsOf(s).height);
}

int32_t SetHeight(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    QV_DEVICE_SETUP* s = w.setup;
    if (!InRange(v, 0, SensorHeight(s) - ReadSettings(*s).offset_y) || v % StepsOf(s).height != 0)
        return QV_WRONG_PARAM_VALUE;
    const int32_t status = SetRegionWord(w, &QvSettings::height, v, zaSetHeight);
    if (status == 0) s->aeag_roi_height = std::min(ReadSettings(*s).height, s->aeag_roi_height);
    return status;
}

constexpr ParamRow kRows[] = {
    // Exposure and gain test their range themselves: 11, with a trace line for the exposure.
    {"exposure", PRM_TYPE_INT, GetExposure, SetExposure, 0},
    {"gain", PRM_TYPE_FLOAT, GetGain, SetGain, 0},
    // No camera of this system takes these: every value answers 106.
    {"sensor_taps", PRM_TYPE_INT, GetTaps, SetNotSupported, 0},
    {"sensor_pixel_clock_freq_hz", PRM_TYPE_INT, GetPixelClock, SetNotSupported, 0},
    {"sensor_pixel_clock_freq_index", PRM_TYPE_INT, GetPixelClockIndex, SetPixelClockIndex},
    {"sensor_bit_depth", PRM_TYPE_INT, GetSensorBits, SetNotSupported, 0},
    {"iscolor", PRM_TYPE_INT, GetIsColor, nullptr},
    {"cfa", PRM_TYPE_INT, GetCfa, nullptr},
    // The camera decides which rates it takes: 11 beyond its range, 12 where it takes none.
    {"framerate", PRM_TYPE_FLOAT, GetFrameRate, SetFrameRate, 0},
    {"offsetX", PRM_TYPE_INT, GetOffsetX, SetOffsetX},
    {"offsetY", PRM_TYPE_INT, GetOffsetY, SetOffsetY},
    {"width", PRM_TYPE_INT, GetWidth, SetWidth},
    {"height", PRM_TYPE_INT, GetHeight, SetHeight},
};

} // namespace

const std::span<const ParamRow> kExposureGeometryParams{kRows};
