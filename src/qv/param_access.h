// The parameter access layer's helpers for the parameter families: the device lock held by a
// write, the mode re-apply, the acquisition test and keep-and-restore of a field.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "qv/param_table.h"
#include "qv/param_values.h"
#include "qv/qv_state.h"
#include "w5api/qv.h"

// Whether the first open of a camera measures the bus; process-wide, written by the
// "auto_bandwidth_calculation" parameter.
extern std::atomic<uint32_t> auto_bandwidth_calculation;
// The highest trace level "debug_level" takes; every level above 4 silences the trace.
inline constexpr int32_t kMaxTraceLevel = 100;

// zaSetMode with the current exposure, mode and region, the completion poll, and the exposure
// the camera applied read back.
int32_t ModeReapply(HANDLE handle, QV_DEVICE_SETUP* setup);
// Polls zaIsSetModeComplete every millisecond, at most 1000 times; running out is no error.
// 0, or at once 3 or 56 when the change cannot reach the camera (ModeLoaderStatus).
[[nodiscard]] int32_t WaitSetModeComplete(HANDLE handle);
// A setting the open applies of its own accord: the user did not ask for it, so a camera that
// refuses it is no error to show; the refusal is traced at the verbose level only.
void ApplyOpenDefault(HANDLE handle, const char* name, int32_t value);
// 1 while the camera's acquisition runs, 0 when not, 20 without camera context.
int32_t isAcquisitionIsUp(HANDLE handle);

// The output depth the first open gives the camera's family.
int32_t OutputBitsAtOpen(const QV_DEVICE_SETUP* s);
// The least acquisition buffer the USB cameras' range offers: three frames of the mode in
// force, and no fewer of the family's transfers than it needs.
int32_t LeastAcquisitionBuffer(const QV_DEVICE_SETUP* s);

// Stores the new value before `apply` and puts the old one back when it fails.
template <typename T, typename Apply>
int32_t KeepAndRestore(T& field, T value, Apply apply) {
    const T previous = field;
    field = value;
    const int32_t status = apply();
    if (status != 0) field = previous;
    return status;
}

// Whether the family is one of the list.
inline bool FamilyIn(int32_t family, std::initializer_list<int32_t> families) {
    for (int32_t f : families)
        if (family == f) return true;
    return false;
}
// A monochrome camera delivering 8-bit mono, or any camera delivering 8-bit raw data.
inline bool Mono8(const QV_DEVICE_SETUP* s) {
    return (!s->is_color && s->image_format == QV_MONO8) || s->image_format == QV_RAW8;
}
// The interline CCD, cooled CCD, USB 2.0 and USB 3.0 cameras have no look-up table here.
inline bool NoLookUpTable(int32_t family) { return FamilyIn(family, {FAMILY_ZA, FAMILY_ZF, FAMILY_ZE, FAMILY_ZG}); }
inline bool Capable(HANDLE handle, ZA_EXTENSION id) { return IsCameraCapable(handle, id) != 0; }

// The write's value as the parameter's type.
inline int32_t ReadInt(const ParamWrite& w, int32_t* out) { return ParseParamInt(w.value, w.size, w.type, out); }
// The value as an integer in [lo, hi]; 101 outside.
inline int32_t ReadIntIn(const ParamWrite& w, int32_t lo, int32_t hi, int32_t* out) {
    if (int32_t status = ReadInt(w, out)) return status;
    return InRange(*out, lo, hi) ? QV_OK : QV_WRONG_PARAM_VALUE;
}
// The same, stored in the field.
inline int32_t SetIntIn(const ParamWrite& w, int32_t lo, int32_t hi, int32_t& field) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, lo, hi, &v)) return status;
    field = v;
    return QV_OK;
}
inline int32_t ReadFloat(const ParamWrite& w, float* out) { return ParseParamFloat(w.value, w.size, w.type, out); }

// The read's answers through the caller's cells.
inline int32_t AnswerInt(const ParamRead& r, int32_t current, int32_t min, int32_t max, int32_t inc) {
    return GetInfoInt(r.modifier, r.value, r.size, r.type, current, min, max, inc);
}
inline int32_t AnswerFloat(const ParamRead& r, float current, float min, float max, float inc) {
    return GetInfoFloat(r.modifier, r.value, r.size, r.type, current, min, max, inc);
}
int32_t AnswerText(const ParamRead& r, const char* text);
