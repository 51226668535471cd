// Mode parameters: the downsampling, sensor mode, image format, bit depth and packing
// choose the hardware mode through qvSetMode; the look-up table's switch runs the mode set-up.
#include <algorithm>
#include <iterator>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/qv_device_setup.h"
#include "qv/param_access.h"
#include "qv/qv_modes.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr int32_t kLastFormat = QV_RAW16;
// The deepest output the setter takes (8, 10 or 12 bits), whatever the sensor delivers.
constexpr int32_t kMostOutputBits = 12;

// qvSetMode takes the device lock where it needs it: the setters below release theirs first.
int32_t ApplyFactor(const ParamWrite& w) {
    w.lock->release();
    return qvSetMode(w.handle, DWORD(w.setup->downsampling));
}

// The type's maximum factor, and the factor kept within it.
void ChooseType(QV_DEVICE_SETUP* s, int32_t type, int32_t factor) {
    s->downsampling_type = type;
    s->downsampling_max = type == 1 ? s->skipping_max : s->binning_max;
    s->downsampling = std::min(s->downsampling_max, factor);
}

int32_t GetSensorMode(const ParamRead& r) {
    return AnswerInt(r, r.setup->sensor_mode, 0, r.setup->sensor_mode_count - 1, 1);
}

int32_t SetSensorMode(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    QV_DEVICE_SETUP* s = w.setup;
    const int32_t count = std::min<int32_t>(s->sensor_mode_count, std::size(s->sensor_modes));
    if (!InRange(v, 0, count - 1)) return QV_WRONG_PARAM_VALUE;
    if (v == s->sensor_mode) return QV_OK;
    const auto& entry = s->sensor_modes[v];
    s->taps = entry.taps;
    s->sensor_mode = v;
    ChooseType(s, entry.downsampling_type, entry.downsampling);
    return ApplyFactor(w);
}

int32_t GetShutterType(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    if (s->family == FAMILY_ZE)
        return s->trigger_source != 0 ? AnswerInt(r, s->shutter_type, 1, 2, 1) : AnswerInt(r, 1, 1, 1, 1);
    if (s->family == FAMILY_ZG) return AnswerInt(r, 0, 0, 0, 1);
    return QV_NOT_SUPPORTED_PARAM_INFO;
}

int32_t SetShutterType(const ParamWrite& w) {
    QV_DEVICE_SETUP* s = w.setup;
    if (s->family != FAMILY_ZE) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (s->trigger_source == 0 || v < 1) return QV_WRONG_PARAM_VALUE;
    // The sensor driver reads the shutter type from the camera context when it programs a mode.
    const int32_t stored = InFrame(w.handle, kUncheckedLockingCall, [&](const CallContext& ctx) -> int32_t {
        ctx.cam->usb20.shutterType = uint32_t(v);
        return ZA_OK;
    });
    if (stored != ZA_OK) return QV_ERRORCAMCONTEXT;
    const QvSettings now = ReadSettings(*s);
    if (int32_t status = zaSetMode(w.handle, DWORD(now.exposure), DWORD(now.mode), DWORD(now.offset_x),
                                   DWORD(now.offset_y), DWORD(now.width), DWORD(now.height)))
        return status;
    if (int32_t status = WaitSetModeComplete(w.handle)) return status;
    s->shutter_type = v;
    return ApplyFactor(w);
}

int32_t GetDownsampling(const ParamRead& r) {
    return AnswerInt(r, r.setup->downsampling, 1, r.setup->downsampling_max, 1);
}

int32_t SetDownsampling(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 1, w.setup->downsampling_max, &v)) return status;
    if (v == w.setup->downsampling) return QV_OK;
    w.setup->downsampling = v;
    return ApplyFactor(w);
}

int32_t GetDownsamplingType(const ParamRead& r) {
    return AnswerInt(r, r.setup->downsampling_type, 0, r.setup->skipping_max == 1 ? 0 : 1, 1);
}

int32_t SetDownsamplingType(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (v == 1 && w.setup->skipping_max == 1) return QV_NOT_SUPPORTED_PARAM;
    if (!InRange(v, 0, 1)) return QV_WRONG_PARAM_VALUE;
    ChooseType(w.setup, v, w.setup->downsampling);
    return ApplyFactor(w);
}

int32_t GetImageFormat(const ParamRead& r) { return AnswerInt(r, r.setup->image_format, 0, kLastFormat, 1); }

int32_t SetImageFormat(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, kLastFormat, &v)) return status;
    QV_DEVICE_SETUP* s = w.setup;
    // The interline cameras' bitmap stage makes BGRA only, so they give no packed or planar
    // BGR: refused and not kept, or every image after it would fail.
    if (s->family == FAMILY_ZA && (v == QV_RGB24 || v == QV_RGB_PLANAR)) return QV_NOT_SUPPORTED_PARAM;
    if (v != s->image_format) s->format_changed = 1; // the next mode resets the region
    const bool wasMono8 = Mono8(s);
    s->image_format = v;
    if (FamilyIn(s->family, {FAMILY_ZD, FAMILY_ZG, FAMILY_ZC})) {
        if (Mono8(s)) {
            s->output_bits = 8;
            zaSetExtention(w.handle, ZA_EXT_DATA_BITS, 8);
            zaEnableDataPacking(w.handle, 0);
            s->bit_packing = 0;
        } else if (wasMono8 && s->output_bits == 8) {
            // Leaving 8-bit output widens it again: the depth the 8-bit format narrowed it from
            // is the open's, not 8 until "output_bit_depth" is written.
            s->output_bits = OutputBitsAtOpen(s);
            zaSetExtention(w.handle, ZA_EXT_DATA_BITS, DWORD(s->output_bits));
        }
    } else if (!FamilyIn(s->family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZE})) {
        return QV_NOT_SUPPORTED_PARAM;
    }
    return ApplyFactor(w);
}

int32_t GetOutputBits(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    if (FamilyIn(s->family, {FAMILY_ZD, FAMILY_ZG, FAMILY_ZC}) && Mono8(s)) return AnswerInt(r, 8, 8, 8, 2);
    if (FamilyIn(s->family, {FAMILY_ZF, FAMILY_ZE, FAMILY_ZD, FAMILY_ZG, FAMILY_ZC}))
        return AnswerInt(r, s->output_bits, s->output_bits_min, std::min<int32_t>(s->output_bits_max, kMostOutputBits),
                         2);
    return QV_NOT_SUPPORTED_PARAM;
}

// The data bits through their extension and the mode that delivers them; the first failure.
int32_t ApplyOutputBits(const ParamWrite& w, int32_t bits) {
    if (int32_t status = zaSetExtention(w.handle, ZA_EXT_DATA_BITS, DWORD(bits))) return status;
    if (int32_t status = qvSetMode(w.handle, DWORD(w.setup->downsampling))) return status;
    w.setup->output_bits = bits;
    return QV_OK;
}

int32_t SetOutputBits(const ParamWrite& w) {
    QV_DEVICE_SETUP* s = w.setup;
    if (!FamilyIn(s->family, {FAMILY_ZF, FAMILY_ZE, FAMILY_ZD, FAMILY_ZG, FAMILY_ZC}))
        return QV_NOT_SUPPORTED_PARAM;
    if (s->family == FAMILY_ZG && (!Capable(w.handle, ZA_EXT_CAPABILITY_3) || s->output_bits != 10)) {
        zaEnableDataPacking(w.handle, 0);
        s->bit_packing = 0;
    }
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (FamilyIn(s->family, {FAMILY_ZF, FAMILY_ZC})) return QV_WRONG_PARAM_VALUE;
    if (v != 8 && v != 10 && v != kMostOutputBits) return QV_WRONG_PARAM_VALUE;
    if (s->family != FAMILY_ZE && Mono8(s) && v != 8) return QV_WRONG_PARAM_VALUE;
    return ApplyOutputBits(w, v);
}

int32_t GetBitPacking(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    if (FamilyIn(s->family, {FAMILY_ZF, FAMILY_ZE})) return AnswerInt(r, 1, 1, 1, 0);
    if (s->family == FAMILY_ZG && !Capable(r.handle, ZA_EXT_CAPABILITY_3)) return AnswerInt(r, 0, 0, 0, 1);
    return AnswerInt(r, s->bit_packing, 0, 1, 1);
}

int32_t SetBitPacking(const ParamWrite& w) {
    QV_DEVICE_SETUP* s = w.setup;
    if (Mono8(s)) return QV_WRONG_PARAM_VALUE;
    if (!FamilyIn(s->family, {FAMILY_ZG, FAMILY_ZC})) return QV_NOT_SUPPORTED_PARAM;
    if (!Capable(w.handle, ZA_EXT_CAPABILITY_3)) return QV_NOT_SUPPORTED;
    if (s->output_bits != 10) return QV_WRONG_PARAM_VALUE;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    if (int32_t status = zaEnableDataPacking(w.handle, DWORD(v))) return status;
    if (int32_t status = qvSetMode(w.handle, DWORD(s->downsampling))) return status;
    s->bit_packing = v;
    return QV_OK;
}


int32_t GetLutEnable(const ParamRead& r) {
    if (NoLookUpTable(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    return AnswerInt(r, r.setup->lut_enable, 0, 1, 1);
}

int32_t SetLutEnable(const ParamWrite& w) {
    if (NoLookUpTable(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    if (v < 0) return QV_WRONG_PARAM_VALUE;
    return KeepAndRestore(w.setup->lut_enable, v != 0 ? 1 : 0, [&] {
        SetParams(w.handle, w.setup); // pushes the table state to the camera
        return ModeReapply(w.handle, w.setup);
    });
}

constexpr ParamRow kRows[] = {
    {"LUTEnable", PRM_TYPE_INT, GetLutEnable, SetLutEnable},
    {"sensor_mode", PRM_TYPE_INT, GetSensorMode, SetSensorMode},
    // Read on the USB 3.0 cameras too, but written on the USB 2.0 cameras only (else 106).
    {"shutter_type", PRM_TYPE_INT, GetShutterType, SetShutterType, 0},
    {"downsampling", PRM_TYPE_INT, GetDownsampling, SetDownsampling},
    // Skipping on a camera without skipping modes answers 106, not 101.
    {"downsampling_type", PRM_TYPE_INT, GetDownsamplingType, SetDownsamplingType, 0},
    {"imgdataformat", PRM_TYPE_INT, GetImageFormat, SetImageFormat},
    {"output_bit_depth", PRM_TYPE_INT, GetOutputBits, SetOutputBits},
    // Fixed on the IEEE 1394 and USB 2.0 cameras, which answer 106 to any value.
    {"output_bit_packing", PRM_TYPE_INT, GetBitPacking, SetBitPacking, 0},
};

} // namespace

const std::span<const ParamRow> kModeParams{kRows};
