#include "families/zf/zf_modes.h"

#include <algorithm>
#include <cstddef>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/mode_record.h"
#include "families/family_runtime.h"
#include "families/mode_ring.h"
#include "families/set_mode_lock.h"
#include "families/zf/zf_compiler.h"
#include "families/zf/zf_registers.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr size_t kBaseFields = offsetof(SETMODE, chunkSelect); // fields 3 to 14
constexpr size_t kAllFields = sizeof(SETMODE);
constexpr uint32_t kChunkSelectUnit = 8;
constexpr uint32_t kMaxChunkSelect = 31;
constexpr uint32_t kMinPacketsPerBlock = 5, kMaxPacketsPerBlock = 100;
constexpr uint16_t kOutputOn = 0x800;
constexpr uint32_t kPreparationStage = 3;

// Trigger modes of the low-level trigger call.
bool TriggeredPair(uint32_t triggerMode) {
    return triggerMode == 1 || triggerMode == 2 || triggerMode == 4;
}
bool FreeRun(uint32_t triggerMode) {
    return triggerMode == 0 || triggerMode == 3;
}

} // namespace

void ZfPreparationOutputs(ZfCameraWords& z) {
    switch (z.gpio1Mode) {
    case 5:
        z.outputA = 0, z.outputB = kOutputOn;
        break;
    case 6:
        z.outputA = z.outputB = kOutputOn;
        break;
    case 7:
        z.outputA = z.outputB = 0;
        break;
    default:
        z.outputA = kOutputOn, z.outputB = 0;
        break;
    }
}
void ZfMainOutputs(ZfCameraWords& z) {
    z.outputA = z.outputB = z.gpio1Mode == 5 || z.gpio1Mode == 7 ? kOutputOn : 0;
}

namespace {

void SetTriggerWords(ZfCameraWords& z, uint16_t a, uint16_t b) {
    z.request.triggerA = a;
    z.request.triggerB = b;
}

// The timing-generator mutex of a request; its time-outs are counted.
class CountedSetModeLock : public SetModeLock {
  public:
    CountedSetModeLock(DeviceHandle* h, ZfCameraWords& z) : SetModeLock(h) {
        if (!held()) ++z.tgTimeouts;
    }
};

} // namespace

void ZfFillModeState(_CAMERA* cam, tXMODE& s, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y,
                     uint32_t width, uint32_t height) {
    const ZfCameraWords& z = cam->zf;
    const tCCDPARAMS& p = cam->profile.params;
    const tMODE& m = cam->profile.Mode[mode];
    const uint32_t gain = std::min<uint32_t>(cam->gainIndex, 3);
    s = tXMODE{};
    s.familyWords[0] = z.request.cycle;
    s.familyWords[1] = z.request.stage;
    s.familyWords[2] = z.request.repeat;
    s.mode = m;
    s.modeIndex = mode;
    s.clamp = m.Clamp[gain];
    s.vsub = std::max(std::min(m.Vsub[gain], p.MaxVsub), p.MinVsub);
    s.gainMultiplier = uint32_t(m.MULT[gain]);
    s.gainDb = m.Gain[gain] + cam->sensor.userGainDb;
    s.zf.triggerMode = cam->sensor.triggerMode;
    s.zf.triggerPolarity = cam->sensor.triggerInverted;
    s.zf.flashMode = cam->calls.flashMode;
    s.zf.triggerA = z.request.triggerA;
    s.zf.triggerB = z.request.triggerB;
    s.zf.outputA = z.outputA;
    s.zf.outputB = z.outputB;
    s.zf.resetRequest = z.resetRequest;
    s.zf.afeChange = z.afeChange;
    const uint32_t modeWidth = uint32_t(std::max(0, m.dwCx)), modeHeight = uint32_t(std::max(0, m.dwCy));
    if (width != 0 && height != 0) {
        s.windowX = x, s.windowWidth = width, s.windowY = y, s.windowHeight = height;
    } else {
        s.windowX = 0, s.windowWidth = modeWidth, s.windowY = 0, s.windowHeight = modeHeight;
    }
    const uint64_t rows = std::min<uint64_t>(
        std::max<uint64_t>(uint64_t(s.windowHeight) + (s.windowHeight & 1), uint64_t(std::max(0, m.minCy))),
        modeHeight);
    s.firstColumn = 0;
    s.columns = modeWidth;
    s.lines = uint32_t(rows);
    s.firstLine = std::min<uint32_t>(s.windowY & ~1u, modeHeight - s.lines);
    const int64_t r = int64_t(rows);
    s.totalLines = uint32_t(r + m.VblackB + m.VdummyB + std::max(p.MinGap, m.VgapB) + m.Vorigin);
    const int64_t sent = int64_t(m.VblackT) + m.VgapT + r + m.VgapB + m.VblackB + m.VdummyB;
    const int64_t fields = std::max(1, m.dwFields);
    s.transfersPerField = uint32_t(std::max<int64_t>(0, (sent + fields - 1) / fields));
    s.exposureUs = exposure;
    s.exposure = exposure / 1000000.0;
    s.sensorDataBits = z.dataBits;
}

namespace {

bool Admits(const SETMODE& r, uint16_t version, size_t size) {
    return r.version >= version && r.size >= size;
}

// The mode in force as a caller names it: a raw variant by its mode's index.
uint32_t RequestedMode(const _CAMERA* cam) {
    const uint32_t mode = cam->currentMode;
    const uint32_t modes = cam->profile.ModeCnt > 0 ? uint32_t(cam->profile.ModeCnt) : 0;
    if (mode >= uint32_t(kModeRecords) || mode < modes) return mode;
    return uint32_t(cam->profile.Mode[mode].dwRDO) & kRdoRaw ? mode - modes : mode;
}

} // namespace

// Queues one mode state (the caller holds the timing-generator mutex). 0; 11 for a mode the
// camera does not have, a height of 1 to 31, or when the bus cannot carry the data bits (the
// state stays queued with fewer bits); 15 without memory.
[[nodiscard]] static int32_t SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode,
                                     uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const uint32_t modes = uint32_t(std::clamp(cam->profile.ModeCnt, 0, kModeRecords));
    if (mode >= modes || (height >= 1 && height <= 31)) return ZA_ERR_INVALID_ARGUMENT;
    if (h->link == nullptr || h->link->runtime == nullptr) return ZA_ERR_NO_CONTEXT;
    ZfCameraWords& z = cam->zf;
    if (mode != cam->currentMode) z.resetRequest = 1;
    cam->currentMode = mode;
    cam->exposure = exposure;
    cam->roiX = x, cam->roiY = y, cam->roiWidth = width, cam->roiHeight = height;

    // A plain mode change replaces whatever is queued; a flush restarts the timing generator.
    PendingMode*& list = h->link->runtime->pending;
    bool flushed = false;
    if (z.request.stage == 0 && list != nullptr) {
        ClearPendingModes(cam, list);
        if (z.request.flush) z.resetRequest = 1;
        flushed = true;
    }
    if (z.request.flush && list != nullptr) {
        ClearPendingModes(cam, list);
        z.resetRequest = 1;
        flushed = true;
    }
    z.request.flush = 0;
    // The head is the oldest pending state; the end of the circular list is before it.
    PendingMode* node = list == nullptr || z.appendFlag == 1 || flushed ? xmInsL(cam, list) : list;
    if (node == nullptr) return ZA_ERR_NO_MEMORY;
    tXMODE& s = node->state;
    ZfFillModeState(cam, s, exposure, mode, x, y, width, height);

    z.setModeCount = flushed ? 1 : z.setModeCount + 1;
    W5_TRACE(1, "zaSetMode %d\r\n", z.setModeCount);
    // The preparation mode of a triggered pair carries -1: the worker skips its fields.
    NumberModeState(cam, s, z.request.stage == kPreparationStage);
    cam->sensor.originX = uint32_t(s.mode.Horigin);
    cam->sensor.originY = uint32_t(s.mode.Vorigin);
    FieldRing& ring = h->link->runtime->field;
    if (ring.newMode != nullptr) ResetEvent(ring.newMode);

    // The check compile follows the state the camera runs last, or none on a restart.
    const tXMODE& prev =
        s.zf.resetRequest ? s : cam->modeRing[(cam->modeRingNext + kModeRingEntries - 1) % kModeRingEntries];
    const int32_t result = SetMode2Device(cam, prev, s, z.setModeWork, 0);
    // What the program integrates; the longest exposure, rounded up by the timing generator's
    // clock, reads as the longest (setting it again gives the same program).
    cam->exposure = std::min(s.exposureUs, cam->maxExposure);
    ResetEvent(h->link->locks.setModeEvent);
    SetEvent(h->link->locks.statusWake);
    return result;
}

int32_t zf_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x,
                   uint32_t y, uint32_t width, uint32_t height) {
    const CountedSetModeLock lock(h, cam->zf);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    ZfCameraWords& z = cam->zf;
    ZfModeRequest& r = z.request;
    const uint32_t trigger = cam->sensor.triggerMode;
    if (FreeRun(trigger)) {
        r.flush = r.cycle != 0;
        r.cycle = r.stage = r.repeat = 0;
        z.appendFlag = 0;
        z.outputA = z.outputB = 0;
        SetTriggerWords(z, 0, 0);
        return SetMode(h, cam, exposure, mode, x, y, width, height);
    }
    if (!TriggeredPair(trigger)) return SetMode(h, cam, exposure, mode, x, y, width, height);
    // A preparation mode without exposure, then the main mode; both stay queued in turn.
    z.appendFlag = r.flush = 1;
    r.cycle = 1;
    r.stage = kPreparationStage;
    r.repeat = 0;
    cam->modeSequence = -1;
    ZfPreparationOutputs(z);
    SetTriggerWords(z, 0, 1);
    // The second request decides the result, as the caller sees the pair as one change.
    (void)SetMode(h, cam, 0, mode, x, y, width, height);
    r.stage = r.repeat = r.cycle = 1;
    z.appendFlag = 1;
    r.flush = 0;
    cam->modeSequence = 0;
    ZfMainOutputs(z);
    SetTriggerWords(z, cam->doCCCD != 0 ? 0 : 1, 0);
    return SetMode(h, cam, exposure, mode, x, y, width, height);
}

int32_t zf_SetModeEx(DeviceHandle* h, _CAMERA* cam, SETMODE* request) {
    // The fixed fields are read whatever the version says.
    if (request == nullptr || request->size < kBaseFields) return ZA_ERR_INVALID_ARGUMENT;
    const SETMODE& q = *request;
    const CountedSetModeLock lock(h, cam->zf);
    if (!lock.held()) return ZA_ERR_TIMEOUT;
    ZfCameraWords& z = cam->zf;
    ZfModeRequest& r = z.request;
    r.cycle = q.cycle, r.stage = q.stage, r.repeat = q.repeat, r.flush = q.flush;
    z.appendFlag = 1;
    const bool triggerWords = Admits(q, 2, kAllFields);
    uint32_t exposure = q.exposure;
    const uint32_t trigger = cam->sensor.triggerMode;
    if (FreeRun(trigger)) {
        z.outputA = z.outputB = 0;
        SetTriggerWords(z, triggerWords ? q.triggerA : 0, triggerWords ? q.triggerB : 0);
    } else if (TriggeredPair(trigger) && r.stage == kPreparationStage) {
        cam->modeSequence = -1;
        ZfPreparationOutputs(z);
        SetTriggerWords(z, triggerWords ? q.triggerA : 0, triggerWords ? q.triggerB : 1);
        exposure = 0;
    } else if (TriggeredPair(trigger)) {
        cam->modeSequence = 0;
        ZfMainOutputs(z);
        SetTriggerWords(z, triggerWords ? q.triggerA : 1, triggerWords ? q.triggerB : 0);
    }
    if (q.packetsPerBlock >= kMinPacketsPerBlock && q.packetsPerBlock <= kMaxPacketsPerBlock)
        cam->packetsPerTransferBlock = q.packetsPerBlock;
    if (Admits(q, 1, offsetof(SETMODE, triggerA)) && q.chunkSelect <= kMaxChunkSelect &&
        cam->acquisitionRunning == 0) {
        if (int32_t result = zf::SelectChunk(h, cam, q.chunkSelect)) return result;
    }
    if (Admits(q, 3, kAllFields)) z.sequenceFlag = q.sequenceFlag;
    return SetMode(h, cam, exposure, q.mode, q.offsetX, q.offsetY, q.width, q.height);
}

int32_t zf_GetModeEx(DeviceHandle*, _CAMERA* cam, SETMODE* request) {
    // A record that declares fewer bytes would be written past its end.
    if (request == nullptr || request->size < kBaseFields) return ZA_ERR_INVALID_ARGUMENT;
    SETMODE& r = *request;
    const ZfModeRequest& words = cam->zf.request;
    r.exposure = cam->exposure;
    r.mode = RequestedMode(cam);
    r.offsetX = cam->roiX, r.offsetY = cam->roiY, r.width = cam->roiWidth, r.height = cam->roiHeight;
    r.cycle = words.cycle, r.stage = words.stage, r.repeat = words.repeat, r.flush = words.flush;
    r.packetsPerBlock = cam->packetsPerTransferBlock;
    if (Admits(r, 1, offsetof(SETMODE, triggerA)))
        r.chunkSelect = uint16_t(cam->zf.chunkSelect / kChunkSelectUnit);
    if (Admits(r, 2, kAllFields)) r.triggerA = words.triggerA, r.triggerB = words.triggerB;
    if (Admits(r, 3, kAllFields)) r.sequenceFlag = 0;
    return ZA_OK;
}
