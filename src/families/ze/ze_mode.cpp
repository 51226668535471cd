/*
 * Turns mode, exposure and window requests into a mode-ring entry and passes it to the sensor
 * driver. ze_SetMode and ze_SetExposure both end in uSetMode, which must run under SetModeLock
 * because it fills a shared ring entry and updates the camera context. The driver may adjust the
 * entry's exposure, which is then copied back to the context. ze_SetModeEx takes the same lock but
 * only stores a packet count.
 */
#include "families/ze/ze_mode.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/mode_sequence.h"
#include "device/cmos_mode_words.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_mode_ops.h"
#include "families/family_runtime.h"
#include "families/set_mode_lock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kMinPacketsPerTransfer = 5, kMaxPacketsPerTransfer = 1024;

// Profile values are signed, so sums of them are formed in 64 bits and clamped here; -4 becomes 0
// instead of a huge unsigned count.
uint32_t AtLeastZero(int64_t v) {
    return v > 0 ? uint32_t(std::min<int64_t>(v, UINT32_MAX)) : 0;
}

// Fills the mode-ring entry of a request and hands it to the sensor driver.
int32_t uSetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y,
                 uint32_t width, uint32_t height, uint32_t directUpdate) {
    // A negative ModeCnt counts as no modes, and kModeRecords bounds the index even if the profile
    // claims more.
    if (mode >= uint32_t(std::max(cam->profile.ModeCnt, 0)) || mode >= kModeRecords) return ZA_OK;
    const tMODE& m = cam->profile.Mode[mode];
    const tCCDPARAMS& keys = cam->profile.params;
    tXMODE& e = cam->modeRing[cam->modeRingNext % kModeRingEntries];

    e.modeChanged = StoreModeRequest(cam, exposure, mode, x, y, width, height);

    e.mode = m;
    e.modeIndex = mode;
    e.exposureUs = exposure;
    e.exposure = exposure / 1e6;
    e.sensorDataBits = cam->sensor.sensorDataBits;
    // A 14-bit sensor depth gives 12 bits per sample here, while sensorDataBits keeps the 14.
    e.bitsPerSample = std::min(cam->sensor.sensorDataBits, 12u);
    e.ringIndex = uint8_t(cam->modeRingNext);
    e.trigger = cam->sensor.triggerMode;
    e.familyWords[kCmosTriggerInverted] = cam->sensor.triggerInverted;
    e.familyWords[kCmosDirectUpdate] = directUpdate;
    e.gainDb = m.Gain[cam->gainIndex % 4] + cam->sensor.userGainDb;

    // Both sizes must be nonzero; if either is 0, the whole mode is used and x and y are ignored.
    const bool window = width != 0 && height != 0;
    const uint32_t cx = AtLeastZero(m.dwCx), cy = AtLeastZero(m.dwCy);
    e.windowX = window ? x : 0;
    e.windowWidth = window ? width : cx;
    e.windowY = window ? y : 0;
    e.windowHeight = window ? height : cy;
    // The family windows only vertically: the requested rows, even, at least minCy.
    const uint64_t even = (uint64_t(e.windowHeight) + 1) / 2 * 2;
    // A height of 301 becomes 302, then is raised to minCy if that is larger and cut to the mode's
    // height. The cut comes last, so cy - rows below cannot wrap.
    const auto rows = uint32_t(std::min<uint64_t>(std::max<uint64_t>(even, AtLeastZero(m.minCy)), cy));
    e.firstColumn = 0;
    e.columns = cx;
    e.lines = rows;
    // A window too low in the frame slides up until it fits: with cy 1080, 302 rows and y 901, the
    // even start 900 becomes 778.
    e.firstLine = std::min(cy - rows, e.windowY & ~1u);

    const int64_t fields = std::max(m.dwFields, 1); // a profile without fields has one
    e.totalLines = AtLeastZero(int64_t(rows) + m.Vorigin + std::max(m.VgapB, keys.MinGap) + m.VblackB + m.VdummyB);
    const int64_t lines = int64_t(rows) + m.VblackT + m.VgapT + m.VgapB;
    const int64_t sent = lines + m.VblackB + m.VdummyB;
    // Rounded up so that no line is lost: 1125 lines in 2 fields give 563 per field.
    e.transfersPerField = AtLeastZero((sent + fields - 1) / fields);
    // A nonzero value in the mode record overrides the profile-wide one.
    e.sensorWidth = AtLeastZero(m.Hactive != 0 ? m.Hactive : keys.Hactive);
    // The window's rows are the mode's: a binned or skipped row stands for that many sensor rows.
    e.readoutWord = AtLeastZero(int64_t(e.windowY) * std::max(m.dwBinY, 1) * std::max(m.dwSkpY, 1) + keys.VactvStart);
    // A window's height follows the lines sent, times the skip factor and shared among the fields:
    // 500 lines with skip 2 and one field give 1000. The full frame uses the active height less
    // its start row.
    if (window)
        e.sensorHeight = AtLeastZero((sent * m.dwSkpY + fields - 1) / fields);
    else
        e.sensorHeight = AtLeastZero(int64_t(m.Vactive != 0 ? m.Vactive : keys.Vactive) - keys.VactvStart);

    e.sequence = NextModeSequence(cam); // the newest change: the worker tells its first field by it
    cam->sensor.newModePending = 1;
    cam->sensor.originX = AtLeastZero(m.Horigin);
    cam->sensor.originY = AtLeastZero(m.Vorigin);
    // Cleared before the driver call, so a signal left from an earlier change is not taken for
    // this one.
    if (h->link != nullptr && h->link->runtime != nullptr && h->link->runtime->field.newMode != nullptr)
        ResetEvent(h->link->runtime->field.newMode);
    W5_TRACE(1, "zaSetMode %d\r\n", int(mode));
    // Without a driver slot the entry stays filled, and the context's exposure is not read back.
    if (h->sensorOps.SetMode2Device == nullptr) return ZA_OK;
    const int32_t result = h->sensorOps.SetMode2Device(h, cam, e);
    // The exposure the sensor integrates, as the driver set it: a window's longer rows may give
    // a little more or less than asked for, and its fields name that value.
    cam->exposure = e.exposureUs;
    return result;
}

} // namespace

int32_t ze_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height) {
    if (h == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    return uSetMode(h, cam, exposure, mode, x, y, width, height, 0);
}

int32_t ze_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t exposure) {
    if (h == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    // The final 1 marks the entry as a direct update; the mode and window come from the context,
    // so only the exposure differs from the current request.
    return uSetMode(h, cam, exposure, cam->currentMode, cam->roiX, cam->roiY, cam->roiWidth, cam->roiHeight, 1);
}

int32_t ze_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request) {
    if (h == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    // transferCount is not recomputed, so the total buffer size changes in proportion to the new
    // count.
    if (request != nullptr && request->packetsPerBlock >= kMinPacketsPerTransfer &&
        request->packetsPerBlock <= kMaxPacketsPerTransfer)
        cam->packetsPerTransferBlock = request->packetsPerBlock;
    return ZA_OK;
}
