// Colour, look-up table and automatic-control parameters. Apart from the look-up table and
// colour management, which reach the camera at once, they are stored for the next images.
#include <algorithm>
#include <cstring>
#include <string>

#include "device/qv_device_setup.h"
#include "qv_model_list.h"
#include "qv/param_access.h"
#include "qv/qv_settings.h"
#include "qv/qv_state.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

// AnswerProfile and SetProfile take their field as an array of exactly this size, so a profile
// field of another length in the shared record would not compile.
constexpr uint32_t kTextSize = 4096;
// The large size is also the bound that LutEntry applies to the stored index.
constexpr int32_t kLutSmall = 1024, kLutLarge = 4096;
constexpr uint16_t kLutVersion = 1, kLutSize = sizeof(LUT);
constexpr int32_t kMaxAeLimit = 1000000;
constexpr int32_t kMinAeagLevel = 10, kMaxAeagLevel = 90;
// Reported as ":inc" only; the setters do not round a value to these steps.
constexpr float kStep = 0.01f, kGainStep = 0.1f;
// sizeof(LUT) is written into the record handed to zaSetLUT, so a change of its layout must stop
// the build here.
static_assert(sizeof(LUT) == 4108);

// Entries of the camera's look-up table, by its device name; 0 when the name cannot be read
// (*status holds why).
int32_t LutEntries(HANDLE handle, int32_t* status) {
    // The zero fill, together with the byte held back from the call's size, keeps the name
    // terminated for strcmp.
    char name[kTextSize] = {};
    *status = zaGetDeviceName(handle, name, kTextSize - 1);
    if (*status != 0) return 0;
    // The comparison is exact, so a device name that is not in the list counts as having 1024
    // entries.
    for (const char* model : w5data::kLut4096Models)
        if (std::strcmp(name, model) == 0) return kLutLarge;
    return kLutSmall;
}

// The stored table entry of the index, which the shared record keeps in range.
uint8_t* LutEntry(QV_DEVICE_SETUP* s) {
    // The test uses the large table size, not the camera's own entry count, so it needs no device
    // call. Callers turn the null into QV_INVALID_ARG.
    return s->lut_index >= 0 && s->lut_index < kLutLarge ? &s->lut.table[s->lut_index] : nullptr;
}

int32_t GetLutIndex(const ParamRead& r) {
    if (NoLookUpTable(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t status = 0;
    // Only ":max" (pick 2) depends on the camera, so only then is its name read. For the other
    // modifiers the small size is a placeholder that never reaches the answer. A camera with 4096
    // entries answers 4095.
    const int32_t entries = ReadModifier(r.modifier) == 2 ? LutEntries(r.handle, &status) : kLutSmall;
    if (status != 0) return status;
    return AnswerInt(r, r.setup->lut_index, 0, entries - 1, 1);
}

int32_t SetLutIndex(const ParamWrite& w) {
    if (NoLookUpTable(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t status = 0;
    // The entry count comes from the camera before the value is parsed, so a device error takes
    // precedence over a wrong value. The stored index changes only after both checks have passed.
    const int32_t entries = LutEntries(w.handle, &status);
    if (status != 0) return status;
    int32_t v;
    if (int32_t parsed = ReadInt(w, &v)) return parsed;
    if (!InRange(v, 0, entries - 1)) return QV_WRONG_PARAM_VALUE;
    w.setup->lut_index = v;
    return QV_OK;
}

// Reads the entry that "LUTIndex" last selected; the index does not advance, so reading a run of
// entries means writing the index before each one.
int32_t GetLutValue(const ParamRead& r) {
    if (NoLookUpTable(r.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    const uint8_t* entry = LutEntry(r.setup);
    if (entry == nullptr) return QV_INVALID_ARG;
    return AnswerInt(r, *entry, 0, 255, 1);
}

// Changes the entry selected by "LUTIndex", so the index has to be written first. The stored table
// takes the value whether or not the look-up table is enabled; the camera is called only while it
// is.
int32_t SetLutValue(const ParamWrite& w) {
    if (NoLookUpTable(w.setup->family)) return QV_NOT_SUPPORTED_PARAM;
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 255, &v)) return status;
    QV_DEVICE_SETUP* s = w.setup;
    uint8_t* entry = LutEntry(s);
    if (entry == nullptr) return QV_INVALID_ARG;
    s->lut.version = kLutVersion;
    s->lut.size = kLutSize;
    *entry = uint8_t(v);
    if (s->lut_enable) {
        // Only the one entry goes to the camera.
        s->lut.first = s->lut.last = uint16_t(s->lut_index);
        // Cleared so that the entry just stored is what this call asks for, not the default table.
        s->lut.useDefault = 0;
        zaSetLUT(w.handle, &s->lut);
    }
    return QV_OK;
}

// --- colour management ---

// A stored profile name, or null for the camera's own default.
const char* ProfileOrDefault(const char* text) { return text[0] != '\0' ? text : nullptr; }

// Mode 0 ends the transform, while 1 and 2 start one from the two stored profiles and differ only
// in the last argument. The caller passes the mode because SetCms applies a new one before storing
// it, whereas SetProfile applies the stored one.
int32_t ApplyCms(HANDLE handle, QV_DEVICE_SETUP* s, int32_t mode) {
    if (mode == 0) return zaUninitCMS(handle);
    return zaInitCMS(handle, ProfileOrDefault(s->input_cms_profile), ProfileOrDefault(s->output_cms_profile), 0,
                     mode == 2 ? 1 : 0);
}

int32_t GetCms(const ParamRead& r) { return AnswerInt(r, r.setup->cms_mode, 0, 2, 1); }

int32_t SetCms(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 2, &v)) return status;
    const int32_t status = ApplyCms(w.handle, w.setup, v);
    w.setup->cms_mode = v;
    // Switching off answers 0 whatever zaUninitCMS returned; for modes 1 and 2 the caller gets the
    // status of zaInitCMS.
    return v == 0 ? QV_OK : status;
}

int32_t GetApplyCms(const ParamRead& r) { return AnswerInt(r, r.setup->apply_cms, 0, 1, 1); }

// Only the flag is stored; unlike "cms", this write makes no camera call.
int32_t SetApplyCms(const ParamWrite& w) {
    return SetIntIn(w, 0, 1, w.setup->apply_cms);
}

// A text has no minimum, maximum or increment, so only ":value" is answered. The length passed on
// leaves out the terminator.
int32_t AnswerProfile(const ParamRead& r, const char (&field)[kTextSize]) {
    if (ReadModifier(r.modifier) != 0) return QV_NOT_SUPPORTED_PARAM_INFO;
    return qvGetParamInfoString(r.value, r.size, r.type, field, uint32_t(strnlen(field, kTextSize - 1)));
}

// Shared by the input and output profile. The text is fully checked before the field is touched,
// so a refused write leaves the old name in place.
int32_t SetProfile(const ParamWrite& w, char (&field)[kTextSize]) {
    if (w.type != PRM_TYPE_STRING) return QV_WRONG_PARAM_TYPE;
    const char* text = static_cast<const char*>(w.value);
    // The size is tested before the first character, so an empty buffer is never read. An empty
    // text is refused, which means that a stored name can be replaced here but not cleared.
    if (w.size > kTextSize || w.size == 0 || text[0] == '\0') return QV_WRONG_PARAM_VALUE;
    // A full buffer of 4096 bytes is read only up to 4095, so the last byte of the field stays the
    // zero written by the next line.
    const size_t length = strnlen(text, std::min<uint32_t>(w.size, kTextSize - 1));
    std::memset(field, 0, kTextSize);
    std::memcpy(field, text, length);
    // While a transform exists the new profile waits for the next "cms" change from 0.
    ApplyCms(w.handle, w.setup, w.setup->cms_mode);
    return QV_OK;
}

int32_t GetInputProfile(const ParamRead& r) { return AnswerProfile(r, r.setup->input_cms_profile); }
int32_t SetInputProfile(const ParamWrite& w) { return SetProfile(w, w.setup->input_cms_profile); }
int32_t GetOutputProfile(const ParamRead& r) { return AnswerProfile(r, r.setup->output_cms_profile); }
int32_t SetOutputProfile(const ParamWrite& w) { return SetProfile(w, w.setup->output_cms_profile); }

// --- the colour pipeline's values, doubles in the filter record, floats at the interface ---

// A float in [lo, hi] stored through `store`.
template <typename Store> int32_t SetFloatIn(const ParamWrite& w, float lo, float hi, Store store) {
    // The store callback runs only after parsing and the range test have succeeded, so a failed
    // write leaves the record untouched. InRange is false for a NaN, which refuses the text "nan"
    // as well.
    float v;
    if (int32_t status = ReadFloat(w, &v)) return status;
    if (!InRange(v, lo, hi)) return QV_WRONG_PARAM_VALUE;
    store(w.setup, v);
    return QV_OK;
}

// The channel is a template argument because a table row holds a plain function pointer, which
// cannot carry an index. Channels 0, 1 and 2 serve "wb_kr", "wb_kg" and "wb_kb".
template <int Channel> int32_t GetWhiteBalance(const ParamRead& r) {
    return AnswerFloat(r, float(r.setup->filter.whiteBalance[Channel]), 0.0f, 8.0f, kStep);
}
template <int Channel> int32_t SetWhiteBalance(const ParamWrite& w) {
    return SetFloatIn(w, 0.0f, 8.0f, [](QV_DEVICE_SETUP* s, float v) { s->filter.whiteBalance[Channel] = v; });
}

// The setter does not look at the value; the write itself is the request, so writing 0 has the
// same effect as writing 1.
int32_t SetManualWb(const ParamWrite& w) {
    w.setup->manual_wb_request = 1; // the next colour image measures the white balance once
    return QV_OK;
}

int32_t GetGammaY(const ParamRead& r) { return AnswerFloat(r, float(r.setup->filter.luminanceGamma), 0.3f, 1.0f, kStep); }
// The bound itself is accepted: the text "0.3" is converted to the same float as the constant
// 0.3f.
int32_t SetGammaY(const ParamWrite& w) {
    return SetFloatIn(w, 0.3f, 1.0f, [](QV_DEVICE_SETUP* s, float v) { s->filter.luminanceGamma = v; });
}
int32_t GetGammaC(const ParamRead& r) { return AnswerFloat(r, float(r.setup->filter.chromaGamma), 0.0f, 1.0f, kStep); }
int32_t SetGammaC(const ParamWrite& w) {
    return SetFloatIn(w, 0.0f, 1.0f, [](QV_DEVICE_SETUP* s, float v) { s->filter.chromaGamma = v; });
}
int32_t GetSharpness(const ParamRead& r) { return AnswerFloat(r, float(r.setup->filter.sharpness), -4.0f, 4.0f, kStep); }
int32_t SetSharpness(const ParamWrite& w) {
    return SetFloatIn(w, -4.0f, 4.0f, [](QV_DEVICE_SETUP* s, float v) { s->filter.sharpness = v; });
}

template <int Row, int Column> int32_t GetMatrix(const ParamRead& r) {
    return AnswerFloat(r, float(r.setup->filter.colorMatrix[Row][Column]), -8.0f, 8.0f, kStep);
}
// Row and column are fixed at compile time, so the lambda needs no capture and no index has to be
// checked at run time.
template <int Row, int Column> int32_t SetMatrix(const ParamWrite& w) {
    return SetFloatIn(w, -8.0f, 8.0f, [](QV_DEVICE_SETUP* s, float v) { s->filter.colorMatrix[Row][Column] = v; });
}

// The default matrix is applied first and then read back, so the stored record follows the
// library's own numbers; swapping the calls would store the matrix that was in force before. Only
// the matrix is copied, so white balance, gammas and sharpness in the record stay as the user set
// them. The written value is ignored.
int32_t SetDefaultMatrix(const ParamWrite& w) {
    zaApplyDefaultColorCorrectionMatrix(w.handle);
    ZAFILTER work{};
    const int32_t status = zaGetFilter(w.handle, &work);
    std::memcpy(&w.setup->filter.colorMatrix, &work.colorMatrix, sizeof work.colorMatrix);
    return status;
}

// --- automatic exposure and gain, bad-pixel correction ---

int32_t GetAutoWb(const ParamRead& r) { return AnswerInt(r, r.setup->auto_wb, 0, 1, 1); }
int32_t SetAutoWb(const ParamWrite& w) { return SetIntIn(w, 0, 1, w.setup->auto_wb); }
int32_t GetAeag(const ParamRead& r) { return AnswerInt(r, r.setup->aeag, 0, 1, 1); }
int32_t SetAeag(const ParamWrite& w) { return SetIntIn(w, 0, 1, w.setup->aeag); }

// The exposure region inside the image: offset plus size at most the image's extent.
int32_t Width(const QV_DEVICE_SETUP* s) { return ReadSettings(*s).width; }
// Read from the current settings at each call, so the region's limits follow a change of image
// size without being stored anywhere.
int32_t Height(const QV_DEVICE_SETUP* s) { return ReadSettings(*s).height; }
int32_t GetRoiX(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerInt(r, s->aeag_roi_x, 0, Width(s) - s->aeag_roi_width, 1);
}
// The limit depends on the stored region width: in an image 1280 wide, a region of 400 can start
// at 880 at most.
int32_t SetRoiX(const ParamWrite& w) { return SetIntIn(w, 0, Width(w.setup) - w.setup->aeag_roi_width, w.setup->aeag_roi_x); }
int32_t GetRoiY(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerInt(r, s->aeag_roi_y, 0, Height(s) - s->aeag_roi_height, 1);
}
int32_t SetRoiY(const ParamWrite& w) {
    return SetIntIn(w, 0, Height(w.setup) - w.setup->aeag_roi_height, w.setup->aeag_roi_y);
}
int32_t GetRoiWidth(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerInt(r, s->aeag_roi_width, 0, Width(s) - s->aeag_roi_x, 1);
}
// The counterpart of the offset's limit, which makes the order of writes matter. With an image
// 1280 wide and an offset of 880, the width can reach only 400; to cover the whole image, set the
// offset to 0 first and then the width to 1280.
int32_t SetRoiWidth(const ParamWrite& w) {
    return SetIntIn(w, 0, Width(w.setup) - w.setup->aeag_roi_x, w.setup->aeag_roi_width);
}
int32_t GetRoiHeight(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    return AnswerInt(r, s->aeag_roi_height, 0, Height(s) - s->aeag_roi_y, 1);
}
// As with the width, the vertical offset has to be lowered before the height can grow past the
// remaining rows.
int32_t SetRoiHeight(const ParamWrite& w) {
    return SetIntIn(w, 0, Height(w.setup) - w.setup->aeag_roi_y, w.setup->aeag_roi_height);
}

int32_t GetExpPriority(const ParamRead& r) { return AnswerFloat(r, r.setup->exp_priority, 0.0f, 1.0f, kStep); }
int32_t SetExpPriority(const ParamWrite& w) {
    return SetFloatIn(w, 0.0f, 1.0f, [](QV_DEVICE_SETUP* s, float v) { s->exp_priority = v; });
}
int32_t GetAeMaxLimit(const ParamRead& r) { return AnswerInt(r, r.setup->ae_max_limit, 0, kMaxAeLimit, 1); }
int32_t SetAeMaxLimit(const ParamWrite& w) { return SetIntIn(w, 0, kMaxAeLimit, w.setup->ae_max_limit); }

int32_t GetAgMaxLimit(const ParamRead& r) {
    const QV_DEVICE_SETUP* s = r.setup;
    // The limits are the gain range held in the device record, not constants, so ":min" and ":max"
    // can differ between cameras.
    return AnswerFloat(r, s->ag_max_limit, s->gain_min, s->gain_max, kGainStep);
}
int32_t SetAgMaxLimit(const ParamWrite& w) {
    float v;
    if (int32_t status = ReadFloat(w, &v)) return status;
    // The comparison is negated on purpose: with a NaN, v <= gain_max is false and the write is
    // refused, while a plain v > gain_max would let it through.
    if (!(v <= w.setup->gain_max)) return QV_WRONG_PARAM_VALUE; // no lower bound; NaN refused
    w.setup->ag_max_limit = v;
    return QV_OK;
}

int32_t GetAeagLevel(const ParamRead& r) { return AnswerInt(r, r.setup->aeag_level, kMinAeagLevel, kMaxAeagLevel, 1); }
int32_t SetAeagLevel(const ParamWrite& w) { return SetIntIn(w, kMinAeagLevel, kMaxAeagLevel, w.setup->aeag_level); }

int32_t GetBpc(const ParamRead& r) { return AnswerInt(r, r.setup->bpc, 0, 1, 1); }
// Switching correction on needs a bad-pixel list from the camera; switching it off makes no camera
// call. A refused write leaves the stored flag as it was.
int32_t SetBpc(const ParamWrite& w) {
    int32_t v;
    if (int32_t status = ReadIntIn(w, 0, 1, &v)) return status;
    // Correction off needs no list: a camera without one is already not corrected.
    if (v == 0) {
        w.setup->bpc = 0;
        return QV_OK;
    }
    BADPIXELSTATISTICS* list = nullptr;
    // The order of the tests matters: the list is dereferenced only after the call has succeeded
    // and the pointer is known to be set. An empty list counts as none.
    if (zaGetBadPixelsList(w.handle, &list) != 0 || list == nullptr || list->entry_count == 0) return QV_NOT_SUPPORTED;
    w.setup->bpc = v;
    return QV_OK;
}

// Each row pairs a public name with its natural type, getter and setter, in that order. For the
// matrix, the two digits of the name are the row and column given to the templates, and nothing
// checks that they agree. The two rows with a null getter act as commands, and reading them
// answers 107. No row sets the last field, so the default out-of-range answer applies.
constexpr ParamRow kRows[] = {
    {"LUTIndex", PRM_TYPE_INT, GetLutIndex, SetLutIndex},
    {"LUTValue", PRM_TYPE_INT, GetLutValue, SetLutValue},
    {"cms", PRM_TYPE_INT, GetCms, SetCms},
    {"apply_cms", PRM_TYPE_INT, GetApplyCms, SetApplyCms},
    {"input_cms_profile", PRM_TYPE_STRING, GetInputProfile, SetInputProfile},
    {"output_cms_profile", PRM_TYPE_STRING, GetOutputProfile, SetOutputProfile},
    {"wb_kr", PRM_TYPE_FLOAT, GetWhiteBalance<0>, SetWhiteBalance<0>},
    {"wb_kg", PRM_TYPE_FLOAT, GetWhiteBalance<1>, SetWhiteBalance<1>},
    {"wb_kb", PRM_TYPE_FLOAT, GetWhiteBalance<2>, SetWhiteBalance<2>},
    {"manual_wb", PRM_TYPE_INT, nullptr, SetManualWb},
    {"auto_wb", PRM_TYPE_INT, GetAutoWb, SetAutoWb},
    {"gammaY", PRM_TYPE_FLOAT, GetGammaY, SetGammaY},
    {"gammaC", PRM_TYPE_FLOAT, GetGammaC, SetGammaC},
    {"sharpness", PRM_TYPE_FLOAT, GetSharpness, SetSharpness},
    {"ccMTX00", PRM_TYPE_FLOAT, GetMatrix<0, 0>, SetMatrix<0, 0>},
    {"ccMTX01", PRM_TYPE_FLOAT, GetMatrix<0, 1>, SetMatrix<0, 1>},
    {"ccMTX02", PRM_TYPE_FLOAT, GetMatrix<0, 2>, SetMatrix<0, 2>},
    {"ccMTX03", PRM_TYPE_FLOAT, GetMatrix<0, 3>, SetMatrix<0, 3>},
    {"ccMTX10", PRM_TYPE_FLOAT, GetMatrix<1, 0>, SetMatrix<1, 0>},
    {"ccMTX11", PRM_TYPE_FLOAT, GetMatrix<1, 1>, SetMatrix<1, 1>},
    {"ccMTX12", PRM_TYPE_FLOAT, GetMatrix<1, 2>, SetMatrix<1, 2>},
    {"ccMTX13", PRM_TYPE_FLOAT, GetMatrix<1, 3>, SetMatrix<1, 3>},
    {"ccMTX20", PRM_TYPE_FLOAT, GetMatrix<2, 0>, SetMatrix<2, 0>},
    {"ccMTX21", PRM_TYPE_FLOAT, GetMatrix<2, 1>, SetMatrix<2, 1>},
    {"ccMTX22", PRM_TYPE_FLOAT, GetMatrix<2, 2>, SetMatrix<2, 2>},
    {"ccMTX23", PRM_TYPE_FLOAT, GetMatrix<2, 3>, SetMatrix<2, 3>},
    {"ccMTX30", PRM_TYPE_FLOAT, GetMatrix<3, 0>, SetMatrix<3, 0>},
    {"ccMTX31", PRM_TYPE_FLOAT, GetMatrix<3, 1>, SetMatrix<3, 1>},
    {"ccMTX32", PRM_TYPE_FLOAT, GetMatrix<3, 2>, SetMatrix<3, 2>},
    {"ccMTX33", PRM_TYPE_FLOAT, GetMatrix<3, 3>, SetMatrix<3, 3>},
    {"defccMTX", PRM_TYPE_INT, nullptr, SetDefaultMatrix},
    {"aeag", PRM_TYPE_INT, GetAeag, SetAeag},
    {"aeag_roi_offset_x", PRM_TYPE_INT, GetRoiX, SetRoiX},
    {"aeag_roi_offset_y", PRM_TYPE_INT, GetRoiY, SetRoiY},
    {"aeag_roi_width", PRM_TYPE_INT, GetRoiWidth, SetRoiWidth},
    {"aeag_roi_height", PRM_TYPE_INT, GetRoiHeight, SetRoiHeight},
    {"exp_priority", PRM_TYPE_FLOAT, GetExpPriority, SetExpPriority},
    {"ae_max_limit", PRM_TYPE_INT, GetAeMaxLimit, SetAeMaxLimit},
    {"ag_max_limit", PRM_TYPE_FLOAT, GetAgMaxLimit, SetAgMaxLimit},
    {"aeag_level", PRM_TYPE_INT, GetAeagLevel, SetAeagLevel},
    {"bpc", PRM_TYPE_INT, GetBpc, SetBpc},
};

} // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible only here. The span refers to kRows without copying it, which
// holds because the table has static storage.
const std::span<const ParamRow> kColourParams{kRows};
