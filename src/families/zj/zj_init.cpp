#include "families/zj/zj_init.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/zb/zb_params.h"
#include "families/zf/zf_init.h"
#include "families/zf/zf_registers.h"
#include "families/zj/zj_profile.h"
#include "families/zj/zj_program.h"
#include "families/zj/zj_registers.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kFieldSlots = 4;
constexpr uint32_t kGpio1Default = 3;
constexpr uint32_t kMaxExposureUs = 900000000;
constexpr uint32_t kPacketHeader = 16;
constexpr double kCycleSeconds = 0.000125; // one packet per isochronous cycle
constexpr uint32_t kTimingWords[5] = {18000, 7000, 29000, 5000, 21000};
constexpr int32_t kWordsPerWrite = 32;
constexpr uint32_t kPatternOffset = 0x400;
constexpr int32_t kTgRamFailed = 1;

// The static patterns into TG RAM, 32 words a write, while bit 7 holds the RAM for writing.
// false when a write failed: bit 7 then stays set, the camera holds no usable patterns.
bool LoadStaticPatterns(DeviceHandle* h, const _CAMERA* cam) {
    const tzjTWORK& live = cam->zj.live;
    const bool shutter = ZjFindPattern(cam->zj.base, "SHT") >= 0;
    (void)xBit_Write(h, zj::kShutterBit, cam->profile.params.NCR != 0 && !shutter ? 1 : 0);
    (void)xBit_Write(h, zj::kTgRamWrite, 1);
    const int32_t n = std::clamp(live.staticWords, 0, kZjImageWords);
    for (int32_t k = 0; k < n; k += kWordsPerWrite) {
        const uint32_t words = uint32_t(std::min(kWordsPerWrite, n - k));
        if (xFR18_Write(h, zj::kTgPage, kPatternOffset + 2 * uint32_t(k), 4 * words, live.image + k) != ZA_OK)
            return false;
    }
    (void)xBit_Write(h, zj::kTgRamWrite, 0);
    (void)xBit_Write(h, zj::kTgRamLoaded, 0);
    return true;
}

void SetDefaults(_CAMERA* cam) {
    cam->fieldSlots = kFieldSlots;
    cam->zf.gpio1Mode = kGpio1Default;
    std::copy_n(cam->defaultWhiteBalance, 3, cam->filter.whiteBalance);
    cam->minExposure = 0;
    cam->maxExposure = kMaxExposureUs;
    cam->cameraFiles.hasFlashFileSystem = 1;
    std::copy_n(kTimingWords, 5, cam->zj.timingWords);
}

// The chunk from the profile, else from the link word; the stream's sizes from it.
void SelectChunk(DeviceHandle* h, _CAMERA* cam) {
    const int32_t chunk = cam->profile.params.dwIsoChunkSel;
    // A profile's chunk beyond what the select byte carries is taken from the link instead.
    const uint32_t c = chunk > 0 && chunk < 32 ? uint32_t(chunk) : zf::LinkChunkSelect(h);
    ZfCameraWords& z = cam->zf;
    z.payload = 144 * c + 1296;
    z.chunkBytes = z.payload + kPacketHeader;
    z.chunkSelect = c * 8;
    cam->zj.bytesPerSecond = uint32_t(z.payload / kCycleSeconds);
    const uint8_t select = uint8_t(c * 8);
    (void)xM51_Write(h, zj::kChunkSelect, 1, &select);
}

} // namespace

int32_t zj_InitTG(DeviceHandle* h, _CAMERA* cam, char* profileText) {
    (void)xBit_Write(h, zj::kLoadingTiming, 1);
    zj_InitCCDparams(h, cam);
    int32_t result = zj_ParseCCDparams(h, cam, profileText);
    // A mode the check refuses would divide by zero: no camera is loaded for such a profile.
    if (result == ZA_OK) result = zj_CheckCCDparams(h, cam);
    if (result != ZA_OK) return result;
    if (!LoadStaticPatterns(h, cam)) return kTgRamFailed;
    return zf_afeInit(h, cam);
}

int32_t zj_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText) {
    const bool first = cam->zf.initialised == 0;
    int32_t result = ZA_OK;
    if (first && profileText != nullptr) {
        ZfReadStreamConfiguration(cam);
        result = zj_InitTG(h, cam, profileText);
        // The camera's cooler runs on whatever profile it got, but not on a half-written TG RAM.
        if (result != kTgRamFailed) (void)zb_SetCoolingParams(h, cam);
        SetDefaults(cam);
    }
    if (first) {
        zf::SetCycleTimerOffset(h, cam);
        SelectChunk(h, cam);
    }
    // A camera whose profile failed gets no mode: the first failing step's code is the answer.
    return ZfFinishInitialisation(h, cam, first, result);
}
