// Identification, version, cooling, HDR, flash-file and process-wide parameters.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/model_identification.h"
#include "device/qv_device_setup.h"
#include "platform/trace.h"
#include "qv/param_access.h"
#include "qv/qv_state.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

// One limit for both directions: camera texts are read into a buffer of this size, and caller
// texts are cut one short of it to leave room for a terminator.
constexpr uint32_t kTextSize = 4096;
constexpr int32_t kMaxHdrValue = 100;

// A camera text read into a 4096-byte buffer (at most 4095 characters), answered as text.
template <typename Read> int32_t AnswerCameraText(const ParamRead& r, Read read) {
    // Zeroed, and offered to the read one byte short, so the last byte stays 0 and the length
    // below ends inside the buffer even when 4095 characters arrive.
    char text[kTextSize] = {};
    if (int32_t status = read(text, kTextSize - 1)) return status;
    return qvGetParamInfoString(r.value, r.size, r.type, text, uint32_t(strnlen(text, sizeof text)));
}

// The caller's text, within its buffer and at most 4095 characters.
std::string BoundedText(const ParamWrite& w) {
    const char* text = static_cast<const char*>(w.value);
    // The caller's buffer need not be terminated: size 3 over "abcdef" gives "abc", and size 0
    // gives an empty string. The copy adds the terminator that c_str() relies on.
    return std::string(text, strnlen(text, std::min<uint32_t>(w.size, kTextSize - 1)));
}

// --- process-wide ---

// The levels the write takes: 0 traces the locks too, anything above 4 silences every line.
int32_t GetDebugLevel(const ParamRead& r) { return AnswerInt(r, TraceLevel.load(), 0, kMaxTraceLevel, 1); }
int32_t GetAutoBandwidth(const ParamRead& r) { return AnswerInt(r, int32_t(auto_bandwidth_calculation.load()), 0, 1, 1); }
// Written only as the whole text, without a camera (the access layer); with a modifier the
// name is not one of the camera's.
int32_t SetWithModifier(const ParamWrite&) { return QV_UNKNOWN_PARAM; }

// --- identification ---

int32_t GetDeviceName(const ParamRead& r) {
    return AnswerCameraText(r, [&](char* t, DWORD n) { return zaGetDeviceName(r.handle, t, n); });
}

// The family kept in the setup decides the answer; the camera is not asked.
int32_t GetDeviceType(const ParamRead& r) {
    return GetDeviceInterface(r.setup->family, r.value, r.size, r.type);
}

// Derived from the stored serial number, so it needs no camera call, and the modifier plays no
// part.
int32_t GetModelId(const ParamRead& r) {
    return qvGetParamInfoInt(r.value, r.size, r.type, int32_t(zaGetModelIDFromSn(r.setup->serial_number)));
}

int32_t GetSerial(const ParamRead& r) { return qvGetParamInfoIntHex(r.value, r.size, r.type, int32_t(r.setup->serial_number)); }

int32_t GetInstancePath(const ParamRead& r) {
    return AnswerCameraText(r, [&](char* t, DWORD n) { return zaGetDeviceInstancePath(r.handle, t, n); });
}

int32_t GetUserId(const ParamRead& r) {
    return AnswerCameraText(r, [&](char* t, DWORD n) {
        // The call takes the length through a pointer, so it gets a local holding the 4095 limit.
        // Whatever it leaves there is ignored, because AnswerCameraText measures the text itself.
        DWORD length = n;
        return zaGetDeviceUserID(r.handle, t, &length);
    });
}

int32_t SetUserId(const ParamWrite& w) {
    if (w.type != PRM_TYPE_STRING) return QV_WRONG_PARAM_TYPE;
    // The temporary string lives until the end of this full expression, so the pointer stays valid
    // during the call.
    return zaSetDeviceUserID(w.handle, BoundedText(w).c_str());
}

// The call reports success as 0, so the result is inverted: 0 answers 1, and any other status
// answers 0 instead of failing the read.
int32_t GetIsExist(const ParamRead& r) { return AnswerInt(r, zaIsDeviceExist(r.handle) == 0 ? 1 : 0, 0, 1, 1); }

// The selector picks the version to read; the table uses 0 to 4. Selector 4 is formatted
// differently: FAMILY_ZF has its own formatter, and the other families pass true as the last
// argument of the common one.
template <DWORD Selector> int32_t GetVersion(const ParamRead& r) {
    DWORD version = 0;
    if (int32_t status = zaGetVersion(r.handle, Selector, &version)) return status;
    if (Selector == 4 && r.setup->family == FAMILY_ZF) return qvGetZFFw(r.value, r.size, r.type, version);
    return qvGetParamInfoIntVersion(r.value, r.size, r.type, version, Selector == 4);
}

int32_t GetIsCooled(const ParamRead& r) { return AnswerInt(r, zaIsCooledCamera(r.handle), 0, 1, 1); }

// --- cooling and temperatures ---

bool NoCooler(int32_t family) {
    // Families not listed count as having a cooler, so a new family without one must be added here
    // or its cooling reads and writes will go ahead.
    return family == FAMILY_ZA || family == FAMILY_ZE || family == FAMILY_ZD || family == FAMILY_ZG;
}

// A camera without a cooler has no cooling to read either.
int32_t GetCooling(const ParamRead& r) {
    if (NoCooler(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    return AnswerInt(r, r.setup->cooling, 0, 1, 1);
}

int32_t SetCooling(const ParamWrite& w) {
    if (NoCooler(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    // The camera takes the switch and the target in one call, so each setter sends its new value
    // with the stored partner. The setup changes only on success, which keeps the stored pair at
    // the last values accepted.
    const int32_t status = zaSetCooling(w.handle, v, w.setup->target_temp);
    if (status == 0) w.setup->cooling = v;
    return status;
}

// The temperatures answer only ":value"; another modifier is an unknown name here.
int32_t AnswerTemperature(const ParamRead& r, float degrees) {
    if (ReadModifier(r.modifier) != 0) return QV_UNKNOWN_PARAM;
    return qvGetParamInfoFloat(r.value, r.size, r.type, degrees);
}

int32_t GetTargetTemp(const ParamRead& r) {
    // Tested before the modifier, so a camera without a cooler answers "not supported" whatever
    // modifier was given.
    if (NoCooler(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    return AnswerTemperature(r, r.setup->target_temp);
}

int32_t SetTargetTemp(const ParamWrite& w) {
    if (NoCooler(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    float v;
    if (int32_t status = ReadFloat(w, &v)) return status;
    // No range is tested here; the call's status decides. The target is sent and kept while
    // cooling is off too: after writing -10.0 with the switch at 0, switching on sends 1 with
    // -10.0.
    const int32_t status = zaSetCooling(w.handle, w.setup->cooling, v);
    if (status == 0) w.setup->target_temp = v;
    return status;
}

// Housing (first) or chip temperature; 0.0 when the camera does not answer.
template <bool Chip> int32_t GetTemperature(const ParamRead& r) {
    float housing = 0.0f, chip = 0.0f;
    // Both values are cleared together, so nothing from a failed call is answered, and the read
    // itself still succeeds. There is no cooler test, since these temperatures are read on every
    // family.
    if (zaGetTemperatureEx(r.handle, &housing, &chip) != 0) housing = chip = 0.0f;
    return AnswerTemperature(r, Chip ? chip : housing);
}

// --- HDR: each time or knee point stays ordered with its partner ---

int32_t ReadExtension(HANDLE handle, ZA_EXTENSION id, int32_t* out) {
    // Starts at 0 because the output is stored even when the call fails; callers must test the
    // status before using it.
    DWORD v = 0;
    const int32_t status = zaGetExtention(handle, id, &v);
    *out = int32_t(v);
    return status;
}

int32_t GetHdr(const ParamRead& r) {
    if (!IsHdrSupported(r.setup)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadExtension(r.handle, ZA_EXT_HDR, &v)) return status;
    return AnswerInt(r, v, 0, 1, 1);
}

// Shared last step of the HDR setters: the extension is written first, then the mode is applied
// again. A refused extension returns at once and leaves the mode alone.
int32_t SetHdrExtension(const ParamWrite& w, ZA_EXTENSION id, int32_t v) {
    if (int32_t status = zaSetExtention(w.handle, id, DWORD(v))) return status;
    return ModeReapply(w.handle, w.setup);
}

int32_t SetHdr(const ParamWrite& w) {
    if (!IsHdrSupported(w.setup)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    return SetHdrExtension(w, ZA_EXT_HDR, v);
}

// Low is the lower value of the pair (bounded by 0 and the high one), high the upper one
// (bounded by the low one and 100).
template <ZA_EXTENSION Low, ZA_EXTENSION High, bool IsLow> int32_t GetHdrPair(const ParamRead& r) {
    if (!IsHdrSupported(r.setup)) return QV_NOT_SUPPORTED_PARAM;
    int32_t low, high;
    if (int32_t status = ReadExtension(r.handle, Low, &low)) return status;
    if (int32_t status = ReadExtension(r.handle, High, &high)) return status;
    return IsLow ? AnswerInt(r, low, 0, high, 1) : AnswerInt(r, high, low, kMaxHdrValue, 1);
}

template <ZA_EXTENSION Low, ZA_EXTENSION High, bool IsLow> int32_t SetHdrPair(const ParamWrite& w) {
    if (!IsHdrSupported(w.setup)) return QV_NOT_SUPPORTED_PARAM;
    int32_t partner;
    // The partner comes from the camera, not from a stored copy, so the test below uses the value
    // in force now.
    if (int32_t status = ReadExtension(w.handle, IsLow ? High : Low, &partner)) return status;
    int32_t v;
    if (int32_t status = ReadInt(w, &v)) return status;
    // The "v >= 0" belongs to the high branch only and matters if the partner reads back negative.
    // Order counts when moving a pair: from 20 and 60 to 70 and 90 the high value must go first,
    // since 70 is above 60; to 10 and 15 the low one must, since 15 is below 20.
    const bool fits = IsLow ? InRange(v, 0, partner) : InRange(v, partner, kMaxHdrValue) && v >= 0;
    if (!fits) return QV_WRONG_PARAM_VALUE;
    return SetHdrExtension(w, IsLow ? Low : High, v);
}

// --- files in the camera's flash (USB 3.0 cameras) ---

bool HasFlashFiles(const QV_DEVICE_SETUP* s) { return s->family == FAMILY_ZG; }

// Answers the name held in the setup without touching the flash, so it does not show whether such
// a file exists.
int32_t GetFileName(const ParamRead& r) {
    if (!HasFlashFiles(r.setup)) return QV_NOT_SUPPORTED_PARAM;
    const char* name = r.setup->ffs_file_name;
    return qvGetParamInfoString(r.value, r.size, r.type, name, uint32_t(strnlen(name, kTextSize - 1)));
}

int32_t SetFileName(const ParamWrite& w) {
    if (w.type != PRM_TYPE_STRING) return QV_WRONG_PARAM_TYPE;
    if (!HasFlashFiles(w.setup)) return QV_NOT_SUPPORTED_PARAM;
    // A size of 4096 is accepted, but BoundedText still keeps at most 4095 characters.
    if (w.size == 0 || w.size > kTextSize) return QV_WRONG_PARAM_SIZE;
    const std::string name = BoundedText(w);
    // The copy below brings no terminator, so the field is cleared first; otherwise "ab" written
    // over "abcdef" would read back as "abcdef".
    std::memset(w.setup->ffs_file_name, 0, sizeof w.setup->ffs_file_name);
    std::memcpy(w.setup->ffs_file_name, name.data(), name.size());
    return QV_OK;
}

// The flash file name, terminated within its field.
std::string FileName(const QV_DEVICE_SETUP* s) {
    return std::string(s->ffs_file_name, strnlen(s->ffs_file_name, sizeof s->ffs_file_name));
}

// Reads the file named by the last "ffs_file_name" write, so the name must be set first. The
// contents go straight into the caller's buffer, which is why the type is set by hand here.
int32_t GetReadFile(const ParamRead& r) {
    if (!HasFlashFiles(r.setup)) return QV_NOT_SUPPORTED_PARAM;
    *r.type = PRM_TYPE_STRING;
    // A local copy, because the call takes the name through a non-const pointer; the setup's field
    // is not exposed to it.
    std::string name = FileName(r.setup);
    return qvReadFileFFS(r.handle, name.data(), static_cast<char*>(r.value), r.size);
}

int32_t SetWriteFile(const ParamWrite& w) {
    if (w.type != PRM_TYPE_STRING) return QV_WRONG_PARAM_TYPE;
    if (!HasFlashFiles(w.setup)) return QV_NOT_SUPPORTED_PARAM;
    // The text ends at its terminator or at the end of the caller's buffer.
    const char* text = static_cast<const char*>(w.value);
    // Unlike BoundedText this has no 4095 limit, so longer contents pass whole. A zero byte ends
    // the data: "AB", 0, "CD" with size 5 writes two bytes.
    std::string data(text, strnlen(text, w.size));
    std::string name = FileName(w.setup);
    return qvWriteFileFFS(w.handle, name.data(), data.data(), int(data.size()));
}

// The query is a template argument, so the free and used sizes share the family test and the error
// path; a failed query returns its status and no size.
template <QV_RETURN (*Query)(HANDLE, int*)> int32_t GetVolumeSize(const ParamRead& r) {
    if (!HasFlashFiles(r.setup)) return QV_NOT_SUPPORTED_PARAM;
    int bytes = 0;
    if (int32_t status = Query(r.handle, &bytes)) return status;
    return qvGetParamInfoInt(r.value, r.size, r.type, bytes);
}

// A null setter marks a row without a write function. Both rows of an HDR pair must name the
// extensions in the same order, low then high, and differ only in the flag; swapping them would
// reverse the bounds.
constexpr ParamRow kRows[] = {
    {"debug_level", PRM_TYPE_INT, GetDebugLevel, SetWithModifier},
    {"auto_bandwidth_calculation", PRM_TYPE_INT, GetAutoBandwidth, SetWithModifier},
    {"device_name", PRM_TYPE_STRING, GetDeviceName, nullptr},
    {"device_type", PRM_TYPE_STRING, GetDeviceType, nullptr},
    {"device_model_id", PRM_TYPE_INT, GetModelId, nullptr},
    {"device_sn", PRM_TYPE_INT, GetSerial, nullptr},
    {"device_inst_path", PRM_TYPE_STRING, GetInstancePath, nullptr},
    {"device_user_id", PRM_TYPE_STRING, GetUserId, SetUserId},
    {"isexist", PRM_TYPE_INT, GetIsExist, nullptr},
    {"api_version", PRM_TYPE_STRING, GetVersion<0>, nullptr},
    {"drv_version", PRM_TYPE_STRING, GetVersion<1>, nullptr},
    {"version_mcu1", PRM_TYPE_STRING, GetVersion<2>, nullptr},
    {"version_mcu2", PRM_TYPE_STRING, GetVersion<3>, nullptr},
    {"version_fpga1", PRM_TYPE_STRING, GetVersion<4>, nullptr},
    {"iscooled", PRM_TYPE_INT, GetIsCooled, nullptr},
    {"cooling", PRM_TYPE_INT, GetCooling, SetCooling},
    {"target_temp", PRM_TYPE_FLOAT, GetTargetTemp, SetTargetTemp},
    {"chip_temp", PRM_TYPE_FLOAT, GetTemperature<true>, nullptr},
    {"hous_temp", PRM_TYPE_FLOAT, GetTemperature<false>, nullptr},
    {"hdr", PRM_TYPE_INT, GetHdr, SetHdr},
    {"hdr_t1", PRM_TYPE_INT, GetHdrPair<ZA_EXT_HDR_T1, ZA_EXT_HDR_T2, true>,
     SetHdrPair<ZA_EXT_HDR_T1, ZA_EXT_HDR_T2, true>},
    {"hdr_t2", PRM_TYPE_INT, GetHdrPair<ZA_EXT_HDR_T1, ZA_EXT_HDR_T2, false>,
     SetHdrPair<ZA_EXT_HDR_T1, ZA_EXT_HDR_T2, false>},
    {"hdr_kneepoint1", PRM_TYPE_INT, GetHdrPair<ZA_EXT_HDR_KNEEPOINT1, ZA_EXT_HDR_KNEEPOINT2, true>,
     SetHdrPair<ZA_EXT_HDR_KNEEPOINT1, ZA_EXT_HDR_KNEEPOINT2, true>},
    {"hdr_kneepoint2", PRM_TYPE_INT, GetHdrPair<ZA_EXT_HDR_KNEEPOINT1, ZA_EXT_HDR_KNEEPOINT2, false>,
     SetHdrPair<ZA_EXT_HDR_KNEEPOINT1, ZA_EXT_HDR_KNEEPOINT2, false>},
    {"ffs_file_name", PRM_TYPE_STRING, GetFileName, SetFileName},
    {"read_file_ffs", PRM_TYPE_STRING, GetReadFile, nullptr},
    {"write_file_ffs", PRM_TYPE_STRING, GetNotSupported, SetWriteFile},
    {"free_ffs_size", PRM_TYPE_INT, GetVolumeSize<qvGetFreeFFSSize>, nullptr},
    {"used_ffs_size", PRM_TYPE_INT, GetVolumeSize<qvGetUsedFFSSize>, nullptr},
};

} // namespace

// The span copies nothing: it points at the table, which has static storage and so outlives every
// use of it.
const std::span<const ParamRow> kIdentificationParams{kRows};
