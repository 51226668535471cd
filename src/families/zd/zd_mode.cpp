#include "families/zd/zd_mode.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "device/mode_sequence.h"
#include "families/common_mode_ops.h"
#include "families/family_runtime.h"
#include "families/set_mode_lock.h"
#include "families/zd/zd_registers.h"
#include "families/zd/zd_slots.h"
#include "platform/held_mutex.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kLoaderWaitMs = 5;
constexpr uint32_t kBusyReads = 15;   // after the first, while a sequence waits for the frame
constexpr float kFastRate = 200.0f;   // frames per second: the FPGA's fast-rate setting
constexpr uint32_t kSequenceTrigger = 4; // a sequence's modes wait for the software trigger
constexpr uint32_t kMinRows = 2;

uint32_t AtLeastZero(int64_t v) {
    return v > 0 ? uint32_t(std::min<int64_t>(v, UINT32_MAX)) : 0;
}

PendingMode*& PendingOf(DeviceHandle* h) {
    return h->link->runtime->pending;
}

// The mode record a request names; while raw modes are on the raw records behind the modes
// can be named directly too.
const tMODE* RecordOf(const _CAMERA* cam, uint32_t mode) {
    const uint32_t count = uint32_t(std::clamp(cam->profile.ModeCnt, 0, kModeRecords));
    if (cam->rawModes && mode >= count && mode < 2 * count && mode < uint32_t(kModeRecords))
        return &cam->profile.Mode[mode];
    return SelectModeRecord(cam, mode);
}

// The readout of the window in force (H rows from row y): the sensor window and the lines the
// camera sends.
void FillReadout(tXMODE& e, const tMODE& m, const tCCDPARAMS& keys, uint32_t x, uint32_t y, uint32_t width,
                 uint32_t height) {
    const int64_t H = e.lines, fields = std::max(m.dwFields, 1);
    const int64_t hActive = m.Hactive != 0 ? m.Hactive : keys.Hactive;
    const int64_t vActive = m.Vactive != 0 ? m.Vactive : keys.Vactive;
    const bool raw = (uint32_t(m.dwRDO) & kRdoRaw) != 0;
    // An offset counts the mode's pixels: each spans the larger of its binning and skip factors
    // on the sensor.
    const int64_t stepX = std::max({m.dwBinX, m.dwSkpX, 1}), stepY = std::max({m.dwBinY, m.dwSkpY, 1});
    const int64_t around = m.VgapB + m.VblackB + m.VdummyB + m.VblackT + m.VgapT;
    if (raw) {
        e.totalLines = AtLeastZero(H);
        e.familyWords[kCmosFirstColumn] = AtLeastZero(int64_t(x) * stepX + m.HactvStart);
        e.sensorWidth = width != 0 ? AtLeastZero(int64_t(width) * m.dwSkpX) : AtLeastZero(hActive);
    } else {
        e.totalLines = AtLeastZero(H + m.VblackB + m.VdummyB + std::max(m.VgapB, keys.MinGap) + m.Vorigin);
        e.familyWords[kCmosFirstColumn] = 0;
        e.sensorWidth = AtLeastZero(hActive);
    }
    e.transfersPerField = AtLeastZero((H + around + fields - 1) / fields);
    e.readoutWord = AtLeastZero(m.VactvStart != 0 ? m.VactvStart + int64_t(y) * stepY
                                                  : int64_t(y) * stepY + keys.VactvStart);
    if (height == 0)
        e.sensorHeight = AtLeastZero(vActive);
    else if (raw)
        e.sensorHeight = AtLeastZero(int64_t(height) * m.dwSkpY);
    else
        e.sensorHeight = AtLeastZero(((H + around) * m.dwSkpY + fields - 1) / fields);
    W5_TRACE(1, "VS %d HS %d\n", int(m.VactvStart), int(m.HactvStart));
}

// Queues a mode state (the set-mode mutex held). directUpdate: only the exposure changed.
int32_t sSetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y,
                 uint32_t width, uint32_t height, uint32_t directUpdate) {
    ZdCameraWords& zd = cam->zd;
    // 1. The request.
    const tMODE* record = RecordOf(cam, mode);
    if (record == nullptr) return ZA_OK;
    if ((x | y | width | height) & 1 || width % 4 != 0) return ZA_ERR_INVALID_ARGUMENT;
    W5_TRACE(1, "SetMode x0 %d y0 %d cx %d cy %d\n", int(x), int(y), int(width), int(height));
    // 2. The window inside the mode.
    const tMODE& m = *record;
    const uint32_t cx = AtLeastZero(m.dwCx), cy = AtLeastZero(m.dwCy);
    if (width > cx || height > cy || uint64_t(x) + width > cx || uint64_t(y) + height > cy)
        return ZA_ERR_INVALID_ARGUMENT;

    // 3. The node: one in place of all pending, one more behind them, or the current one.
    PendingMode*& pending = PendingOf(h);
    PendingMode* node = pending;
    if (zd.replacePending != 0) {
        while (pending != nullptr)
            xmRem(cam, pending);
        node = xmInsL(cam, pending);
    } else if (pending == nullptr || zd.appendFlag != 0) {
        node = xmInsL(cam, pending);
    }
    zd.appendFlag = 0;
    if (node == nullptr) return ZA_ERR_NO_MEMORY;
    tXMODE& e = node->state;
    e = tXMODE{};
    e.modeChanged = StoreModeRequest(cam, exposure, mode, x, y, width, height);
    zd.replacePending = 0;

    // 4. The state: sequence words, mode, gain, trigger, windows.
    node->nextFlag = zd.nextFlag;
    node->sequenceWord = zd.sequenceWord;
    node->repeatCount = zd.repeatCount;
    e.mode = m;
    e.mode.minCy = int32_t(kMinRows);
    e.modeIndex = mode;
    e.gainDb = m.Gain[cam->gainIndex % 4] + cam->sensor.userGainDb;
    e.trigger = cam->sensor.triggerMode;
    e.familyWords[kCmosTriggerInverted] = cam->sensor.triggerInverted;
    e.familyWords[kCmosDirectUpdate] = directUpdate;
    const bool window = width != 0 && height != 0;
    e.windowX = window ? x : 0;
    e.windowWidth = window ? width : cx;
    e.windowY = window ? y : 0;
    e.windowHeight = window ? height : cy;
    const uint32_t rows = std::min(e.windowHeight < 4 ? kMinRows : e.windowHeight & ~1u, cy);
    e.firstColumn = 0;
    e.columns = cx;
    e.lines = rows;
    e.firstLine = std::min(y & ~1u, cy - rows);

    // 5. What the sensor reads out.
    FillReadout(e, m, cam->profile.params, x, y, window ? width : 0, window ? height : 0);

    // 6. Exposure and depth.
    e.exposureUs = exposure;
    e.exposure = exposure / 1e6;
    const bool eightBit = (uint32_t(m.dwRDO) & kRdo8Bit) != 0;
    e.sensorDataBits = eightBit ? 8 : cam->sensor.sensorDataBits;
    e.bitsPerSample = eightBit ? 8 : std::min(cam->sensor.sensorDataBits, 12u);
    e.fieldInfoWord = zd.setModeCounter++;
    zd.setModePending = 1;
    W5_TRACE(1, "SetMode modeIDLast %d\n", int(mode));

    // 7. Dark offsets; the mode is not in force until the loader ran.
    cam->sensor.originX = AtLeastZero(m.Horigin);
    cam->sensor.originY = AtLeastZero(m.Vorigin);
    cam->sensor.newModePending = 1;
    if (h->link->runtime->field.newMode != nullptr) ResetEvent(h->link->runtime->field.newMode);
    if (h->link->locks.setModeEvent != nullptr) ResetEvent(h->link->locks.setModeEvent);
    return ZA_OK;
}

bool HasRuntime(DeviceHandle* h) {
    return h != nullptr && h->link != nullptr && h->link->runtime != nullptr;
}

} // namespace

int32_t zd_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x, uint32_t y,
                   uint32_t width, uint32_t height) {
    if (!HasRuntime(h) || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    W5_TRACE(1, "SetMode enter\n");
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    cam->zd.replacePending = 1;
    cam->zd.repeatCount = 1;
    cam->zd.nextFlag = 0;
    const int32_t result = sSetMode(h, cam, exposure, mode, x, y, width, height, 0);
    W5_TRACE(1, "SetMode exit\n");
    return result;
}

int32_t zd_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t exposure) {
    if (!HasRuntime(h) || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    cam->zd.replacePending = 1;
    cam->zd.repeatCount = 1;
    cam->zd.nextFlag = 0;
    return sSetMode(h, cam, exposure, cam->currentMode, cam->roiX, cam->roiY, cam->roiWidth, cam->roiHeight, 1);
}

int32_t zd_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* r) {
    if (!HasRuntime(h) || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (r == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const SetModeLock lock(h);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    ZdCameraWords& zd = cam->zd;
    zd.nextFlag = r->cycle;
    zd.sequenceWord = r->stage;
    zd.repeatCount = r->repeat != 0 ? r->repeat : 1;
    zd.replacePending = r->flush;
    zd.appendFlag = 1;
    if (r->version > 2 && r->size > 55) zd.sequenceMode = r->sequenceFlag;
    const int32_t result = sSetMode(h, cam, r->exposure, r->mode, r->offsetX, r->offsetY, r->width, r->height, 0);
    W5_TRACE(1, "SetModeEx\n");
    return result;
}

int32_t zd_LoadTG(DeviceHandle* h, _CAMERA* cam) {
    if (!HasRuntime(h) || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // 1. A busy caller only delays the load by one poll.
    const HeldMutex lock(h->link->locks.timingGeneratorMutex, kLoaderWaitMs);
    if (!lock.held()) {
        // The status poll comes again: a set mode that holds the lock longer is no failure.
        W5_TRACE(1, "LoadTG dwLoadTGTimeout\r\n");
        return ZA_ERR_TIMEOUT;
    }
    ZdCameraWords& zd = cam->zd;
    // 2. The camera steps its sequence itself.
    if (zd.sequenceMode != 0) {
        W5_TRACE(1, "LoadTG bSequence\r\n");
        return ZA_OK;
    }
    PendingMode*& pending = PendingOf(h);
    const bool sequence = cam->pendingCount > 1;
    // 3. A sequence loads its next mode between frames of a running acquisition.
    if (sequence) {
        zd.setModePending = 0;
        if (cam->acquisitionRunning == 0) return ZA_OK;
        uint32_t io = 0;
        for (uint32_t reads = 0;; ++reads) {
            if (!ZdRead(h, kZdRegIo, io)) return ZA_ERR_READ;
            if ((io & kZdBusy) == 0) break;
            W5_TRACE(4, "GET_GPIO_VAL_ISACQ %d\n", int((io & kZdBusy) != 0));
            if (reads == kBusyReads) return ZA_OK;
        }
    }
    // 4. The current node into the ring and to the sensor.
    if (pending != nullptr) {
        PendingMode* node = pending;
        tXMODE state = node->state;
        if (sequence) state.trigger = kSequenceTrigger;
        if (node->repeatCount >= 2)
            --node->repeatCount;
        else if (node->nextFlag != 0)
            pending = node->next;
        else
            xmRem(cam, pending);
        state.sequence = NextModeSequence(cam);
        const uint8_t index = StoreModeState(cam, state);
        tXMODE& entry = cam->modeRing[index];
        cam->sensor.previousMode = cam->sensor.currentMode;
        cam->sensor.currentMode = entry;
        if (h->sensorOps.SetMode2Device != nullptr) static_cast<void>(h->sensorOps.SetMode2Device(h, cam, entry));
        // The exposure the sensor set (in its whole rows), which the fields of the mode name.
        cam->sensor.currentMode.exposure = entry.exposure;
        cam->sensor.currentMode.exposureUs = entry.exposureUs;
        cam->exposure = entry.exposureUs;
        uint32_t rate = 0;
        if (ZdRead(h, kZdRegRateSelect, rate)) {
            if (SharedRate(cam->requestedFps).load() >= kFastRate)
                ZdWrite(h, kZdRegRateSelect, rate & ~1u);
            else if ((rate & 1) == 0)
                ZdWrite(h, kZdRegRateSelect, rate | 1);
        }
        if (sequence) static_cast<void>(zd_PingTrigger(h, cam));
        W5_TRACE(1, "dwNumSeqModes %d\n", int(cam->pendingCount));
        if (zd.setModePending != 0 && --zd.setModePending == 0 && h->link->locks.setModeEvent != nullptr)
            SetEvent(h->link->locks.setModeEvent);
        cam->sensor.newModePending = 0;
        W5_TRACE(1, "LoadTG modeIDLast %d\n", int(entry.modeIndex));
    }
    return ZA_OK;
}
