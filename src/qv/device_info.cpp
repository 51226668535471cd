// Identification of a camera by its enumeration index, without opening it.
#include <cstring>

#include "core/model_identification.h"
#include "platform/interprocess.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "qv/param_values.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kSyncWaitMs = 5000;
constexpr uint32_t kNumberSize = 4;

// A text of the device table (at most its buffer less one character), answered as text.
template <typename Read>
int32_t AnswerTableText(Read read, void* value, uint32_t* size, QV_PRM_TYPE* type) {
    char text[kParamTextSize] = {};
    // The reader is offered one byte less than the zero-filled buffer, so the last zero remains as
    // terminator even when the text fills the rest.
    if (int32_t status = read(text, static_cast<DWORD>(sizeof text - 1))) return status;
    return qvGetParamInfoString(value, size, type, text, static_cast<uint32_t>(strnlen(text, sizeof text)));
}

// Answers by name. Path, user id and type are looked up by index alone; serial number, name and
// model id first need the serial number of the device at that index.
int32_t DeviceInfo(uint32_t index, const char* name, void* value, uint32_t* size, QV_PRM_TYPE* type) {
    if (value == nullptr || size == nullptr || type == nullptr) return QV_INVALID_ARG;
    if (std::strcmp(name, "device_inst_path") == 0)
        return AnswerTableText([&](char* t, DWORD n) { return zaGetDeviceInstancePathById(index, t, n); }, value,
                               size, type);
    if (std::strcmp(name, "device_user_id") == 0)
        return AnswerTableText([&](char* t, DWORD n) { return zaGetDeviceUserIDById(index, t, n); }, value, size,
                               type);
    if (std::strcmp(name, "device_type") == 0) {
        DWORD transport = 0;
        if (int32_t status = zaGetModelFamilyById(index, &transport)) return status;
        return GetDeviceInterface(static_cast<int32_t>(transport), value, size, type);
    }
    const bool sn = std::strcmp(name, "device_sn") == 0;
    const bool deviceName = std::strcmp(name, "device_name") == 0;
    const bool modelId = std::strcmp(name, "device_model_id") == 0;
    // Unknown names are refused before za40GetDevice is called, so a misspelt name gives this
    // answer whatever state the device is in.
    if (!sn && !deviceName && !modelId) return QV_NOT_SUPPORTED_PARAM;
    DWORD serial = 0;
    if (int32_t status = za40GetDevice(index, &serial)) return status;
    if (sn) return qvGetParamInfoIntHex(value, size, type, static_cast<int32_t>(serial));
    // The model id is derived from the serial number, not asked of the device by its index.
    if (modelId) return qvGetParamInfoInt(value, size, type, static_cast<int32_t>(zaGetModelIDFromSn(serial)));
    return AnswerTableText([&](char* t, DWORD n) { return zaGetDeviceNameBySerialNumber(serial, t, n); }, value, size,
                           type);
}

// The device-information forms that hold the qv sync mutex for the query.
template <typename Query> int32_t UnderSyncMutex(Query query) {
    HANDLE mutex = RetInterProcessData()->SyncMutex;
    const DWORD wait = WaitForSingleObject(mutex, kSyncWaitMs);
    // On a time-out the query is not run, so value and size stay untouched.
    if (wait == WAIT_TIMEOUT) return QV_TIMEOUT;
    const int32_t status = query();
    if (wait == WAIT_OBJECT_0) ReleaseMutex(mutex);
    return status;
}

} // namespace

// Does not take the sync mutex itself; the typed forms below take it around this call.
W5API QV_RETURN qvGetDeviceInfo(DWORD index, const char* name, void* value, DWORD* size, QV_PRM_TYPE* type) {
    DWORD count = 0;
    if (int32_t status = zaGetNumberDevicesWithoutEnumeration("", &count)) return status;
    // Valid indexes run from 0 to count - 1: with two devices, 2 is refused, and with none every
    // index is. This comes before the name check, so a bad index with a null name answers
    // QV_INVALID_ARG.
    if (index >= count) return QV_INVALID_ARG;
    // Must precede the trace line and the strcmp calls in DeviceInfo, which both read the name.
    if (name == nullptr) return QV_UNKNOWN_PARAM;
    W5_TRACE(1, "qvGetDeviceInfo Started (%s)\n", name);
    const int32_t status = DeviceInfo(index, name, value, size, type);
    if (status != 0)
        W5_TRACE(2, "qvGetDeviceInfo (%s) Finished with ERROR: %d\n", name, status);
    else
        W5_TRACE(1, "qvGetDeviceInfo Finished OK\n");
    return status;
}

W5API QV_RETURN qvGetDeviceInfoInt(DWORD index, const char* name, int32_t* value) {
    return UnderSyncMutex([&] {
        // Size and type are in-out arguments of the general form; here they are locals, so the
        // caller sees only the value and the status.
        DWORD size = kNumberSize;
        QV_PRM_TYPE type = PRM_TYPE_INT;
        return qvGetDeviceInfo(index, name, value, &size, &type);
    });
}

W5API QV_RETURN qvGetDeviceInfoString(DWORD index, const char* name, char* buffer, DWORD size) {
    // size is this function's own copy, captured by reference: a length written back by the query
    // does not reach the caller.
    return UnderSyncMutex([&] {
        QV_PRM_TYPE type = PRM_TYPE_STRING;
        return qvGetDeviceInfo(index, name, buffer, &size, &type);
    });
}
