#include "families/zj/zj_modes.h"

#include <algorithm>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/common_mode_ops.h"
#include "families/family_runtime.h"
#include "families/mode_ring.h"
#include "families/set_mode_lock.h"
#include "families/zf/zf_modes.h"
#include "families/zj/zj_compiler.h"
#include "platform/pal.h"
#include "w5api/w5status.h"

namespace {

constexpr uint16_t kOutputOn = 0x800;
constexpr uint32_t kWaitingStage = 3;

} // namespace

int32_t za_SetMode1(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, uint32_t x, uint32_t y,
                    uint32_t width, uint32_t height) {
    const uint32_t modes = uint32_t(std::clamp(cam->profile.ModeCnt, 0, kModeRecords));
    if (mode >= modes) return ZA_ERR_INVALID_ARGUMENT;
    if (h->link == nullptr || h->link->runtime == nullptr) return ZA_ERR_NO_CONTEXT;
    // The words zaGetExposure and the single-value setters read: the mode in force as asked for.
    (void)StoreModeRequest(cam, exposure, mode, x, y, width, height);
    ZfCameraWords& z = cam->zf;
    PendingMode*& list = h->link->runtime->pending;
    bool fresh = false;
    if (z.request.stage == 0 && list != nullptr) {
        ClearPendingModes(cam, list);
        if (z.request.flush) z.resetRequest = 1;
        fresh = true;
    }
    if (z.request.flush) {
        ClearPendingModes(cam, list);
        z.resetRequest = 1;
        z.request.flush = 0;
        fresh = true;
    }
    // Without a new state to append, the oldest pending one (not loaded yet) is replaced.
    PendingMode* node = list == nullptr || cam->zj.appendWord != 0 || fresh ? xmInsL(cam, list) : list;
    if (node == nullptr) return ZA_ERR_NO_MEMORY;
    tXMODE& s = node->state;
    ZfFillModeState(cam, s, exposure, mode, x, y, width, height);
    if (s.mode.CH_REV & 0x10) s.sensorDataBits = 14;

    z.setModeCount = fresh ? 1 : z.setModeCount + 1;
    NumberModeState(cam, s, false); // zj skips no state's fields
    FieldRing& ring = h->link->runtime->field;
    if (ring.newMode != nullptr) ResetEvent(ring.newMode);
    // The check runs on a copy, so the live area the loader compiles into stays untouched.
    cam->zj.scratch = cam->zj.live;
    const int32_t result = SetMode2Device(h, cam, s, s, cam->zj.scratch, 0);
    ResetEvent(h->link->locks.setModeEvent);
    SetEvent(h->link->locks.statusWake);
    return result;
}

int32_t zj_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposure, uint32_t mode, ZAMODE*, uint32_t x,
                   uint32_t y, uint32_t width, uint32_t height) {
    const SetModeLock lock(h);
    ZfCameraWords& z = cam->zf;
    if (!lock.held()) {
        ++z.tgTimeouts;
        return ZA_ERR_TIMEOUT;
    }
    ZfModeRequest& r = z.request;
    const uint32_t trigger = cam->sensor.triggerMode & 0x1F;
    if (trigger != 1 && trigger != 4) {
        z.outputA = z.outputB = kOutputOn;
        return za_SetMode1(h, cam, exposure, mode, x, y, width, height);
    }
    // A waiting mode, then the exposure mode; both stay queued in turn.
    r.stage = kWaitingStage, r.repeat = 0, r.flush = 1, r.cycle = 1;
    ZfPreparationOutputs(z);
    const int32_t waiting = za_SetMode1(h, cam, exposure, mode, x, y, width, height);
    r.stage = 1, r.repeat = 1, r.cycle = 1;
    cam->zj.appendWord = 1;
    ZfMainOutputs(z);
    const int32_t exposing = za_SetMode1(h, cam, exposure, mode, x, y, width, height);
    r.repeat = 0, r.stage = 0, r.flush = 1, r.cycle = 0;
    cam->zj.appendWord = 1;
    return waiting + exposing;
}
