/*
 * Turns the text of a camera profile into the za key words and default gain held in the camera,
 * and writes calibration values back as rows of the same form. za_ParseCCDparams marks each key as
 * unset, passes the rows one at a time to za_ParseLine, then looks for keys still unset.
 * za_ParseLine finds the key by name in kKeyTable and StoreValue checks the value against that
 * entry before storing it. The unset marks, -1 for integers and all ones for Mosaic, lie outside
 * what the table admits for integers, which is how a missing key is told from a zero.
 */
#include "families/za/za_profile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/camera_context.h"
#include "families/za/za_registers.h"
#include "platform/text_rows.h"
#include "w5api/w5status.h"

namespace {

constexpr int kRowBytes = 256;
constexpr float kDefaultTHa = 0.029879898f;
constexpr float kDefaultTHb = -267.7612f;
constexpr uint32_t kUnsetMosaic = 0xFFFFFFFF;
constexpr int32_t kMaxExtent = 16384; // lines or pixels; keeps every product of them in 32 bits
// The frame layout stores a line as an even and an odd half filled 64 samples at a time.
constexpr int32_t kLineUnit = 64;

// The values index both kKeyTable and the pointer list in KeyWord, so a key added or moved here
// must be added or moved in both.
enum Key { Htotal, Hdummy, HblackLeft, HblackRight, Vtotal, Fields, Mosaic, Hrecord, Vrecord, Horigin, Vorigin,
           BPL_Xoff, BPL_Yoff, DefGain, kKeys };

// The keys in the order of their search (the first name found in the row decides), with the
// values each can take.
constexpr struct {
    const char* name;
    // Both limits are inclusive and the value must be a multiple of unit: an Htotal of 1024
    // passes, 1000 is refused as 1000 % 64 leaves 40. No minimum may fall below 0, or -1 could no
    // longer mean unset.
    int32_t min, max, unit;
} kKeyTable[kKeys] = {
    {"Htotal", kLineUnit, kMaxExtent, kLineUnit}, {"Hdummy", 0, kMaxExtent, 1},  {"HblackLeft", 0, kMaxExtent, 1},
    {"HblackRight", 0, kMaxExtent, 1},           {"Vtotal", 1, kMaxExtent, 1},  {"Fields", 1, 4, 1},
    {"Mosaic", 0, 0, 1},                         {"Hrecord", 1, kMaxExtent, 1}, {"Vrecord", 1, kMaxExtent, 1},
    {"Horigin", 0, kMaxExtent, 1},               {"Vorigin", 0, kMaxExtent, 1}, {"BPL_Xoff", 0, kMaxExtent, 1},
    {"BPL_Yoff", 0, kMaxExtent, 1},              {"DefGain", 0, int32_t(za::kMaxGainCode), 1}};

// The word of an integer key.
int32_t& KeyWord(_CAMERA& cam, Key key) {
    ZaProfileKeys& k = cam.za.keys;
    // Mosaic has a null entry because it is text, not an integer; callers must branch off before
    // asking for it.
    int32_t* const words[kKeys] = {&k.Htotal,  &k.Hdummy,  &k.HblackLeft, &k.HblackRight, &k.Vtotal,
                                   &k.Fields,  nullptr,    &k.Hrecord,    &k.Vrecord,     &k.Horigin,
                                   &k.Vorigin, &k.BPL_Xoff, &k.BPL_Yoff,  &cam.ccdProfile.DefGain};
    return *words[key];
}

uint32_t MosaicWord(const ZaProfileKeys& k) {
    uint32_t word;
    std::memcpy(&word, k.Mosaic, sizeof word);
    return word;
}

bool Given(_CAMERA& cam, Key key) {
    return key == Mosaic ? MosaicWord(cam.za.keys) != kUnsetMosaic : KeyWord(cam, key) != -1;
}

void ResetKeys(_CAMERA& cam) {
    for (int key = 0; key < kKeys; ++key)
        if (key != Mosaic) KeyWord(cam, Key(key)) = -1;
    std::memset(cam.za.keys.Mosaic, 0xFF, sizeof cam.za.keys.Mosaic);
}

// Stores the row's value of the key. 0 (also for a row without a value) or 22.
int32_t StoreValue(_CAMERA& cam, Key key, const char* row) {
    const char* equals = std::strchr(row, '=');
    const char* value = equals != nullptr ? skip_ws(equals + 1) : nullptr;
    if (value == nullptr) return ZA_OK;
    if (key == Mosaic) {
        // Four characters as they stand; a shorter value is padded with zeros.
        char code[4] = {};
        std::memcpy(code, value, strnlen(value, sizeof code));
        std::memcpy(cam.za.keys.Mosaic, code, sizeof code);
        return ZA_OK;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    // No digits counts as no value and leaves the key as it was. Text after the digits is ignored,
    // so "12abc" stores 12.
    if (end == value) return ZA_OK;
    const auto& range = kKeyTable[key];
    if (errno == ERANGE || number < range.min || number > range.max || number % range.unit != 0)
        return ZA_ERR_PROFILE;
    KeyWord(cam, key) = int32_t(number);
    return ZA_OK;
}

void AppendRow(char* text, const char* format, const char* key, double value) {
    char row[kRowBytes];
    std::snprintf(row, sizeof row, format, key, value);
    std::strcat(text, row);
}

} // namespace

int32_t za_ParseLine(_CAMERA* cam, char* row) {
    if (cam == nullptr || row == nullptr || row[0] != '-' || std::strstr(row, "Sensor") != nullptr) return ZA_OK;
    // The name may stand anywhere in the row, not just after the dash.
    for (int key = 0; key < kKeys; ++key)
        if (std::strstr(row, kKeyTable[key].name) != nullptr) return StoreValue(*cam, Key(key), row);
    return ZA_ERR_PROFILE_KEY;
}

int32_t za_ParseCCDparams(DeviceHandle*, _CAMERA* cam, char* text) {
    ResetKeys(*cam);
    cam->ccdProfile.THa = kDefaultTHa;
    cam->ccdProfile.THb = kDefaultTHb;
    if (text == nullptr) return ZA_ERR_CCD_PARAMS;
    int32_t running = ZA_OK;
    // Sticky, unlike running, which each non-blank row overwrites: one refused value fails the
    // whole text even when later rows are good.
    bool refused = false;
    char row[kRowBytes];
    for (const char* next = GetRow(text, row, sizeof row); next != nullptr; next = GetRow(next, row, sizeof row)) {
        if (skip_ws(row) == nullptr) continue;
        const int32_t result = za_ParseLine(cam, row);
        refused |= result == ZA_ERR_PROFILE;
        running = result == ZA_ERR_PROFILE_KEY ? ZA_ERR_PROFILE_KEY : ZA_OK;
    }
    // A refused value outranks a missing key, and a missing key outranks an unknown one.
    if (refused) return ZA_ERR_PROFILE;
    for (int key = 0; key < kKeys; ++key)
        if (!Given(*cam, Key(key))) return ZA_ERR_CCD_PARAMS;
    return running;
}

int32_t za_CreateProfile(DeviceHandle*, _CAMERA* cam, char* text) {
    const CcdProfileWords& words = cam->ccdProfile;
    char row[kRowBytes];
    std::snprintf(row, sizeof row, "-%s=%d\n", "DefGain", int(words.DefGain));
    std::strcat(text, row);
    // Six decimals are written, so the default THa of 0.029879898 appears as 2.987990e-02.
    AppendRow(text, "-%s=%9e\n", "THa", words.THa);
    AppendRow(text, "-%s=%9e\n", "THb", words.THb);
    AppendRow(text, "-%s=%.1f\n", "VSUB", words.Vsub);
    return ZA_OK;
}
