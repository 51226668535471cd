// The entry points of the named parameters: qvSetParam, qvGetParam and their typed forms.
#include "qv/param_access.h"

#include <cstring>

#include "core/call_frame.h"
#include "core/mode_change.h"
#include "device/camera_context.h"
#include "device/qv_device_setup.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "w5api/qv.h"
#include "w5api/za.h"

// One switch for the whole process, on at the start. It is atomic because SetProcessWide stores it
// without holding a device lock; that function stores only 0 or 1.
std::atomic<uint32_t> auto_bandwidth_calculation{1};

namespace {

constexpr uint32_t kNumberSize = 4;

// "debug_level" and "auto_bandwidth_calculation" written as whole texts: no camera, no lock.
int32_t SetProcessWide(const char* name, const void* value, uint32_t size, QV_PRM_TYPE type, bool* handled) {
    const bool debugLevel = std::strcmp(name, "debug_level") == 0;
    *handled = debugLevel || std::strcmp(name, "auto_bandwidth_calculation") == 0;
    // handled, not the status, tells the caller whether the name was one of these two: a bad value
    // for debug_level returns an error with handled true.
    if (!*handled) return QV_OK;
    int32_t v;
    if (int32_t status = ParseParamInt(value, size, type, &v)) return status;
    if (debugLevel) {
        // Checked before the narrowing cast, which would turn 256 into 0 and so switch on the most
        // verbose level.
        if (!InRange(v, 0, kMaxTraceLevel)) return QV_WRONG_PARAM_VALUE;
        SetTraceLevel(static_cast<uint8_t>(v));
    } else {
        if (!InRange(v, 0, 1)) return QV_WRONG_PARAM_VALUE;
        auto_bandwidth_calculation.store(static_cast<uint32_t>(v));
    }
    return QV_OK;
}

bool IsNumberType(QV_PRM_TYPE type) { return type == PRM_TYPE_INT || type == PRM_TYPE_FLOAT; }

// The end of the range the parameter reports (":min" or ":max"), as a float; false when it
// reports none here.
bool RangeEnd(const ParamRow& row, const ParamWrite& w, const char* modifier, double* end) {
    uint32_t size = kNumberSize;
    QV_PRM_TYPE type = row.natural;
    int32_t i = 0;
    float f = 0;
    // The getter writes into a cell of the parameter's own number type; both int32_t and float
    // convert to double exactly, so the later comparison loses nothing.
    void* cell = row.natural == PRM_TYPE_INT ? static_cast<void*>(&i) : static_cast<void*>(&f);
    if (row.get(ParamRead{w.handle, w.setup, modifier, cell, &size, &type}) != QV_OK) return false;
    *end = row.natural == PRM_TYPE_INT ? double(i) : double(f);
    return true;
}

// Every number a parameter takes lies in the range it reports: a value outside is refused
// before the setter runs, with the parameter's own answer. A value that does not parse is left
// to the setter, which reports it.
int32_t CheckReportedRange(const ParamRow& row, const ParamWrite& w) {
    // Left unchecked are parameters that are not numbers, those without a getter to ask for the
    // range, and those whose row names no out-of-range status.
    if (!IsNumberType(row.natural) || row.get == nullptr || row.outOfRange == 0) return QV_OK;
    double value;
    // The value is read as the parameter's own type, whatever type the caller passed, so it is
    // compared in the same terms as the reported ends.
    if (row.natural == PRM_TYPE_INT) {
        int32_t v;
        if (ReadInt(w, &v) != QV_OK) return QV_OK;
        value = v;
    } else {
        float v;
        if (ReadFloat(w, &v) != QV_OK) return QV_OK;
        value = v;
    }
    double min, max;
    // Both ends are needed; if either is not reported, the setter alone decides.
    if (!RangeEnd(row, w, ":min", &min) || !RangeEnd(row, w, ":max", &max)) return QV_OK;
    // Both ends are included: with a range of 1 to 64, 64 passes and 65 gets the row's status. A
    // float NaN fails both comparisons and is refused too.
    return value >= min && value <= max ? QV_OK : row.outOfRange;
}

// Null means no usable camera; the set and get paths both turn it into QV_INVALID_HANDLE.
QV_DEVICE_SETUP* SetupOf(HANDLE handle) {
    if (IsNoDevice(handle)) return nullptr;
    return qvGetContext(handle);
}

int32_t SetParamInternal(HANDLE handle, const char* text, const void* value, uint32_t size, QV_PRM_TYPE type) {
    // A number needs a non-zero size, while a string of size 0 passes here and is left to the
    // parameter's own handling.
    if ((IsNumberType(type) && size == 0) || !(IsNumberType(type) || type == PRM_TYPE_STRING) || text == nullptr ||
        value == nullptr)
        return QV_INVALID_ARG;
    bool handled;
    // Comes before the handle is looked at, so these two names can be written with no camera open.
    const int32_t processWide = SetProcessWide(text, value, size, type, &handled);
    if (handled) return processWide;

    ParamName parsed;
    ParseParameter(text, parsed);
    // Refused before the handle check, so this modifier on any other parameter gives the same
    // answer with or without a camera.
    if (std::strcmp(parsed.modifier, ":direct_update") == 0 && std::strcmp(parsed.name, "exposure") != 0 &&
        std::strcmp(parsed.name, "gain") != 0)
        return QV_NOT_SUPPORTED_PARAM_INFO;
    QV_DEVICE_SETUP* setup = SetupOf(handle);
    if (setup == nullptr) return QV_INVALID_HANDLE;
    // Happens before the name lookup, so a write refused later, for instance with
    // QV_UNKNOWN_PARAM, has already set this to 0.
    zaSetExtention(handle, ZA_EXT_DIRECT_UPDATE, 0);

    // Held until the function returns, so the range check and the setter run under one lock. The
    // setter also receives a pointer to it in ParamWrite.
    QvDeviceLock lock(handle);
    if (!lock.held()) return QV_RESOURCE_OR_FUNCTION_LOCKED;
    const ParamRow* row = FindParam(parsed.name);
    if (row == nullptr) return QV_UNKNOWN_PARAM;
    if (row->set == nullptr) return QV_READ_ONLY_PARAM;
    const ParamWrite write{handle, setup, parsed.modifier, value, size, type, &lock};
    if (int32_t status = CheckReportedRange(*row, write)) return status;
    return row->set(write);
}

// Takes no QvDeviceLock, unlike the set path. value is not checked here but handed to the getter
// as it came, whereas size and type must be non-null.
int32_t GetParamInternal(HANDLE handle, const char* text, void* value, uint32_t* size, QV_PRM_TYPE* type) {
    ParamName parsed;
    ParseParameter(text, parsed);
    QV_DEVICE_SETUP* setup = SetupOf(handle);
    if (setup == nullptr) return QV_INVALID_HANDLE;
    if (size == nullptr || type == nullptr) return QV_INVALID_ARG;
    const ParamRow* row = FindParam(parsed.name);
    if (row == nullptr) return QV_UNKNOWN_PARAM;
    if (row->get == nullptr) return QV_NOT_SUPPORTED_PARAM_INFO;
    return row->get(ParamRead{handle, setup, parsed.modifier, value, size, type});
}

// The closing trace line of a parameter call; its status.
int32_t TraceFinish(HANDLE handle, const char* call, const char* name, int32_t status) {
    if (status != 0)
        QV_TRACE(2, handle, "%s (%s) Finished with ERROR: %d\n", call, name, status);
    else
        QV_TRACE(1, handle, "%s Finished OK\n", call);
    return status;
}

} // namespace

int32_t WaitSetModeComplete(HANDLE handle) {
    const int32_t result = WaitForModeChange(handle);
    // A time-out counts as success, so callers such as ModeReapply go on after it; other errors
    // are passed through.
    return result == ZA_ERR_TIMEOUT ? QV_OK : result;
}

// Sends the stored settings to the camera again. If setting the mode or the wait fails, the stored
// settings stay unchanged.
int32_t ModeReapply(HANDLE handle, QV_DEVICE_SETUP* setup) {
    const QvSettings v = ReadSettings(*setup);
    const int32_t status = zaSetMode(handle, DWORD(v.exposure), DWORD(v.mode), DWORD(v.offset_x), DWORD(v.offset_y),
                                     DWORD(v.width), DWORD(v.height));
    if (status != 0) return status;
    if (int32_t result = WaitSetModeComplete(handle)) return result;
    // Read back after the wait, because the camera may run with another exposure than the one
    // requested; the stored value then matches what it reports.
    const int32_t exposure = zaGetExposure(handle);
    ChangeSettings(*setup, [&](QvSettings& c) { c.exposure = exposure; });
    return QV_OK;
}

int32_t isAcquisitionIsUp(HANDLE handle) {
    int32_t running = 0;
    // The callback's return value is the call status, so the answer travels through the captured
    // variable. The result has three outcomes: 1, 0, or QV_ERRORCAMCONTEXT when the camera's
    // context was not entered; compare it with 1 rather than testing for non-zero.
    const int32_t held = InFrame(handle, kUncheckedLockingCall, [&](const CallContext& ctx) -> int32_t {
        running = ctx.cam->acquisitionRunning != 0 ? 1 : 0;
        return ZA_OK;
    });
    return held == ZA_OK ? running : QV_ERRORCAMCONTEXT;
}

int32_t AnswerText(const ParamRead& r, const char* text) {
    // The length passed on excludes the terminator; text must not be null, since strlen reads it.
    return qvGetParamInfoString(r.value, r.size, r.type, text, static_cast<uint32_t>(std::strlen(text)));
}

W5API QV_RETURN qvSetParam(HANDLE handle, const char* name, void* value, DWORD size, QV_PRM_TYPE type) {
    if (name == nullptr) return QV_UNKNOWN_PARAM;
    // Both null checks come before the trace below, which prints the name and reads the value.
    if (value == nullptr) return QV_WRONG_PARAM_VALUE;
    if (type == PRM_TYPE_INT && size == kNumberSize) {
        int32_t v;
        // Copied bytewise, since the caller's pointer need not be aligned for an int32_t.
        std::memcpy(&v, value, kNumberSize);
        QV_TRACE(1, handle, "qvSetParam Started (%s):%d\n", name, v);
    } else {
        QV_TRACE(1, handle, "qvSetParam Started (%s)\n", name);
    }
    return TraceFinish(handle, "qvSetParam", name, SetParamInternal(handle, name, value, size, type));
}

W5API QV_RETURN qvGetParam(HANDLE handle, const char* name, void* value, DWORD* size, QV_PRM_TYPE* type) {
    // The only null check of the name on this path; GetParamInternal parses it unchecked.
    if (name == nullptr) return QV_UNKNOWN_PARAM;
    QV_TRACE(1, handle, "qvGetParam Started (%s)\n", name);
    return TraceFinish(handle, "qvGetParam", name, GetParamInternal(handle, name, value, size, type));
}

void ApplyOpenDefault(HANDLE handle, const char* name, int32_t value) {
    // Skips qvSetParam, so a default the camera refuses leaves only a level 1 line instead of the
    // level 2 one from TraceFinish, and the caller is not told.
    const int32_t status = SetParamInternal(handle, name, &value, kNumberSize, PRM_TYPE_INT);
    if (status != 0) QV_TRACE(1, handle, "Default %s = %d not applied (%d)\n", name, value, status);
}

W5API QV_RETURN qvSetParamInt(HANDLE handle, const char* name, int32_t value) {
    return qvSetParam(handle, name, &value, kNumberSize, PRM_TYPE_INT);
}

W5API QV_RETURN qvSetParamFloat(HANDLE handle, const char* name, float value) {
    return qvSetParam(handle, name, &value, kNumberSize, PRM_TYPE_FLOAT);
}

W5API QV_RETURN qvSetParamString(HANDLE handle, const char* name, const char* text, DWORD size) {
    // The cast only fits the void pointer of qvSetParam; SetParamInternal takes the value as const
    // again. A null text answers QV_WRONG_PARAM_VALUE.
    return qvSetParam(handle, name, const_cast<char*>(text), size, PRM_TYPE_STRING);
}

W5API QV_RETURN qvGetParamInt(HANDLE handle, const char* name, int32_t* value) {
    DWORD size = kNumberSize;
    QV_PRM_TYPE type = PRM_TYPE_INT;
    return qvGetParam(handle, name, value, &size, &type);
}

W5API QV_RETURN qvGetParamFloat(HANDLE handle, const char* name, float* value) {
    DWORD size = kNumberSize;
    QV_PRM_TYPE type = PRM_TYPE_FLOAT;
    return qvGetParam(handle, name, value, &size, &type);
}

W5API QV_RETURN qvGetParamString(HANDLE handle, const char* name, char* buffer, DWORD size) {
    QV_PRM_TYPE type = PRM_TYPE_STRING;
    // Passes the address of the local copy of size, so a length written back by the getter is not
    // visible to the caller.
    return qvGetParam(handle, name, buffer, &size, &type);
}

// For table rows that should answer QV_NOT_SUPPORTED_PARAM. A null pointer in the row answers
// differently: QV_NOT_SUPPORTED_PARAM_INFO for a missing getter, QV_READ_ONLY_PARAM for a missing
// setter.
int32_t GetNotSupported(const ParamRead&) { return QV_NOT_SUPPORTED_PARAM; }
int32_t SetNotSupported(const ParamWrite&) { return QV_NOT_SUPPORTED_PARAM; }

const ParamRow* FindParam(const char* name) {
    // Searched in this order with exact, case-sensitive comparison, so a name present in two
    // tables resolves to the earlier one. The name must already be free of its modifier, as
    // ParseParameter leaves it.
    for (std::span<const ParamRow> family : {kExposureGeometryParams, kModeParams, kColourParams, kTriggerIoParams, kIdentificationParams})
        for (const ParamRow& row : family)
            if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}
