/*
 * Regulates the Peltier element of a cooled camera in steps of at least one second. zf_SetCooling
 * stores the switch and set point in the context's ZfCooling record; zf_Cooler combines them with
 * the camera's status bytes, works out a demanded housing-to-chip difference, looks up a drive
 * level in the profile's table and passes it to WritePeltier. The temperature getters read what
 * the last step left in that record, so their values are only as fresh as that step.
 */
#include "families/zf/zf_cooler.h"

#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "families/zf/zf_registers.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {

constexpr DWORD kStepMs = 1000;
constexpr double kMinTimeConstant = 0.1;
constexpr uint32_t kHousingLimit = 42;
constexpr double kCoolingOffDifference = -100;
constexpr double kTableMargin = 0.001;
constexpr int kTableRows = 6;

// The table must rise strictly, or the level search has no end.
bool TableUsable(const tTEMPPARAMS& p) {
    for (int i = 1; i < kTableRows; ++i)
        if (!(p.PTBL_T[i] > p.PTBL_T[i - 1])) return false;
    // Rows may rise by tiny amounts, so this also makes sure that the clamp range in zf_Cooler,
    // which is inset by the margin at both ends, is not empty.
    return p.PTBL_T[0] + kTableMargin < p.PTBL_T[kTableRows - 1] - kTableMargin;
}

// The target travels to zb and zj coolers as a signed 16-bit word of hundredths: a target
// beyond it (or not a number) would reach the cooler wrapped round.
bool FitsTargetWord(double hundredths) {
    return hundredths >= INT16_MIN && hundredths <= INT16_MAX;
}

// Peltier level for the demanded difference v, interpolated in the table.
uint32_t LevelFor(const tTEMPPARAMS& p, double v) {
    // Stopping at the last row keeps i between 1 and 5, so row i - 1 exists. Between rows 0 and 10
    // with levels 0 and 100, v = 2.5 gives t = 0.75 and 25.5, which truncates to 25; the added 0.5
    // does the rounding.
    int i = 1;
    while (i < kTableRows - 1 && p.PTBL_T[i] < v) ++i;
    const double t = (p.PTBL_T[i] - v) / (p.PTBL_T[i] - p.PTBL_T[i - 1]);
    return uint32_t(p.PTBL_V[i - 1] * t + 0.5 + (1 - t) * p.PTBL_V[i]);
}

uint32_t HousingLimit(double housingMax) {
    // Zero means that the profile sets no limit. Fractions are cut: 35.7 becomes 35, while 50
    // falls back to 42.
    if (housingMax != 0 && housingMax <= kHousingLimit) return uint32_t(int64_t(housingMax));
    return kHousingLimit;
}

void WritePeltier(DeviceHandle* h, ZfCooling& c, uint32_t level) {
    // The disable bit is cleared before the first nonzero drive goes out, and set before the drive
    // returns to zero. With cooling off it is set again on every step, even when the level has not
    // changed.
    if (c.lastLevel == 0 && level != 0) zf::WriteBitCommand(h, zf::kPeltierDisabled, false);
    if (!c.on || (c.lastLevel != 0 && level == 0)) zf::WriteBitCommand(h, zf::kPeltierDisabled, true);
    if (level == c.lastLevel) return;
    c.lastLevel = level;
    uint8_t drive = c.on ? uint8_t(std::min<uint32_t>(level, 255)) : 0;
    h->ops.zaWriteBlockRaw(h, zf::kRawHigh, zf::kPeltier, 1, &drive);
    W5_TRACE(1, "Peltp=%d\n", int(drive));
}

// Runs body(cam) with the handle's context attached without locking; 20 without one.
template <typename Body> int32_t WithContext(DeviceHandle* h, Body body) {
    const ContextUse use(h);
    return use.cam == nullptr ? int32_t(ZA_ERR_NO_CONTEXT) : body(use.cam);
}

} // namespace

int32_t zf_Cooler(DeviceHandle* h, _CAMERA* cam) {
    ZfCooling& c = cam->zf.cooling;
    const tTEMPPARAMS& p = cam->profile.temp;
    const DWORD now = timeGetTime();
    // The unsigned difference stays right when the millisecond counter wraps. The time constant is
    // a divisor further down, so a tiny one skips the step.
    if (now - c.lastStepMs < kStepMs || p.TADJ_T < kMinTimeConstant) return ZA_OK;
    c.lastStepMs = now;
    // Signed 1/256 degrees, high byte in status[7]: 0x1980 reads as 25.5.
    const int16_t raw = int16_t(cam->zf.status[6] | cam->zf.status[7] << 8);
    const double housing = raw / 256.0 + p.TADJ_H;
    // Stored before the table check, so the housing reading stays current even when the table
    // cannot be used.
    c.housing = housing;
    if (!TableUsable(p)) {
        W5_TRACE(4, "Cooler: the Peltier table does not rise\n");
        return ZA_OK;
    }
    const double limit = HousingLimit(cam->profile.params.tHousingMax);
    double e = kCoolingOffDifference;
    if (c.on && limit > housing)
        e = housing - c.target;
    else if (c.on)
        e = double(float(limit) - c.target) - housing + limit;
    // Overdrives in proportion to the gap still to close: a demand of 30 with 20 reached and a
    // gain of 0.5 becomes 35.
    e += (e - c.difference) * p.TADJ_G;
    const double v = std::max(p.PTBL_T[0] + kTableMargin, std::min(e, p.PTBL_T[kTableRows - 1] - kTableMargin));
    const uint32_t level = LevelFor(p, v);
    if (p.PTD000 != 0 || p.PTD255 != 0) {
        c.chip = p.PTD000 + (p.PTD255 - p.PTD000) * cam->zf.status[3] / 255.0;
        c.difference = housing - c.chip;
    } else {
        // Without a chip sensor the difference is modelled as a first-order lag: from 20 towards
        // 30 with a time constant of 10, one step gives 21.
        c.difference = (v + c.difference * (p.TADJ_T - 1)) / p.TADJ_T;
        c.chip = housing - c.difference;
    }
    WritePeltier(h, c, level);
    return ZA_OK;
}

int32_t zf_SetCooling(DeviceHandle* h, int32_t on, float target) {
    return WithContext(h, [&](_CAMERA* cam) {
        if (!cam->cooledFlag) return int32_t(ZA_ERR_NOT_SUPPORTED);
        ZfCooling& c = cam->zf.cooling;
        const bool raised = c.minimumTarget > target;
        const double hundredths =
            raised ? std::trunc(c.minimumTarget * 100) : std::trunc(double(target * 100.0f));
        // Tested before anything is stored, so a refused target leaves the old set point and
        // switch untouched.
        if (!FitsTargetWord(hundredths)) return int32_t(ZA_ERR_INVALID_ARGUMENT);
        c.on = on;
        c.target = raised ? float(c.minimumTarget) : target;
        c.targetHundredths = int16_t(hundredths);
        const int32_t result = raised ? ZA_ERR_INVALID_ARGUMENT : ZA_OK;
        // The camera-side cooler of zb and zj cameras takes the target as its first parameter.
        cam->zb.sets[0][0] = c.targetHundredths;
        c.lastStepMs = timeGetTime();
        return result;
    });
}

// Whole degrees, cut towards zero; a negative housing temperature arrives as the two's complement
// of a signed value.
int32_t zf_GetTemperature(DeviceHandle* h, uint32_t* value) {
    return WithContext(h, [&](_CAMERA* cam) {
        *value = uint32_t(int32_t(cam->zf.cooling.housing));
        return int32_t(ZA_OK);
    });
}

int32_t zf_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip) {
    return WithContext(h, [&](_CAMERA* cam) {
        const ZfCooling& c = cam->zf.cooling;
        *housing = float(c.housing);
        *chip = float(cam->cooledFlag ? c.chip : c.housing);
        W5_TRACE(1, "za40GetTemperatureEx : Thousing=%3.1f, Tchip=%3.1f\n", double(*housing), double(*chip));
        return int32_t(ZA_OK);
    });
}

int32_t zf_CalibrateTemperature(DeviceHandle* h, float, float) {
    return WithContext(h, [](_CAMERA*) { return int32_t(ZA_OK); });
}

int32_t zf_CalibrateTemperature2P(DeviceHandle* h, float, float) {
    return WithContext(h, [](_CAMERA*) { return int32_t(ZA_OK); });
}
