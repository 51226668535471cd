/*
 * Brings a camera up and answers small queries about its GPIO and frame time. On a first run
 * zf_InitHardware reads the configuration and profile, fills the context's defaults and loads the
 * AFE registers through AfeWriter; a repeat run only sends the bit commands and the cycle timer
 * offset. Both end in ZfFinishInitialisation, which sets the first mode and marks the camera
 * initialised only on success, so a failed start is done again in full.
 */
#include "families/zf/zf_init.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_frame_ops.h"
#include "families/family_runtime.h"
#include "families/zb/zb_params.h"
#include "families/zf/zf_program.h"
#include "families/zf/zf_registers.h"
#include "families/zf/zf_slots.h"
#include "platform/config_keys.h"
#include "w5api/w5status.h"

namespace {

constexpr int32_t kAfe29970 = 29970, kAfe9970 = 9970;
constexpr uint32_t kFieldBits = 0x1FFF;
// Both 13-bit fields full, the same word as Pair(-1, -1).
constexpr uint32_t kAllOnes = 0x3FFFFFF;
constexpr uint32_t kAfeTable = 0x800;
constexpr int32_t kDefaultChunkSelect = 23, kDefaultPackets = 100;
constexpr uint32_t kBusSpeed = 400;
constexpr uint32_t kGpio1Default = 3;
constexpr uint32_t kTriggerInput = 0x40000;
constexpr uint32_t kFieldSlots = 4;
// 900 seconds, or fifteen minutes.
constexpr uint32_t kMaxExposureUs = 900000000;
constexpr uint32_t kDefaultDataBits = 12;

// Two 13-bit timing values in one word.
uint32_t Pair(int32_t a, int32_t b) {
    // Pair(5, 3) is 5 + 3 * 8192 = 24581. Masking keeps a negative value inside its own field: -1
    // becomes 0x1FFF.
    return (uint32_t(a) & kFieldBits) | (uint32_t(b) & kFieldBits) << 13;
}

// Packs register writes and gathers their outcome. A failed word does not stop the later ones; the
// results are ORed together, so a nonzero result says that something failed but need not be a
// single status code.
class AfeWriter {
  public:
    AfeWriter(DeviceHandle* h, _CAMERA* cam) : h_(h), cam_(cam) {}
    // One word: register in bits 0-11, data in bits 12-39.
    void Put(uint32_t reg, uint32_t data) {
        // Sent low byte first: register 0x010 with data 1 is 0x1010, bytes 10 10 00 00 00. Only 28
        // data bits fit in the five bytes.
        const uint64_t v = (reg & 0xFFF) | uint64_t(data) << 12;
        uint8_t bytes[5];
        for (int i = 0; i < 5; ++i) bytes[i] = uint8_t(v >> (8 * i));
        result_ |= zf_AFE_Write(h_, cam_, bytes);
    }
    int32_t result() const { return result_; }

  private:
    DeviceHandle* h_;
    _CAMERA* cam_;
    int32_t result_ = ZA_OK;
};

bool KnownAfe(const _CAMERA* cam) {
    return cam->profile.params.AFE == kAfe29970 || cam->profile.params.AFE == kAfe9970;
}

uint32_t Masked(int64_t v) {
    return uint32_t(v) & kFieldBits;
}

// Words that do not depend on a pattern or field, with the high-speed timing taken from the first
// HS set only. Register 0x037 gets a provisional value here that ClosingWords replaces.
void StaticWords(AfeWriter& w, const tAFEPARAMS& a) {
    const tHSSET& hs = a.HS[0];
    for (const auto& [reg, data] : std::initializer_list<std::pair<uint32_t, uint32_t>>{
             {0x010, 1}, {0x004, 1}, {0x005, 0}, {0x006, 0x200}, {0x00D, 0}, {0x017, 0}, {0x021, 0},
             {0x023, Masked(a.HCLKMODE)}, {0x028, Masked(a.APatCnt)}, {0x02A, 1}, {0x02B, 0}, {0x02C, 0},
             {0x030, ZfLocPacking(hs.H1LOC)}, {0x031, ZfLocPacking(hs.H2LOC)}, {0x032, ZfLocPacking(hs.HLLOC)},
             {0x033, ZfLocPacking(hs.RGLOC)}, {0x034, Masked(a.HL_HBLKE) | 7}, {0x035, ZfHdsPacking(hs.HDS)},
             {0x036, ZfShlocPacking(hs.SHLOC)}, {0x037, 0x4020}, {0x042, 0}, {0x043, 3}, {0x044, 0},
             {0x045, 0xFFFF}})
        w.Put(reg, data);
    for (uint32_t reg = 0x046; reg <= 0x04C; ++reg) w.Put(reg, 0);
    w.Put(0x04D, 0x401C);
    w.Put(0x04E, 0);
    w.Put(0x04F, 0);
}

void PatternBlock(AfeWriter& w, const tAFEPARAMS& a, uint32_t p) {
    const tAFEPAT& t = a.Pat[p];
    // Each pattern owns sixteen consecutive registers, so pattern 2 starts at 0x820.
    const uint32_t base = kAfeTable + 16 * p;
    for (uint32_t k = 0; k < 3; ++k) w.Put(base + k, Pair(t.HTO[2 * k], t.HTO[2 * k + 1]));
    for (uint32_t k = 0; k < 3; ++k) w.Put(base + 3 + k, Pair(t.HTE[2 * k], t.HTE[2 * k + 1]));
    w.Put(base + 6, kAllOnes);
    w.Put(base + 7, kFieldBits);
    w.Put(base + 8, 0);
    // The five mask bits land in bits 21 to 25, clear of the 13-bit value below them.
    w.Put(base + 9, kFieldBits | (a.HBLKMASK & 0x1F) << 21);
    w.Put(base + 10, kAllOnes);
    w.Put(base + 11, kAllOnes);
    // PX0pos moves both edges of this pair, and of the PT pair below, before they are cut to 13
    // bits.
    w.Put(base + 12, Pair(t.CT[0] + a.PX0pos, t.CT[1] + a.PX0pos));
    w.Put(base + 13, kAllOnes);
    w.Put(base + 14, Pair(t.PT[0] + a.PX0pos, t.PT[1] + a.PX0pos));
    w.Put(base + 15, kAllOnes);
}

void FieldBlock(AfeWriter& w, const tAFEPARAMS& a, uint32_t f) {
    const tAFEFLD& t = a.Fld[f];
    // Field blocks follow directly after the pattern blocks: with three patterns, field 0 starts
    // at 0x830.
    const uint32_t base = kAfeTable + 16 * (uint32_t(a.APatCnt) + f);
    for (uint32_t k = 0; k < 4; ++k) w.Put(base + k, Pair(t.SCP[2 * k], t.SCP[2 * k + 1]));
    // SCP has nine entries; the odd one out gets a word of its own.
    w.Put(base + 4, Masked(t.SCP[8]));
    uint32_t sel0 = 0, sel1 = 0;
    // Selectors sit five bits apart, five in the first word and four in the second: 1 and 2 give 1
    // + 2 * 32 = 65. The mask keeps 13 bits, so an entry must stay below 32 or it runs into its
    // neighbour.
    for (uint32_t i = 0; i < 5; ++i) sel0 |= Masked(t.SEL[i]) << (5 * i);
    for (uint32_t i = 0; i < 4; ++i) sel1 |= Masked(t.SEL[5 + i]) << (5 * i);
    w.Put(base + 5, sel0);
    w.Put(base + 6, sel1);
    w.Put(base + 7, kAllOnes);
    w.Put(base + 8, 0x1FF);
    for (uint32_t k = 9; k <= 12; ++k) w.Put(base + k, 0);
    for (uint32_t k = 13; k <= 15; ++k) w.Put(base + k, Pair(t.PBM[2 * (k - 13)], t.PBM[2 * (k - 13) + 1]));
}

// Has to come after StaticWords, which also writes 0x037; in the other order the profile's output
// phases would be lost.
void ClosingWords(AfeWriter& w, const tAFEPARAMS& a) {
    w.Put(0x000, 200);
    w.Put(0x001, 8);
    // The delay fills bits 3 to 6, which are clear in 0x283: a delay of 2 gives 0x293.
    w.Put(0x041, 0x283 | (uint32_t(a.LVDel) & 0xF) << 3);
    // The order matters: the register goes to 0 and is then left at 1.
    w.Put(0x014, 0);
    w.Put(0x014, 1);
    w.Put(0x040, 2);
    w.Put(0x011, 1);
    // Two six-bit phases under a fixed bit 14. Phases 32 and 0 give 0x4020, the value StaticWords
    // wrote.
    w.Put(0x037, (uint32_t(a.DOutPhase[0]) & 0x3F) | (uint32_t(a.DOutPhase[1]) & 0x3F) << 6 | 0x4000);
}

// The table counts of a profile, limited to the tables' sizes.
uint32_t TableCount(int32_t n) {
    return uint32_t(std::clamp(n, 0, kProfileTableEntries));
}

// Configuration of a first initialisation; 1234 in the file stands for a value not set.
void ReadConfiguration(_CAMERA* cam) {
    // Stored as eight times the configured number, so the default 23 becomes 184; negative entries
    // count as 0.
    cam->zf.chunkSelect = uint32_t(std::max(0, ReadConfigValue("Chunk", kDefaultChunkSelect))) * 8;
    cam->busSpeedLimit = kBusSpeed;
    ZfReadStreamConfiguration(cam);
}

} // namespace

void ZfReadStreamConfiguration(_CAMERA* cam) {
    const int32_t packets = ReadConfigValue("PPTB", kDefaultPackets);
    // Zero or a negative entry falls back to 100, and both fields start out equal.
    cam->packetsPerTransferBlock = cam->packetsPerTransfer = packets > 0 ? uint32_t(packets) : kDefaultPackets;
    cam->doBPC = uint32_t(ReadConfigValue("DoBPC", 0));
    cam->doCCCD = uint32_t(ReadConfigValue("DoCCCD", 1));
}

int32_t zf_afeInit(DeviceHandle* h, _CAMERA* cam) {
    // Refused before the first word, so an unknown AFE receives nothing.
    if (!KnownAfe(cam)) return ZA_ERR_INVALID_ARGUMENT;
    const tAFEPARAMS& a = cam->profile.afe;
    AfeWriter w(h, cam);
    StaticWords(w, a);
    const uint32_t patterns = TableCount(a.APatCnt);
    for (uint32_t p = 0; p < patterns; ++p) PatternBlock(w, a, p);
    for (uint32_t f = 0; f < TableCount(a.AFldCnt); ++f) FieldBlock(w, a, f);
    ClosingWords(w, a);
    return w.result();
}

int32_t zf_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profile) {
    ZfCameraWords& z = cam->zf;
    const bool first = z.initialised == 0;
    int32_t result = ZA_OK;
    if (first) {
        const FamilyFunctionTable* family = FamilyOf(h);
        // Without a profile name the result stays 0 and the values already in the context are
        // used.
        if (profile != nullptr) {
            ReadConfiguration(cam);
            result = family != nullptr && family->ParseCCDparams != nullptr
                         ? family->ParseCCDparams(h, cam, profile)
                         : ZA_ERR_NOT_SUPPORTED;
            // The cooling parameters are optional: the camera runs without a file.
            (void)zb_SetCoolingParams(h, cam);
        }
        // These defaults are set even when the profile failed to parse; only after them does the
        // failure end the call.
        for (int i = 0; i < 3; ++i) cam->filter.whiteBalance[i] = cam->profile.params.WB[i];
        z.gpio1Mode = kGpio1Default;
        cam->fieldSlots = kFieldSlots;
        cam->minExposure = 0;
        cam->maxExposure = kMaxExposureUs;
        cam->cameraFiles.hasFlashFileSystem = 1;
        // A profile the camera cannot run leaves the AFE and the timing generator alone.
        if (result != ZA_OK) return result;
        // Tested here as well because another AFE type is no error for the start-up as a whole; it
        // just gets no register load.
        if (KnownAfe(cam)) (void)zf_afeInit(h, cam);
    }
    (void)zf::WriteBitCommand(h, zf::kTgLoading, true);
    (void)zf::WriteBitCommand(h, 1, false);
    // getTS finds the SHT entry at index 0 or above. Bit 8 is set only for a profile with a
    // nonzero NCR and no such entry.
    const bool shutter = getTS(cam->profile.tg, "SHT") >= 0;
    (void)zf::WriteBitCommand(h, 8, cam->profile.params.NCR != 0 && !shutter);
    zf::SetCycleTimerOffset(h, cam);
    return ZfFinishInitialisation(h, cam, first, result);
}

int32_t ZfFinishInitialisation(DeviceHandle* h, _CAMERA* cam, bool first, int32_t result) {
    ZfCameraWords& z = cam->zf;
    // A depth that is already set is kept; 12 bits is only the fallback.
    if (z.dataBits == 0) z.dataBits = kDefaultDataBits;
    z.gapFill = 1;
    z.afeChange = 1;
    // A repeat initialisation sets no mode and returns the result it was given.
    if (first && result == ZA_OK) {
        z.resetRequest = 1;
        const FamilyFunctionTable* family = FamilyOf(h);
        result = family != nullptr && family->SetMode != nullptr
                     ? family->SetMode(h, cam, 0, 0, nullptr, 0, 0, 0, 0)
                     : ZA_ERR_NOT_SUPPORTED;
    }
    // Raised again so that the request stands after SetMode, whatever that call did to it.
    z.resetRequest = 1;
    if (first && result == ZA_OK) z.initialised = 1;
    return result;
}

int32_t zf_SetGPIO(DeviceHandle*, _CAMERA* cam, uint32_t gpio, uint32_t mode) {
    // Only GPIO 1 exists here, with modes 3, 5, 6 and 7. The mode is just stored in the context;
    // nothing is sent to the camera at this point.
    if (gpio != 1 || (mode != 3 && mode != 5 && mode != 6 && mode != 7)) return ZA_ERR_INVALID_ARGUMENT;
    cam->zf.gpio1Mode = mode;
    return ZA_OK;
}

int32_t zf_GetGPIO(DeviceHandle*, _CAMERA* cam, uint32_t gpio, uint32_t* mode, uint32_t*) {
    if (gpio != 1) return ZA_ERR_INVALID_ARGUMENT;
    // The input flag is added on the way out, so mode 3 reads back as 0x40003 and cannot be passed
    // to zf_SetGPIO unchanged.
    if (mode != nullptr) *mode = cam->zf.gpio1Mode | kTriggerInput;
    return ZA_OK;
}

int32_t zf_GetTimestamp(DeviceHandle* h, _CAMERA*, uint32_t* seconds, uint32_t* microseconds) {
    if (seconds == nullptr || microseconds == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const FamilyRuntime* runtime = h->link != nullptr ? h->link->runtime : nullptr;
    if (runtime == nullptr || runtime->field.frame == nullptr) return ZA_ERR_NO_FRAME;
    // A negative time stamp counts as 0. A stamp of 12.25 splits into 12 seconds and 250000
    // microseconds.
    const double t = std::max(0.0, CurrentField(*runtime->field.frame).timeStamp);
    const double whole = std::floor(t);
    *seconds = uint32_t(whole);
    *microseconds = uint32_t((t - whole) * 1000000.0);
    return ZA_OK;
}
