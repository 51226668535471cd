#include "gentl/remote_registers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/model_identification.h"
#include "gentl/data_stream.h"
#include "gentl/gentl_identify.h"
#include "gentl/gentl_trace.h"
#include "gentl/library_info.h"
#include "qv/qv_state.h"
#include "qv/window_steps.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace gentl {

namespace {

constexpr uint32_t kMaxText = 48;

int32_t ReadInt(const void* value) {
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}
float ReadFloat(const void* value) {
    float v;
    std::memcpy(&v, value, sizeof v);
    return v;
}
void WriteInt(void* value, int32_t v) { std::memcpy(value, &v, sizeof v); }
void WriteFloat(void* value, float v) { std::memcpy(value, &v, sizeof v); }
// Text registers are read into a field of kMaxText + 1 bytes (the 48 of the format).
void WriteText(void* value, const char* text) { std::snprintf(static_cast<char*>(value), kMaxText + 1, "%.48s", text); }

// Text registers answered with fixed texts.
int32_t GetVendorName(DeviceRecord&, void* value) {
    WriteText(value, "VORNA GmbH");
    return QV_OK;
}
int32_t GetManufacturerInfo(DeviceRecord&, void* value) {
    WriteText(value, "https://vorna.example");
    return QV_OK;
}

// A camera that was never given a user id holds no valid record of it: its id is empty.
int32_t GetUserId(DeviceRecord& d, void* value) {
    const int32_t status = qvGetParamString(d.camera, "device_user_id", static_cast<char*>(value), kMaxText);
    if (status != ZA_ERR_INVALID_RECORD) return status;
    WriteText(value, "");
    return QV_OK;
}

int32_t GetFirmwareVersion(DeviceRecord&, void* value) {
    Text version;
    LibraryInfo(TL_INFO_VERSION, version);
    WriteText(value, version);
    return QV_OK;
}

int32_t GetTemperature(DeviceRecord& d, void* value) {
    int32_t status = 1;
    if (d.temperatureSelector == 0 || d.temperatureSelector == 1) {
        float t = 0;
        status = qvGetParamFloat(d.camera, d.temperatureSelector == 0 ? "chip_temp" : "hous_temp", &t);
        if (status == QV_OK) d.cachedTemperature = t;
    }
    WriteFloat(value, d.cachedTemperature);
    return status;
}

int32_t GetPayloadSize(DeviceRecord& d, void* value) {
    int32_t format = 0, width = 0, height = 0;
    int32_t status = qvGetParamInt(d.camera, "imgdataformat", &format);
    if (status == QV_OK) status = qvGetParamInt(d.camera, "width", &width);
    if (status == QV_OK) status = qvGetParamInt(d.camera, "height", &height);
    if (status != QV_OK) return status;
    const uint64_t bytes = uint64_t(uint32_t(width)) * uint32_t(height) * FormatBytesPerPixel(format);
    if (FormatBytesPerPixel(format) == 0 || width < 0 || height < 0 || bytes > uint64_t(INT32_MAX))
        return QV_WRONG_PARAM_VALUE;
    WriteInt(value, int32_t(bytes));
    return QV_OK;
}

int32_t GetPixelFormat(DeviceRecord& d, void* value) {
    int32_t format = 0;
    int32_t status = qvGetParamInt(d.camera, "imgdataformat", &format);
    if (status != QV_OK) return status;
    uint32_t pfnc = uint32_t(ReadInt(value));
    status = PixelFormatOfSetting(format, d.dataBits, d.mosaic, &pfnc);
    if (status != QV_OK) {
        TracePrint("getPixelFormat() Unrecognized image format...\n");
        return status;
    }
    WriteInt(value, int32_t(pfnc));
    return QV_OK;
}

int32_t SetPixelFormat(DeviceRecord& d, const void* value) {
    int32_t bitDepth = 0, format = 0;
    if (SettingOfPixelFormat(uint32_t(ReadInt(value)), &bitDepth, &format) != QV_OK) {
        TracePrint("setPixelFormat() Unrecognized image format...\n");
        return QV_WRONG_PARAM_VALUE;
    }
    // The field follows the camera: it changes only once the camera took the depth. A camera
    // without a depth setting (the interline CCD's samples are always 12 bits) sets none: the
    // library converts its samples into the format, which its description alone offers.
    DWORD depth = 0;
    const bool setsDepth = zaGetExtention(d.camera, ZA_EXT_DATA_BITS, &depth) == ZA_OK;
    if (setsDepth && zaSetExtention(d.camera, ZA_EXT_DATA_BITS, DWORD(bitDepth)) != ZA_OK)
        return QV_NOT_SUPPORTED_DATA_FORMAT;
    std::atomic_ref(d.dataBits).store(bitDepth, std::memory_order_relaxed);
    return qvSetParamInt(d.camera, "imgdataformat", format);
}

// Binning is downsampling type 0, skipping (decimation) type 1: each reads the factor while its
// type is in force and 1 (every pixel) otherwise, and reaches up to its type's own maximum.
int32_t GetDownsampling(DeviceRecord& d, int32_t type, void* value) {
    int32_t inForce = 0, v = 0;
    int32_t status = qvGetParamInt(d.camera, "downsampling_type", &inForce);
    if (status == QV_OK) status = qvGetParamInt(d.camera, "downsampling", &v);
    if (status == QV_OK) WriteInt(value, inForce == type ? v : 1);
    return status;
}
int32_t SetDownsampling(DeviceRecord& d, int32_t type, const void* value) {
    const int32_t status = qvSetParamInt(d.camera, "downsampling_type", type);
    return status != QV_OK ? status : qvSetParamInt(d.camera, "downsampling", ReadInt(value));
}
// An Integer offers every factor from 1 to its maximum: the maximum is the last factor before
// the first that no mode of the type has (the F1ZA bins by 2 and 4 but not by 3, so its 4 is
// not offered, where a consumer's 3 would be refused).
int32_t DownsamplingLimit(DeviceRecord& d, int32_t type, RegisterPart part, void* value) {
    const QV_DEVICE_SETUP* s = qvGetContext(d.camera);
    if (!s) return QV_INVALID_HANDLE;
    const int32_t largest = type == 1 ? s->skipping_max : s->binning_max;
    int32_t offered = 1;
    for (int32_t factor = 2; factor <= largest && factor < int32_t(kQvModeFactors); ++factor) {
        bool hasMode = false;
        for (uint32_t row = 0; row < kQvModeRows; ++row)
            hasMode = hasMode || s->mode_table[type][row][factor] != kQvNoMode;
        if (!hasMode) break;
        offered = factor;
    }
    WriteInt(value, part != RegisterPart::Max ? 1 : offered);
    return QV_OK;
}
int32_t GetBinning(DeviceRecord& d, void* value) { return GetDownsampling(d, 0, value); }
int32_t GetSkipping(DeviceRecord& d, void* value) { return GetDownsampling(d, 1, value); }
int32_t SetBinning(DeviceRecord& d, const void* value) { return SetDownsampling(d, 0, value); }
int32_t SetSkipping(DeviceRecord& d, const void* value) { return SetDownsampling(d, 1, value); }
int32_t BinningLimit(DeviceRecord& d, RegisterPart part, void* value) { return DownsamplingLimit(d, 0, part, value); }
int32_t SkippingLimit(DeviceRecord& d, RegisterPart part, void* value) { return DownsamplingLimit(d, 1, part, value); }

int32_t GetTriggerSelector(DeviceRecord& d, void* value) {
    int32_t v = 0;
    const int32_t status = qvGetParamInt(d.camera, "trigger_selector", &v);
    if (status == QV_OK) WriteInt(value, v);
    return status;
}
int32_t SetTriggerSelector(DeviceRecord& d, const void* value) {
    const int32_t v = ReadInt(value);
    if (v >= 0 && v <= 3) {
        const int32_t status = qvSetParamInt(d.camera, "acq_timing_mode", v == 1 ? 0 : 1);
        if (status != QV_OK) return status;
    }
    return qvSetParamInt(d.camera, "trigger_selector", v);
}

int32_t GetTriggerMode(DeviceRecord& d, void* value) {
    int32_t source = 0;
    const int32_t status = qvGetParamInt(d.camera, "trigger_source", &source);
    if (status != QV_OK) return status;
    if (source < 0 || source > 3) return QV_WRONG_PARAM_VALUE;
    WriteInt(value, source == 0 ? 0 : 1);
    return QV_OK;
}
int32_t SetTriggerMode(DeviceRecord& d, const void* value) {
    switch (ReadInt(value)) {
    case 0: return qvSetParamInt(d.camera, "trigger_source", 0);
    case 1: return qvSetParamInt(d.camera, "trigger_source", d.triggerSource == 0 ? 3 : d.triggerActivation != 0 ? 2 : 1);
    default: return QV_WRONG_PARAM_VALUE;
    }
}

int32_t SetTriggerSoftware(DeviceRecord& d, const void*) {
    return qvSetParamInt(d.camera, "trigger_software", 1);
}

int32_t GetTriggerSource(DeviceRecord& d, void* value) {
    int32_t source = 0;
    int32_t status = qvGetParamInt(d.camera, "trigger_source", &source);
    if (status != QV_OK) return status;
    if (source == 1 || source == 2) {
        int32_t input = 0;
        status = qvGetParamInt(d.camera, "gpi_selector", &input);
        if (status == QV_OK) WriteInt(value, input);
    } else {
        // Software trigger, or the trigger off: the source the consumer chose.
        WriteInt(value, source == 3 ? 0 : d.triggerSource);
    }
    return status;
}
int32_t SetTriggerSource(DeviceRecord& d, const void* value) {
    const int32_t v = ReadInt(value);
    d.triggerSource = v;
    if (v == 0) return QV_OK;
    if (v < 1 || v > 4) return 1;
    const int32_t status = qvSetParamInt(d.camera, "gpi_selector", v);
    return status != QV_OK ? status : qvSetParamInt(d.camera, "gpi_mode", 1);
}

int32_t GetUserOutputValue(DeviceRecord& d, void* value) {
    int32_t mode = 0;
    const int32_t status = qvGetParamInt(d.camera, "gpo_mode", &mode);
    if (status == QV_OK) WriteInt(value, mode == 1 ? 1 : 0);
    return status;
}
int32_t SetUserOutputValue(DeviceRecord& d, const void* value) {
    return qvSetParamInt(d.camera, "gpo_mode", ReadInt(value) != 0 ? 1 : 0);
}

// "ccMTX" with the row and column of the selector, "unknown" outside the 4 x 4 matrix.
void ColourMatrixName(const DeviceRecord& d, char (&name)[16]) {
    const int32_t s = d.colourMatrixSelector;
    if (s >= 0 && s < 16)
        std::snprintf(name, sizeof name, "ccMTX%d%d", int(s / 4), int(s % 4));
    else
        std::snprintf(name, sizeof name, "unknown");
}
int32_t GetColourMatrixValue(DeviceRecord& d, void* value) {
    char name[16];
    ColourMatrixName(d, name);
    float v = 0;
    const int32_t status = qvGetParamFloat(d.camera, name, &v);
    if (status == QV_OK) WriteFloat(value, v);
    return status;
}
int32_t SetColourMatrixValue(DeviceRecord& d, const void* value) {
    char name[16];
    ColourMatrixName(d, name);
    return qvSetParamFloat(d.camera, name, ReadFloat(value));
}

// BalanceRatio: the white-balance factor of the selected colour.
const char* BalanceRatioParam(const DeviceRecord& d) {
    switch (d.balanceRatioSelector) {
    case 0: return "wb_kr";
    case 1: return "wb_kg";
    case 2: return "wb_kb";
    default: return nullptr;
    }
}
int32_t GetBalanceRatio(DeviceRecord& d, void* value) {
    const char* param = BalanceRatioParam(d);
    return param ? qvGetParamFloat(d.camera, param, static_cast<float*>(value)) : QV_WRONG_PARAM_VALUE;
}
int32_t SetBalanceRatio(DeviceRecord& d, const void* value) {
    const char* param = BalanceRatioParam(d);
    return param ? qvSetParamFloat(d.camera, param, ReadFloat(value)) : QV_WRONG_PARAM_VALUE;
}
int32_t BalanceRatioLimit(DeviceRecord& d, RegisterPart part, void* value) {
    const char* param = BalanceRatioParam(d);
    if (!param) return QV_WRONG_PARAM_VALUE;
    char name[16];
    std::snprintf(name, sizeof name, "%s:%s", param, part == RegisterPart::Min ? "min" : "max");
    return qvGetParamFloat(d.camera, name, static_cast<float*>(value));
}

int32_t GetBalanceWhiteAuto(DeviceRecord& d, void* value) {
    int32_t automatic = 0;
    const int32_t status = qvGetParamInt(d.camera, "auto_wb", &automatic);
    if (status != QV_OK) return status;
    if (automatic != 0 && automatic != 1) return QV_WRONG_PARAM_VALUE;
    WriteInt(value, automatic == 0 ? 0 : 2);
    return QV_OK;
}
int32_t SetBalanceWhiteAuto(DeviceRecord& d, const void* value) {
    switch (ReadInt(value)) {
    case 0: return qvSetParamInt(d.camera, "auto_wb", 0);
    case 1: return qvSetParamInt(d.camera, "manual_wb", 1); // one balance now
    case 2: return qvSetParamInt(d.camera, "auto_wb", 1);
    default: return QV_WRONG_PARAM_VALUE;
    }
}

// ExposureAuto and GainAuto: the one automatic exposure and gain controller runs both.
int32_t GetAutomatic(DeviceRecord& d, void* value) {
    int32_t on = 0;
    const int32_t status = qvGetParamInt(d.camera, "aeag", &on);
    if (status == QV_OK) WriteInt(value, on != 0 ? 2 : 0);
    return status;
}
int32_t SetAutomatic(DeviceRecord& d, const void* value) {
    return qvSetParamInt(d.camera, "aeag", ReadInt(value) == 2 ? 1 : 0);
}

// The colour filter of the sensor from the device's mosaic code.
int32_t GetPixelColorFilter(DeviceRecord& d, void* value) {
    switch (d.mosaic) {
    case kMosaicMono: WriteInt(value, 0); return QV_OK;
    case kMosaicRG: WriteInt(value, 1); return QV_OK;
    case kMosaicGB: WriteInt(value, 2); return QV_OK;
    case kMosaicGR: WriteInt(value, 3); return QV_OK;
    case kMosaicBG: WriteInt(value, 4); return QV_OK;
    default: return QV_WRONG_PARAM_VALUE;
    }
}

// Registers a consumer may use that change nothing here.
int32_t SetNothing(DeviceRecord&, const void*) { return QV_OK; }

constexpr bool R = true, W = true, NoR = false, NoW = false;

constexpr RemoteRegister Param(uint32_t address, const char* name, RegType type, bool r, bool w, const char* param,
                               uint32_t minAddress = 0, uint32_t maxAddress = 0) {
    return {address, name, type, 0, r, w, minAddress, maxAddress, param, nullptr, nullptr, nullptr, param};
}
constexpr RemoteRegister Text(uint32_t address, const char* name, uint32_t size, bool w, const char* param,
                              RemoteGetter get = nullptr) {
    return {address, name, RegType::Text, size, true, w, 0, 0, param, nullptr, get, nullptr, nullptr};
}
constexpr RemoteRegister Field(uint32_t address, const char* name, bool w, int32_t DeviceRecord::*field) {
    return {address, name, RegType::Int, 0, true, w, 0, 0, nullptr, field, nullptr, nullptr, nullptr};
}
constexpr RemoteRegister Conversion(uint32_t address, const char* name, RegType type, bool r, bool w,
                                    RemoteGetter get, RemoteSetter set, uint32_t maxAddress = 0,
                                    const char* limitParam = nullptr) {
    return {address, name, type, 0, r, w, 0, maxAddress, nullptr, nullptr, get, set, limitParam};
}

constexpr RegType Int = RegType::Int, Float = RegType::Float;

// A write-only register a consumer executes.
constexpr RemoteRegister Command(uint32_t address, const char* name, RemoteSetter set) {
    RemoteRegister r = Conversion(address, name, Int, NoR, W, nullptr, set);
    r.kind = FeatureKind::Command;
    return r;
}
// An integer that takes only every step-th value from its minimum on a model's cameras.
constexpr RemoteRegister Stepped(RemoteRegister r, int32_t (*step)(const w5data::ModelRow& model)) {
    r.increment = step;
    return r;
}
// An integer whose limits are the same on every camera: the description states them.
constexpr RemoteRegister Between(RemoteRegister r, int32_t minimum, int32_t maximum) {
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}
constexpr RemoteRegister AtLeast(RemoteRegister r, int32_t minimum) {
    r.minimum = minimum;
    return r;
}
// A number whose minimum and maximum registers (0x2XXX00 and 0x3XXX00 beside its 0x1XXX00)
// read the limits of the parameter named.
constexpr RemoteRegister Limited(RemoteRegister r, const char* limitParam) {
    r.minAddress = r.address + 0x100000;
    r.maxAddress = r.address + 0x200000;
    r.limitParam = limitParam;
    return r;
}
// Limit registers the producer answers with `limits`: the maximum, and the minimum too when
// `withMin`.
constexpr RemoteRegister Bounded(RemoteRegister r, LimitReader limits, bool withMin) {
    r.minAddress = withMin ? r.address + 0x100000 : 0;
    r.maxAddress = r.address + 0x200000;
    r.limits = limits;
    return r;
}
constexpr RemoteRegister Payload(RemoteRegister r) {
    r.payload = true;
    return r;
}
constexpr RemoteRegister InUnit(RemoteRegister r, const char* unit) {
    r.unit = unit;
    return r;
}
// A feature the cameras of some families lack.
constexpr uint8_t Family(FAMILY f) { return uint8_t(1u << unsigned(f)); }
constexpr uint8_t kCcd1394 = Family(FAMILY_ZF) | Family(FAMILY_ZA);
constexpr uint8_t kAllButPcie = 0x7F & ~Family(FAMILY_ZD);
// The interline CCD camera has no lines.
constexpr uint8_t kNoLines = Family(FAMILY_ZA);
constexpr RemoteRegister Absent(RemoteRegister r, uint8_t families) {
    r.absentFrom = families;
    return r;
}
constexpr RemoteRegister ReadOnlyOn(RemoteRegister r, uint8_t families) {
    r.readOnlyOn = families;
    return r;
}
// A feature only the models named have.
constexpr RemoteRegister OnModels(RemoteRegister r, bool (*presentOn)(const w5data::ModelRow&)) {
    r.presentOn = presentOn;
    return r;
}
// A register whose values are named: the write takes only these.
constexpr RemoteRegister Named(RemoteRegister r, FeatureKind kind, std::span<const EnumEntry> entries) {
    r.kind = kind;
    r.entries = entries;
    return r;
}

constexpr EnumEntry kOffOn[] = {{"Off", 0}, {"On", 1}};
constexpr EnumEntry kBoolean[] = {{"False", 0}, {"True", 1}};
constexpr EnumEntry kTemperatureSelectors[] = {{"Sensor", 0}, {"Mainboard", 1}};
constexpr EnumEntry kAcquisitionModes[] = {{"SingleFrame", 0}, {"MultiFrame", 1}, {"Continuous", 2}};
constexpr EnumEntry kExposureModes[] = {{"Off", 0}, {"Timed", 1}};
constexpr EnumEntry kTriggerActivations[] = {{"RisingEdge", 0}, {"FallingEdge", 1}};
constexpr EnumEntry kLineModes[] = {{"Input", 0}, {"Output", 1}};
constexpr EnumEntry kLineFormats[] = {{"NoConnect", 0}, {"TTL", 1}, {"LVDS", 2}, {"OptoCoupled", 3}};
constexpr EnumEntry kGainSelectors[] = {{"All", 0}};
constexpr EnumEntry kBalanceWhiteAuto[] = {{"Off", 0}, {"Once", 1}, {"Continuous", 2}};
constexpr EnumEntry kColourMatrixCells[] = {
    {"Gain00", 0}, {"Gain01", 1}, {"Gain02", 2},  {"Gain03", 3},  {"Gain10", 4},  {"Gain11", 5},
    {"Gain12", 6}, {"Gain13", 7}, {"Gain20", 8},  {"Gain21", 9},  {"Gain22", 10}, {"Gain23", 11},
    {"Gain30", 12}, {"Gain31", 13}, {"Gain32", 14}, {"Gain33", 15}};

// What the cameras of a model take, by family and sensor (the families' ranges of the trigger,
// input, output and LED parameters).
FAMILY FamilyOf(const w5data::ModelRow& m) {
    const w5data::ModelCodeRow* code = FindModelCode(m.code);
    return code ? code->family : FAMILY_ZG;
}
w5data::Sensor SensorOf(const w5data::ModelRow& m) {
    const w5data::ModelCodeRow* code = FindModelCode(m.code);
    return code ? code->sensor : w5data::Sensor::Ccd;
}
bool OnCcd1394(const w5data::ModelRow& m) { return SensorOf(m) == w5data::Sensor::Ccd; }
bool OnUsb30(const w5data::ModelRow& m) { return FamilyOf(m) == FAMILY_ZG; }
bool OnUsb20(const w5data::ModelRow& m) { return FamilyOf(m) == FAMILY_ZE; }
bool OnPcie(const w5data::ModelRow& m) { return FamilyOf(m) == FAMILY_ZD; }

// Pixel formats: the interline CCD camera keeps its one format; the others take 8, 10 and 12
// bits and the library's colour images, the cooled CCDs with the deeper converter also 14 bits
// (a USB 3.0 camera set to 14 bits overruns its frame buffer); Bayer only by the sensor's own
// mosaic.
bool AnyButZa(const w5data::ModelRow& m) { return FamilyOf(m) != FAMILY_ZA; }
bool Mono14(const w5data::ModelRow& m) {
    const w5data::ModelCodeRow* code = FindModelCode(m.code);
    return code && (code->filler == w5data::Filler::Zb || code->filler == w5data::Filler::Zj);
}
bool BayerRG(const w5data::ModelRow& m) { return gentl_mosaic(m.key) == kMosaicRG; }
bool BayerBG(const w5data::ModelRow& m) { return gentl_mosaic(m.key) == kMosaicBG; }
bool BayerGR(const w5data::ModelRow& m) { return gentl_mosaic(m.key) == kMosaicGR; }
bool BayerGB(const w5data::ModelRow& m) { return gentl_mosaic(m.key) == kMosaicGB; }

// Trigger selectors: 0 on every camera; the USB 3.0 sensors add the burst and sequence
// triggers, all but the EV76C560 the level-timed exposure, the EV76C570 its own exposure start.
bool LevelTrigger(const w5data::ModelRow& m) {
    return OnUsb30(m) && SensorOf(m) != w5data::Sensor::EV76C560 && SensorOf(m) != w5data::Sensor::EV76C570;
}
bool Ev76c570(const w5data::ModelRow& m) { return SensorOf(m) == w5data::Sensor::EV76C570; }

// Inputs, outputs and output signals: one of each on the CCD and USB 3.0 cameras, four on the
// USB 2.0 and PCI Express cameras.
bool FourLines(const w5data::ModelRow& m) { return OnUsb20(m) || OnPcie(m); }
bool TriggerInput(const w5data::ModelRow& m) { return !OnCcd1394(m); }
bool StaticOutput(const w5data::ModelRow& m) { return !OnCcd1394(m); }
bool SignalsUpTo4(const w5data::ModelRow& m) { return OnUsb20(m) || OnUsb30(m); }
bool Signal5(const w5data::ModelRow& m) { return OnUsb20(m); }
bool Led3(const w5data::ModelRow& m) { return OnUsb30(m); }

// Skipping: the CCD cameras, the CMV sensors and the MT9V034 read every pixel.
bool Skips(const w5data::ModelRow& m) {
    switch (SensorOf(m)) {
    case w5data::Sensor::Ccd:
    case w5data::Sensor::CMV2000:
    case w5data::Sensor::CMV4000:
    case w5data::Sensor::CMV300:
    case w5data::Sensor::MT9V034: return false;
    default: return true;
    }
}

// The window's steps, as the setters of the model's cameras enforce them.
WindowSteps StepsOf(const w5data::ModelRow& m) {
    const int32_t family = FamilyOf(m);
    return WindowStepsOf(family, SensorClassOfCode(family, m.code));
}
int32_t OffsetXStep(const w5data::ModelRow& m) { return StepsOf(m).offsetX; }
int32_t OffsetYStep(const w5data::ModelRow& m) { return StepsOf(m).offsetY; }
int32_t WidthStep(const w5data::ModelRow& m) { return StepsOf(m).width; }
int32_t HeightStep(const w5data::ModelRow& m) { return StepsOf(m).height; }

constexpr EnumEntry kPixelFormats[] = {
    {"Mono8", int32_t(kPfncMono8)},
    {"Mono10", int32_t(kPfncMono10), AnyButZa},
    {"Mono12", int32_t(kPfncMono12), AnyButZa},
    {"Mono14", int32_t(kPfncMono14), Mono14},
    {"BayerGR8", int32_t(kPfncBayerGR8), BayerGR},
    {"BayerRG8", int32_t(kPfncBayerRG8), BayerRG},
    {"BayerGB8", int32_t(kPfncBayerGB8), BayerGB},
    {"BayerBG8", int32_t(kPfncBayerBG8), BayerBG},
    {"BayerGR10", int32_t(kPfncBayerGR10), BayerGR},
    {"BayerRG10", int32_t(kPfncBayerRG10), BayerRG},
    {"BayerGB10", int32_t(kPfncBayerGB10), BayerGB},
    {"BayerBG10", int32_t(kPfncBayerBG10), BayerBG},
    {"BayerGR12", int32_t(kPfncBayerGR12), BayerGR},
    {"BayerRG12", int32_t(kPfncBayerRG12), BayerRG},
    {"BayerGB12", int32_t(kPfncBayerGB12), BayerGB},
    {"BayerBG12", int32_t(kPfncBayerBG12), BayerBG},
    {"BGR8", int32_t(kPfncBGR8), AnyButZa},
    {"BGRa8", int32_t(kPfncBGRa8), AnyButZa},
    {"RGB8_Planar", int32_t(kPfncRGB8_Planar), AnyButZa}};
constexpr EnumEntry kTriggerSelectors[] = {{"FrameStart", 0},
                                           {"ExposureActive", 1, LevelTrigger},
                                           {"FrameBurstStart", 2, OnUsb30},
                                           {"AcquisitionStart", 3, OnUsb30},
                                           {"ExposureStart", 4, Ev76c570}};
constexpr EnumEntry kTriggerSources[] = {
    {"Software", 0}, {"Line1", 1, TriggerInput}, {"Line2", 2, FourLines}, {"Line3", 3, FourLines}, {"Line4", 4, FourLines}};
constexpr EnumEntry kLines[] = {{"Line1", 1}, {"Line2", 2, FourLines}, {"Line3", 3, FourLines}, {"Line4", 4, FourLines}};
constexpr EnumEntry kUserOutputs[] = {
    {"UserOutput1", 1}, {"UserOutput2", 2, FourLines}, {"UserOutput3", 3, FourLines}, {"UserOutput4", 4, FourLines}};
// An output's source: a static level or one of the camera's signals, each also inverted.
constexpr EnumEntry kLineSources[] = {{"Off", 0, StaticOutput},
                                      {"On", 1, StaticOutput},
                                      {"Signal1", 2},
                                      {"Signal1Inverted", 3},
                                      {"Signal2", 4},
                                      {"Signal2Inverted", 5},
                                      {"Signal3", 6, SignalsUpTo4},
                                      {"Signal3Inverted", 7, SignalsUpTo4},
                                      {"Signal4", 8, SignalsUpTo4},
                                      {"Signal4Inverted", 9, SignalsUpTo4},
                                      {"Signal5", 10, Signal5},
                                      {"Signal5Inverted", 11, Signal5}};
constexpr EnumEntry kLeds[] = {{"LED1", 1}, {"LED2", 2}, {"LED3", 3, Led3}};

constexpr EnumEntry kAutomatic[] = {{"Off", 0}, {"Continuous", 2}};
constexpr EnumEntry kBalanceRatioSelectors[] = {{"Red", 0}, {"Green", 1}, {"Blue", 2}};
bool Colour(const w5data::ModelRow& m) { return m.color; }
constexpr EnumEntry kColorFilters[] = {{"None", 0}, {"BayerRG", 1}, {"BayerGB", 2}, {"BayerGR", 3}, {"BayerBG", 4}};

constexpr FeatureKind Enumeration = FeatureKind::Enumeration, Boolean = FeatureKind::Boolean;

constexpr RemoteRegister kMap[] = {
    Text(0x100800, "DeviceVendorName", 32, NoW, nullptr, GetVendorName),
    Text(0x100900, "DeviceModelName", 32, NoW, "device_name"),
    Text(0x101000, "DeviceManufacturerInfo", 48, NoW, nullptr, GetManufacturerInfo),
    Text(0x101100, "DeviceFirmwareVersion", 32, NoW, nullptr, GetFirmwareVersion),
    Text(0x101200, "DeviceID", 48, NoW, "device_sn"),
    Absent(Text(0x101300, "DeviceUserID", 48, W, "device_user_id", GetUserId),
           kCcd1394 | Family(FAMILY_ZD) | Family(FAMILY_ZE)),
    Named(Field(0x101400, "DeviceTemperatureSelector", W, &DeviceRecord::temperatureSelector), Enumeration,
          kTemperatureSelectors),
    Conversion(0x101600, "DeviceTemperature", Float, R, NoW, GetTemperature, nullptr),
    // The camera's hardware version: its FPGA's, which every family reports.
    Text(0x101900, "DeviceVersion", 32, NoW, "version_fpga1"),
    Field(0x101700, "SensorWidth", NoW, &DeviceRecord::sensorWidth),
    Field(0x101800, "SensorHeight", NoW, &DeviceRecord::sensorHeight),
    Payload(Stepped(Param(0x102100, "Width", Int, R, W, "width", 0x202100, 0x302100), WidthStep)),
    Payload(Stepped(Param(0x102200, "Height", Int, R, W, "height", 0x202200, 0x302200), HeightStep)),
    Payload(Named(Conversion(0x102300, "PixelFormat", Int, R, W, GetPixelFormat, SetPixelFormat), Enumeration,
                  kPixelFormats)),
    // Factors from 1, and window offsets from 0: the map has no minimum register for them.
    Payload(AtLeast(Bounded(Conversion(0x102400, "BinningHorizontal", Int, R, W, GetBinning, SetBinning), BinningLimit,
                            false),
                    1)),
    Payload(AtLeast(Bounded(Conversion(0x102500, "BinningVertical", Int, R, W, GetBinning, SetBinning), BinningLimit,
                            false),
                    1)),
    OnModels(Payload(AtLeast(Bounded(Conversion(0x102600, "DecimationHorizontal", Int, R, W, GetSkipping, SetSkipping),
                                     SkippingLimit, false),
                             1)),
             Skips),
    OnModels(Payload(AtLeast(Bounded(Conversion(0x102700, "DecimationVertical", Int, R, W, GetSkipping, SetSkipping),
                                     SkippingLimit, false),
                             1)),
             Skips),
    Stepped(Param(0x102800, "OffsetX", Int, R, W, "offsetX", 0, 0x302800), OffsetXStep),
    Stepped(Param(0x102900, "OffsetY", Int, R, W, "offsetY", 0, 0x302900), OffsetYStep),
    Named(Field(0x103000, "AcquisitionMode", W, &DeviceRecord::acquisitionMode), Enumeration, kAcquisitionModes),
    Command(0x103100, "AcquisitionStart", SetNothing),
    Command(0x103200, "AcquisitionStop", SetNothing),
    Named(Field(0x103300, "ExposureMode", W, &DeviceRecord::exposureMode), Enumeration, kExposureModes),
    // A Float in microseconds, as consumers expect it. The camera takes any whole microsecond in
    // range and integrates the nearest it can (whole rows of the window's row time, which is no
    // whole number of microseconds): it reads what it integrates, and publishes no increment,
    // which whole microseconds would claim falsely.
    InUnit(Param(0x103400, "ExposureTime", Float, R, W, "exposure", 0x203400, 0x303400), "us"),
    Named(Conversion(0x103600, "TriggerSelector", Int, R, W, GetTriggerSelector, SetTriggerSelector), Enumeration,
          kTriggerSelectors),
    Named(Conversion(0x103700, "TriggerMode", Int, R, W, GetTriggerMode, SetTriggerMode), Enumeration, kOffOn),
    Command(0x103800, "TriggerSoftware", SetTriggerSoftware),
    Named(Conversion(0x103900, "TriggerSource", Int, R, W, GetTriggerSource, SetTriggerSource), Enumeration,
          kTriggerSources),
    Named(Field(0x104000, "TriggerActivation", W, &DeviceRecord::triggerActivation), Enumeration,
          kTriggerActivations),
    // The USB 2.0 cameras delay their exposure after a trigger edge.
    OnModels(InUnit(Param(0x104100, "TriggerDelay", Float, R, W, "trigger_delay", 0x204100, 0x304100), "us"), OnUsb20),
    Absent(Named(Param(0x104200, "LineSelector", Int, R, W, "gpo_selector"), Enumeration, kLines), kNoLines),
    Absent(Named(Field(0x104300, "LineMode", NoW, &DeviceRecord::lineMode), Enumeration, kLineModes), kNoLines),
    Absent(Named(Field(0x104400, "LineInverter", W, &DeviceRecord::lineInverter), Boolean, kBoolean), kNoLines),
    Absent(Param(0x104500, "LineStatus", Int, R, NoW, "gpi_level"), kCcd1394),
    Absent(Named(Param(0x104700, "LineSource", Int, R, W, "gpo_mode"), Enumeration, kLineSources), kNoLines),
    Absent(Named(Field(0x104800, "LineFormat", W, &DeviceRecord::lineFormat), Enumeration, kLineFormats), kNoLines),
    Absent(Named(Param(0x104900, "UserOutputSelector", Int, R, W, "gpo_selector"), Enumeration, kUserOutputs), kNoLines),
    Absent(Named(Conversion(0x105000, "UserOutputValue", Int, R, W, GetUserOutputValue, SetUserOutputValue),
                 Boolean, kBoolean),
           kCcd1394),
    Named(Field(0x105300, "GainSelector", W, &DeviceRecord::gainSelector), Enumeration, kGainSelectors),
    InUnit(Param(0x105400, "Gain", Float, R, W, "gain", 0x205400, 0x305400), "dB"),
    Param(0x105500, "WhiteBalanceRed", Float, R, W, "wb_kr", 0x205500, 0x305500),
    Limited(Param(0x105600, "WhiteBalanceGreen", Float, R, W, "wb_kg"), "wb_kg"),
    Limited(Param(0x105700, "WhiteBalanceBlue", Float, R, W, "wb_kb"), "wb_kb"),
    Param(0x105800, "GammaY", Float, R, W, "gammaY", 0x205800, 0x305800),
    Param(0x105900, "GammaC", Float, R, W, "gammaC", 0x205900, 0x305900),
    Limited(Param(0x106000, "Sharpness", Float, R, W, "sharpness"), "sharpness"),
    Absent(Named(Param(0x106100, "LUTEnable", Int, R, W, "LUTEnable"), Boolean, kBoolean), kAllButPcie),
    Absent(Param(0x106200, "LUTIndex", Int, R, W, "LUTIndex", 0, 0x306200), kAllButPcie),
    Absent(Param(0x106300, "LUTValue", Int, R, W, "LUTValue", 0, 0x306300), kAllButPcie),
    Conversion(0x106600, "PayloadSize", Int, R, NoW, GetPayloadSize, nullptr),
    Absent(Named(Param(0x107500, "LEDSelector", Int, R, W, "led_selector"), Enumeration, kLeds), kCcd1394 | Family(FAMILY_ZE)),
    // The selected LED's modes (LED 1 cannot be switched off).
    Absent(Limited(Param(0x107600, "LEDSource", Int, R, W, "led_mode"), "led_mode"), kAllButPcie),
    // From no wait at all to a day, beyond which a camera counts as gone.
    InUnit(Between(Field(0x107800, "AcquisitionTimeout", W, &DeviceRecord::imageTimeoutMs), 0, 24 * 3600 * 1000), "ms"),
    Named(Param(0x108400, "AEAGEnable", Int, R, W, "aeag"), Boolean, kBoolean),
    Limited(Param(0x108500, "AEAGExpPrio", Float, R, W, "exp_priority"), "exp_priority"),
    InUnit(Param(0x108600, "AEAGExpLim", Int, R, W, "ae_max_limit", 0x208600, 0x308600), "us"),
    InUnit(Param(0x108700, "AEAGGainLim", Float, R, W, "ag_max_limit", 0x208700, 0x308700), "dB"),
    Param(0x108800, "AEAGLevel", Int, R, W, "aeag_level", 0x208800, 0x308800),
    Named(Field(0x108900, "colorCorrectionMatrixSelect", W, &DeviceRecord::colourMatrixSelector), Enumeration,
          kColourMatrixCells),
    // Every cell of the matrix has the same limits.
    Limited(Conversion(0x109000, "colorMatrixValue", Float, R, W, GetColourMatrixValue, SetColourMatrixValue), "ccMTX00"),
    Absent(Named(Param(0x109100, "BadpixelCorrection", Int, R, W, "bpc"), Boolean, kBoolean),
           Family(FAMILY_ZD) | Family(FAMILY_ZE)),
    Named(Conversion(0x109400, "BalanceWhiteAuto", Int, R, W, GetBalanceWhiteAuto, SetBalanceWhiteAuto), Enumeration,
          kBalanceWhiteAuto),
    // An Integer (0 or 1) as consumers expect it: 1 locks the payload's features (their
    // descriptions name it), which the producer refuses itself while a stream grabs.
    Between(Field(0x110900, "TLParamsLocked", W, &DeviceRecord::paramsLocked), 0, 1),
    Command(0x111000, "DeviceReset", SetNothing),
    Param(0x111400, "DeviceLinkThroughputLimit", Int, R, W, "limit_bandwidth", 0x211400, 0x311400),
    // The CCD cameras run at the rate their mode gives.
    ReadOnlyOn(Param(0x111900, "AcquisitionFrameRate", Float, R, W, "framerate", 0x211900, 0x311900), kCcd1394),
    Absent(Param(0x112000, "AcquisitionTransportBufferSize", Int, R, W, "acq_transport_buffer_size", 0x212000,
                 0x312000),
           kCcd1394 | Family(FAMILY_ZD)),
    Param(0x112100, "AcquisitionBuffersQueueSize", Int, R, W, "buffers_queue_size", 0x212100, 0x312100),
    Param(0x112200, "AcquisitionBurstFrameCount", Int, R, W, "acq_frame_burst_count", 0x212200, 0x312200),
    Named(Conversion(0x113000, "ExposureAuto", Int, R, W, GetAutomatic, SetAutomatic), Enumeration, kAutomatic),
    Named(Conversion(0x113100, "GainAuto", Int, R, W, GetAutomatic, SetAutomatic), Enumeration, kAutomatic),
    Named(Conversion(0x113500, "PixelColorFilter", Int, R, NoW, GetPixelColorFilter, nullptr), Enumeration,
          kColorFilters),
    // The white balance's factors by colour, on the colour cameras.
    OnModels(Named(Field(0x113700, "BalanceRatioSelector", W, &DeviceRecord::balanceRatioSelector), Enumeration,
                   kBalanceRatioSelectors),
             Colour),
    OnModels(Bounded(Conversion(0x113800, "BalanceRatio", Float, R, W, GetBalanceRatio, SetBalanceRatio),
                     BalanceRatioLimit, true),
             Colour),
    // The USB 3.0 cameras run at the set frame rate in their fixed-rate timing.
    OnModels(Named(Param(0x113600, "AcquisitionFrameRateEnable", Int, R, W, "acq_timing_mode"), Boolean, kBoolean),
             OnUsb30),
};

constexpr int CountAccess(bool write) {
    int n = 0;
    for (const RemoteRegister& r : kMap) {
        if (write) {
            n += r.writable;
        } else {
            n += r.readable + (r.minAddress != 0) + (r.maxAddress != 0);
        }
    }
    return n;
}
static_assert(CountAccess(true) == 63 && CountAccess(false) == 126, "the map's writable and readable addresses");


const char* PartName(RegisterPart part) {
    return part == RegisterPart::Min ? "Min" : part == RegisterPart::Max ? "Max" : "";
}

// The limit of a parameter: "name:min" or "name:max", or the row's own.
int32_t ReadLimit(DeviceRecord& d, const RemoteRegister& r, RegisterPart part, void* cell) {
    if (r.limits) return r.limits(d, part, cell);
    HANDLE camera = d.camera;
    char name[64];
    std::snprintf(name, sizeof name, "%s:%s", r.limitParam, part == RegisterPart::Min ? "min" : "max");
    if (r.type == RegType::Float) return qvGetParamFloat(camera, name, static_cast<float*>(cell));
    return qvGetParamInt(camera, name, static_cast<int32_t*>(cell));
}

int32_t ReadValue(DeviceRecord& d, const RemoteRegister& r, void* cell) {
    if (r.field) {
        WriteInt(cell, std::atomic_ref(d.*r.field).load(std::memory_order_relaxed));
        return QV_OK;
    }
    if (!r.param) return r.get(d, cell);
    if (r.type == RegType::Float) return qvGetParamFloat(d.camera, r.param, static_cast<float*>(cell));
    return qvGetParamInt(d.camera, r.param, static_cast<int32_t*>(cell));
}

// Whether a named register lists the value for the device's model (any value passes a register
// without names).
bool Listed(const RemoteRegister& r, const DeviceRecord& d, int32_t value) {
    const w5data::ModelRow* model = FindModel(d.deviceNumber);
    return r.entries.empty() || std::any_of(r.entries.begin(), r.entries.end(), [&](const EnumEntry& e) {
               return e.value == value && Offers(e, model);
           });
}

// Whether a value lies within the limits the row answers itself.
template <typename T> bool Within(DeviceRecord& d, const RemoteRegister& r, T value) {
    T min = std::numeric_limits<T>::lowest(), max = std::numeric_limits<T>::max();
    if (r.minAddress && r.limits(d, RegisterPart::Min, &min) != QV_OK) return false;
    return r.limits(d, RegisterPart::Max, &max) == QV_OK && value >= min && value <= max;
}
// Whether a number lies within the limits the row answers itself or the description states.
bool WithinOwnLimits(DeviceRecord& d, const RemoteRegister& r, const void* cell) {
    if (r.type == RegType::Int && r.kind == FeatureKind::Value) {
        const int32_t v = ReadInt(cell);
        if ((!r.minAddress && v < r.minimum) || (!r.maxAddress && v > r.maximum)) return false;
    }
    if (!r.limits) return true;
    return r.type == RegType::Float ? Within(d, r, ReadFloat(cell)) : Within(d, r, ReadInt(cell));
}

int32_t WriteValue(DeviceRecord& d, const RemoteRegister& r, const void* cell) {
    // The acquisition thread reads fields (the image time-out) while the consumer writes them.
    if (r.field) {
        std::atomic_ref(d.*r.field).store(ReadInt(cell), std::memory_order_relaxed);
        return QV_OK;
    }
    if (r.param && r.type == RegType::Float) return qvSetParamFloat(d.camera, r.param, ReadFloat(cell));
    if (r.param) return qvSetParamInt(d.camera, r.param, ReadInt(cell));
    return r.set(d, cell);
}

// Whether a stream of the device grabs into its buffers.
bool Grabbing(const DeviceRecord& d) {
    return std::any_of(d.streams.begin(), d.streams.end(), [](const StreamRecord* s) { return s && s->grabbing; });
}

void TraceNumber(const char* head, const RemoteRegister& r, RegisterPart part, const void* cell, int32_t status) {
    if (r.type == RegType::Float)
        TracePrint("%s %s%sReg = %4.2f, result %i\n", head, r.name, PartName(part), double(ReadFloat(cell)), int(status));
    else
        TracePrint("%s %s%sReg = %i, result %i\n", head, r.name, PartName(part), int(ReadInt(cell)), int(status));
}

} // namespace

const std::span<const RemoteRegister> kRemoteRegisters{kMap};


const RemoteRegister* FindRemoteRegister(uint64_t address, RegisterPart* part) {
    if (address >> 32) return nullptr;
    for (const RemoteRegister& r : kMap) {
        if (address == r.address) {
            *part = RegisterPart::Value;
            return &r;
        }
        if (r.minAddress && address == r.minAddress) {
            *part = RegisterPart::Min;
            return &r;
        }
        if (r.maxAddress && address == r.maxAddress) {
            *part = RegisterPart::Max;
            return &r;
        }
    }
    return nullptr;
}

int32_t gentl_getParam(DeviceRecord& d, uint32_t addressLow, uint32_t addressHigh, void* buffer, size_t* size) {
    RegisterPart part = RegisterPart::Value;
    const RemoteRegister* r = FindRemoteRegister(uint64_t(addressHigh) << 32 | addressLow, &part);
    if (!r || (part == RegisterPart::Value && !r->readable)) {
        TracePrint("\n");
        return QV_UNKNOWN_PARAM;
    }
    if (!buffer || !size || *size == 0 || (r->type != RegType::Text && *size < 4)) {
        TracePrint("READ_PORT %s%sReg - buffer missing or too small\n", r->name, PartName(part));
        return QV_WRONG_PARAM_SIZE;
    }
    if (r->type == RegType::Text) {
        char text[kMaxText + 1] = {};
        const int32_t status = r->get ? r->get(d, text) : qvGetParamString(d.camera, r->param, text, r->textSize);
        text[r->textSize] = 0;
        const size_t n = std::min<size_t>(*size, r->textSize);
        std::memcpy(buffer, text, n);
        *size = n;
        TracePrint("READ_PORT %sReg = %s, result %i\n", r->name, text, int(status));
        return status;
    }
    // The register keeps the caller's bytes where a conversion writes nothing.
    unsigned char cell[4];
    std::memcpy(cell, buffer, sizeof cell);
    const int32_t status = part == RegisterPart::Value ? ReadValue(d, *r, cell) : ReadLimit(d, *r, part, cell);
    std::memcpy(buffer, cell, sizeof cell);
    *size = sizeof cell;
    TraceNumber("READ_PORT", *r, part, cell, status);
    return status;
}

int32_t gentl_setParam(DeviceRecord& d, uint32_t addressLow, uint32_t addressHigh, const void* buffer, size_t* size) {
    RegisterPart part = RegisterPart::Value;
    const RemoteRegister* r = FindRemoteRegister(uint64_t(addressHigh) << 32 | addressLow, &part);
    if (!r || part != RegisterPart::Value || !WritableOn(*r, FindModel(d.deviceNumber))) {
        TracePrint("\n");
        return QV_UNKNOWN_PARAM;
    }
    if (!buffer || !size || *size == 0 || (r->type != RegType::Text && *size < 4)) {
        TracePrint("WRITE_PORT %sReg - buffer missing or too small\n", r->name);
        return QV_WRONG_PARAM_SIZE;
    }
    if (r->type == RegType::Text) {
        char text[kMaxText + 1] = {};
        const size_t n = std::min<size_t>(*size, r->textSize);
        std::memcpy(text, buffer, n);
        *size = n;
        const int32_t status = qvSetParamString(d.camera, r->param, text, DWORD(std::strlen(text) + 1));
        TracePrint("\n");
        return status;
    }
    unsigned char cell[4];
    std::memcpy(cell, buffer, sizeof cell);
    *size = sizeof cell;
    if (r->payload && Grabbing(d)) {
        TracePrint("WRITE_PORT %sReg - refused while the stream grabs\n", r->name);
        return QV_ACQUISITION_ALREADY_UP;
    }
    const int32_t status = Listed(*r, d, ReadInt(cell)) && WithinOwnLimits(d, *r, cell)
                               ? WriteValue(d, *r, cell)
                               : QV_WRONG_PARAM_VALUE;
    TraceNumber("WRITE_PORT", *r, part, cell, status);
    return status;
}

} // namespace gentl
