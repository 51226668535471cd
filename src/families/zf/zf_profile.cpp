/*
 * Fills the camera's profile tables from text, fits the readout patterns to the link and uploads
 * them, and turns profile values and factory data back into text. A full parse goes rows, chunk
 * select, stretch, upload, check; a camera's own profile only overlays rows on the tables already
 * there and derives again. The parsers share the tables in cam->profile, and the row parser comes
 * from the family's function table, so its absence ends either parse before anything changes.
 */
#include "families/zf/zf_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_mode_ops.h"
#include "families/family_runtime.h"
#include "families/profile_parser.h"
#include "families/zf/zf_registers.h"
#include "platform/text_rows.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr int kRowBytes = 256;
// 32 words of 4 bytes make 128 bytes per write.
constexpr uint32_t kPatternBlockWords = 32;
constexpr uint32_t kPatternEnd = 0xFFFFF; // filler behind a pattern's last timing word
constexpr uint32_t kCountBits = 0xFFF;
constexpr double kDefaultStretch = 14;
constexpr uint32_t kFactoryBlock = 4096;
constexpr uint32_t kFactoryText = 256;
constexpr const char* kNotSet = "Not set";

ParseLineSlot ParseLineOf(const DeviceHandle* h) {
    const FamilyFunctionTable* family = FamilyOf(h);
    return family != nullptr ? family->ParseLine : nullptr;
}

// Slows the readout patterns "RD<a>[<c><b>]" down to what the payload carries at the bus's
// rate: the count of the pattern's last timing word grows to n1 when it is below.
void StretchReadout(_CAMERA* cam) {
    tPROFILE& p = cam->profile;
    const uint32_t payload = cam->zf.payload;
    if (payload == 0) return;
    double b = kDefaultStretch;
    const uint32_t patterns = std::min<uint32_t>(p.tg.count, kProfileTableEntries);
    for (uint32_t i = 0; i < patterns; ++i) {
        tTGPAT& pattern = p.tg.dir[i];
        char name[kProfileNameBytes + 1] = {};
        std::memcpy(name, pattern.name, kProfileNameBytes);
        double a = 0, second = 0;
        char separator = 0;
        const int fields = std::sscanf(name, "RD%lf%c%lf", &a, &separator, &second);
        if (fields < 1) continue;
        // A name with only a first number gets the default; one with a separator but no second
        // number keeps b from the patterns before it, so the table's order matters.
        if (fields == 1) b = kDefaultStretch;
        if (fields == 3) b = second;
        if (!(a > 0) || pattern.start < 256) continue;
        // Pattern positions begin at 256 and hold two pool words each: start 256 is word 0, start
        // 260 is word 8. The check below keeps the whole pattern inside the pool.
        const uint64_t first = 2 * uint64_t(pattern.start - 256);
        if (first >= uint64_t(kPatternPoolWords) || pattern.count > kPatternPoolWords - first) continue;
        uint32_t* words = &p.tg.pool[first];
        int64_t last = int64_t(pattern.count) - 1;
        while (last >= 0 && words[last] == kPatternEnd) --last;
        // An empty pattern, or one of filler alone, has no timing word to stretch.
        if (last < 0) continue;
        const uint32_t n0 = words[last] & kCountBits;
        // Dividing the payload by 125 microseconds gives a rate, so twice the payload halves n.
        // For example b 14, a 4, Hactive 4096, TG_Freq 48000000 and payload 50000 give 1.75 *
        // 48000000 * 1056 / 400000000 = 221.76, cut to 221.
        const double n = b * 0.125 * p.Mode[0].TG_Freq * (p.params.Hactive / a + 32) / (payload / 0.000125);
        // The count field has 12 bits: a longer stretch would spill into the pattern code.
        const uint32_t n1 = n >= 0 && n < double(kCountBits) ? uint32_t(n) : (n >= 0 ? kCountBits : 0);
        // The count only grows, so a pattern that is already slow enough stays as the profile has
        // it. The period must follow the count, one above it: n1 221 over the word 0x05064 gives
        // 0x050DD and period 222.
        if (n1 > n0) {
            pattern.period = int32_t(n1 + 1);
            words[last] = (words[last] & 0xFF000) + n1;
        }
        W5_TRACE(1, "%s n0=%4d n1=%4d\n", name, int(n0), int(n1));
    }
}

// Writes the pattern words into the timing generator's memory while control bit 7 holds it.
int32_t LoadPatterns(DeviceHandle* h, const tTGPATTERNS& tg) {
    zf::WriteBitCommand(h, zf::kPatternWrite, true);
    const uint32_t words = std::min<uint32_t>(tg.pos, kPatternPoolWords);
    for (uint32_t i = 0; i < words; i += kPatternBlockWords) {
        // The last block may be short: 70 words go out as 32, 32 and 6.
        const uint32_t n = std::min(kPatternBlockWords, words - i);
        uint32_t block[kPatternBlockWords];
        // The write call takes a mutable pointer, while the table is const here.
        std::memcpy(block, &tg.pool[i], n * sizeof(uint32_t));
        // The address advances by 2 for each 4-byte word, so a full block moves it by 64.
        if (int32_t r = h->ops.zaWriteBlockRaw(h, zf::kRawHigh, zf::kTgRam + 1024 + 2 * i, n * sizeof(uint32_t),
                                               reinterpret_cast<uint8_t*>(block)))
            return r; // bit 7 stays set: the camera holds no usable patterns
    }
    zf::WriteBitCommand(h, zf::kPatternWrite, false);
    return ZA_OK;
}

// Adds at the terminator, so text must already be a terminated string with room for the row; a row
// is cut at 255 characters.
void Append(char* text, const char* format, const char* key, double value) {
    char row[kRowBytes];
    std::snprintf(row, sizeof row, format, key, value);
    std::strcat(text, row);
}

// Text i lies at byte 256 * (i + 1) of the block. Each non-null target must hold 256 bytes, as all
// of them are cleared first. A null block or a first byte of 0xFF, as in erased memory, reads as
// not set.
void SetTexts(char* const texts[4], const uint8_t* block) {
    for (int i = 0; i < 4; ++i) {
        if (texts[i] == nullptr) continue;
        const uint8_t* field = block != nullptr ? block + kFactoryText * (i + 1) : nullptr;
        std::memset(texts[i], 0, kFactoryText);
        if (field == nullptr || field[0] == 0xFF)
            std::strcpy(texts[i], kNotSet);
        else
            std::memcpy(texts[i], field, strnlen(reinterpret_cast<const char*>(field), kFactoryText));
    }
}

} // namespace

int32_t zf_ParseCCDparams(DeviceHandle* h, _CAMERA* cam, char* text) {
    const ParseLineSlot parse = ParseLineOf(h);
    if (parse == nullptr) return ZA_ERR_NOT_SUPPORTED;
    tPROFILE& p = cam->profile;
    p.tg.count = 0;
    // One is added to both after the rows, so a table the rows leave alone ends with a count of 0.
    p.afe.AFldCnt = p.afe.APatCnt = -1;
    parse(cam, nullptr);
    if (text != nullptr) ParseProfileRows(parse, cam, text, kRowBytes, false);
    ++p.afe.AFldCnt;
    ++p.afe.APatCnt;

    // The stored value is eight times the select, so 24 selects 3; 0 means none is stored and the
    // link decides.
    const uint32_t select = cam->zf.chunkSelect != 0 ? cam->zf.chunkSelect / 8 : zf::LinkChunkSelect(h);
    if (int32_t r = zf::SelectChunk(h, cam, select)) return r;

    // This changes the pool in place, so it has to run before the upload or the camera would get
    // the unstretched counts.
    StretchReadout(cam);
    if (int32_t r = LoadPatterns(h, p.tg)) return r;
    return com_CheckCCDparams(h, cam, false);
}

int32_t ParseOwnProfile(DeviceHandle* h, char* text, int32_t (*derive)(DeviceHandle*, _CAMERA*)) {
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const ParseLineSlot parse = ParseLineOf(h);
    if (parse == nullptr) return ZA_ERR_NOT_SUPPORTED;
    const int32_t modes = cam->profile.ModeCnt;
    // Without a text the derivation still runs. It also runs after a parse error, which then takes
    // precedence over its result.
    const int32_t result = text != nullptr ? ParseProfileRows(parse, cam, text, kRowBytes, true) : ZA_OK;
    // A camera's own profile tunes the model's modes; it cannot add any.
    cam->profile.ModeCnt = std::min(modes, cam->profile.ModeCnt);
    const int32_t derived = derive(h, cam);
    return result != ZA_OK ? result : derived;
}

int32_t zf_ParseProfileFFS(DeviceHandle* h, char* text) {
    // Unlike the full parse, this path passes true to the check and does not itself stretch or
    // upload patterns.
    return ParseOwnProfile(h, text, [](DeviceHandle* d, _CAMERA* cam) { return com_CheckCCDparams(d, cam, true); });
}

int32_t zf_CreateProfile(DeviceHandle*, _CAMERA* cam, char* text) {
    const tPROFILE& p = cam->profile;
    const tTEMPPARAMS& t = p.temp;
    Append(text, ": %s= %f\n", "Version", 1.0);
    const std::pair<const char*, double> temperature[] = {{"Tadj_H", t.TADJ_H}, {"Tadj_C", t.TADJ_C},
                                                          {"Tadj_N", t.TADJ_N}, {"Tadj_K", t.TADJ_K},
                                                          {"Tadj_T", t.TADJ_T}, {"Tadj_G", t.TADJ_G}};
    for (const auto& [key, value] : temperature) Append(text, ": %s= %f\n", key, value);
    char row[kRowBytes];
    std::snprintf(row, sizeof row, ": %s= %d\n", "ModeCnt", 0);
    std::strcat(text, row);
    const int32_t modes = std::clamp(p.ModeCnt, 0, kModeRecords);
    // Each key gets one row with the value at gain index 0 of every mode. Mode 0 is written even
    // when the count is 0; three modes give three values.
    for (const auto& [key, column] : {std::pair{"DefVsub", &tMODE::Vsub}, std::pair{"DefGain", &tMODE::Gain}}) {
        Append(text, ": %s= %lf ", key, (p.Mode[0].*column)[0]);
        for (int32_t m = 1; m < modes; ++m) {
            std::snprintf(row, sizeof row, "%lf ", (p.Mode[m].*column)[0]);
            std::strcat(text, row);
        }
        std::strcat(text, "\n");
    }
    std::snprintf(row, sizeof row, ": %s= %d\n", "ModeCnt", int(p.ModeCnt));
    std::strcat(text, row);
    return ZA_OK;
}

int32_t zf_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4, uint32_t* number) {
    char* const texts[4] = {text1, text2, text3, text4};
    const ContextUse use(h);
    _CAMERA* cam = use.cam;
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // A size of 0 makes the detection run before the read; a known size skips it.
    if (cam->flash.flashSize == 0) {
        if (h->ops.zaDetectEEPROMsize == nullptr) {
            SetTexts(texts, nullptr);
            if (number != nullptr) *number = 0;
            return ZA_ERR_NOT_SUPPORTED;
        }
        if (int32_t r = h->ops.zaDetectEEPROMsize(h)) {
            SetTexts(texts, nullptr);
            return r;
        }
    }
    if (h->ops.zaReadEEPROM == nullptr) return ZA_ERR_NOT_SUPPORTED;
    uint8_t block[kFactoryBlock];
    if (int32_t r = h->ops.zaReadEEPROM(h, cam->flash.factoryInfoAddress, sizeof block, block)) {
        SetTexts(texts, nullptr);
        return r;
    }
    SetTexts(texts, block);
    // The number sits at byte 12, ahead of the texts; when the detection or the read fails with an
    // error, the caller's value stays untouched.
    if (number != nullptr) std::memcpy(number, block + 12, sizeof *number);
    return ZA_OK;
}
