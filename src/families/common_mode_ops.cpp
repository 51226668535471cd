/*
 * Answers mode questions from the camera profile and keeps the requested mode in the camera
 * context. Profile lines are parsed first, then the mode records are derived from them, and the
 * descriptor calls read those records. Lookups by mode number go through SelectModeRecord, which
 * may swap in an alternate record, whereas the current-mode and gain calls start from the stored
 * currentMode.
 */
#include "families/common_mode_ops.h"

#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_frame_ops.h"
#include "families/profile_parser.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "families/family_runtime.h"

namespace {

constexpr DWORD kSetModeWaitMs = 100;

// The record of the mode in force; the first while none is.
const tMODE& ModeInForce(const _CAMERA* cam) {
    uint32_t mode = cam->currentMode < uint32_t(kModeRecords) ? cam->currentMode : 0;
    return cam->profile.Mode[mode];
}

} // namespace

const tMODE* SelectModeRecord(const _CAMERA* cam, uint32_t mode) {
    const tPROFILE& profile = cam->profile;
    uint32_t modes = profile.ModeCnt > 0 ? uint32_t(profile.ModeCnt) : 0;
    if (mode >= modes || mode >= uint32_t(kModeRecords)) return nullptr;
    const tMODE& record = profile.Mode[mode];
    if (!(uint32_t(record.dwRDO) & kRdoHasAlt) || !cam->rawModes) return &record;
    // Alternates sit ModeCnt places after their regular records: with 10 modes, mode 3 has its
    // alternate at 13. One that would fall past the table gives null, not the regular record.
    uint32_t alternate = mode + modes;
    return alternate < uint32_t(kModeRecords) ? &profile.Mode[alternate] : nullptr;
}

uint32_t StoreModeRequest(_CAMERA* cam, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height) {
    // Compared before the fields are overwritten. The window position does not count: moving the
    // window alone stores the new x and y but returns 0.
    const bool changed = exposure != cam->exposure || mode != cam->currentMode || width != cam->roiWidth ||
                         height != cam->roiHeight;
    cam->exposure = exposure;
    cam->currentMode = mode;
    cam->roiX = x;
    cam->roiY = y;
    cam->roiWidth = width;
    cam->roiHeight = height;
    return changed ? 1 : 0;
}

int32_t com_ParseLine(_CAMERA* cam, char* line) {
    return ProfileParseLine(&cam->profile, line);
}

int32_t com_CheckCCDparams(DeviceHandle*, _CAMERA* cam, bool apply_offsets) {
    return ProfileDeriveModes(&cam->profile, cam->colorFlag != 0, apply_offsets);
}

int32_t com_IsSetModeComplete(DeviceHandle* h, _CAMERA*) {
    HANDLE event = h->link ? h->link->locks.setModeEvent : nullptr;
    // Blocks for up to 100 ms, so a caller polling for completion needs no delay of its own.
    if (WaitForSingleObject(event, kSetModeWaitMs) == WAIT_TIMEOUT) return 0;
    W5_TRACE(1, "complete\r\n");
    return 1;
}

int32_t com_GetModeDescriptor(DeviceHandle*, _CAMERA* cam, uint32_t mode, ZAMODE* out) {
    const tMODE* record = SelectModeRecord(cam, mode);
    if (record == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    // Copies the leading bytes of the record, so tMODE must begin with the exact layout of ZAMODE,
    // and of ZAMODEX for the calls below; reordering its fields would change what callers receive.
    std::memcpy(out, record, sizeof(ZAMODE));
    return ZA_OK;
}

int32_t com_GetModeDescriptorEx(DeviceHandle*, _CAMERA* cam, uint32_t mode, ZAMODEX* out) {
    const tMODE* record = SelectModeRecord(cam, mode);
    if (record == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    std::memcpy(out, record, sizeof(ZAMODEX));
    return ZA_OK;
}

int32_t com_GetCurrentModeDescriptorEx(DeviceHandle* h, _CAMERA* cam, ZAMODEX* out) {
    const tFLW* frame = h->link ? h->link->runtime->field.frame : nullptr;
    // An existing frame wins over the stored mode, so the descriptor matches the pixels at hand
    // even after another mode has been requested.
    std::memcpy(out, frame ? &CurrentField(*frame).xmode.mode : &ModeInForce(cam), sizeof(ZAMODEX));
    return ZA_OK;
}

int32_t com_GetModeSkipping(DeviceHandle*, _CAMERA* cam, uint32_t mode, uint32_t* skipX, uint32_t* skipY,
                            int32_t* differs) {
    const tMODE* record = SelectModeRecord(cam, mode);
    if (record == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    bool xDiffers = record->dwSkpX != 0 && record->dwSkpX != record->dwBinX;
    bool yDiffers = record->dwSkpY != 0 && record->dwSkpY != record->dwBinY;
    // A zero in either direction turns skipping off for both: 0 by 4 is reported as 1 by 1.
    bool none = record->dwSkpX == 0 || record->dwSkpY == 0;
    *skipX = none ? 1 : uint32_t(record->dwSkpX);
    *skipY = none ? 1 : uint32_t(record->dwSkpY);
    // The caller's flag pointer is optional.
    if (differs) *differs = xDiffers || yDiffers;
    return ZA_OK;
}

int32_t com_afeGainInfo(DeviceHandle*, _CAMERA* cam, float* minDb, float* maxDb, uint32_t* steps,
                        uint32_t* defaultStep) {
    const tCCDPARAMS& params = cam->profile.params;
    uint32_t index = cam->gainIndex < 4 ? cam->gainIndex : 0;
    // Limits are given relative to the base gain of the mode in force, so 0 dB means that base
    // gain.
    double gain = ModeInForce(cam).Gain[index];
    *minDb = float(params.MinGain - gain);
    *maxDb = float(params.MaxGain - gain);
    *steps = 1024;
    // An empty or inverted range has no step of its own; steps outside the range are clamped.
    double range = double(*maxDb) - double(*minDb);
    // The step at which the base gain falls on a 1024-step scale: a base gain of 6 with limits 0
    // and 48 gives 1024 * 6 / 48 = 128.
    double step = range > 0 ? 1024.0 * gain / range : 0.0;
    *defaultStep = step > 0 ? (step < 4294967295.0 ? uint32_t(step) : 0xFFFFFFFFu) : 0;
    return ZA_OK;
}
