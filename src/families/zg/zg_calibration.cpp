/*
 * Sizes, clears and looks up the calibration table in the context, where the layout word and entry
 * count written by the rebuild decide whether a lookup finds an entry.
 */
#include "families/zg/zg_calibration.h"

#include <cstring>

#include "device/camera_context.h"

namespace {

enum { kMin = 0, kMax = 1, kStep = 3 };

} // namespace

uint32_t ZgTableEntries(const _CAMERA* cam) {
    const uint16_t* f = cam->sensor.calibFreq;
    if (!(f[kMin] < f[kMax]) || f[kStep] == 0) return 0;
    // Both ends count: 10 to 50 in steps of 10 gives (50 + 10 - 10) / 10 = 5 entries.
    uint32_t n = (uint32_t(f[kMax]) + f[kStep] - f[kMin]) / f[kStep];
    return n <= kCalibEntries ? n : 0;
}

void ZgRebuildTable(_CAMERA* cam, uint32_t words) {
    SensorCameraWords& s = cam->sensor;
    // Cleared before the checks, so each early return leaves no table.
    s.calibCount = 0;
    cam->zgExt.tableWords = kZgNoTable;
    std::memset(s.calibTable, 0, sizeof s.calibTable);
    if (words != kZgTableA && words != kZgTableB) return;
    uint32_t n = ZgTableEntries(cam);
    if (n == 0) return;
    cam->zgExt.tableWords = words;
    s.calibCount = n;
}

uint16_t* ZgSelectedEntry(_CAMERA* cam, uint32_t words) {
    SensorCameraWords& s = cam->sensor;
    uint32_t f = cam->zgExt.selectedFreq;
    if (cam->zgExt.tableWords != words || s.calibCount == 0 || s.calibFreq[kStep] == 0 || f < s.calibFreq[kMin] ||
        f > s.calibFreq[kMax])
        return nullptr;
    // Rounds down: from 10 in steps of 10, frequency 25 gives entry 1.
    uint32_t index = (f - s.calibFreq[kMin]) / s.calibFreq[kStep];
    return index < s.calibCount && index < kCalibEntries ? s.calibTable[index] : nullptr;
}
