// The zf family's gain conversion, AFE word write, extensions and small slots. They are the
// base of every family table: the families that inherit zf take those they do not replace.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;
struct tMODE;

namespace zf {
// The mode record of the mode in force.
tMODE& ModeInForce(_CAMERA* cam);
} // namespace zf

// AFE codes of a gain in dB: the coarse step 0-3 and two 10-bit fine codes, of the gain and
// of the gain plus the context's gain offset.
struct ZfGainCodes {
    uint32_t fine;
    uint32_t fineWithOffset;
    uint32_t coarse;
};
ZfGainCodes zf_setGain(const _CAMERA* cam, double gain);

// Writes one 5-byte AFE word; the transport's status.
int32_t zf_AFE_Write(DeviceHandle* h, _CAMERA* cam, const uint8_t* word);

[[nodiscard]] int32_t zf_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value);
[[nodiscard]] int32_t zf_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
[[nodiscard]] int32_t zf_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t led, uint32_t mode);
// 0 once the trigger pulse went out; 49 when the camera did not become ready.
[[nodiscard]] int32_t zf_PingTrigger(DeviceHandle* h, _CAMERA* cam);
// 1 ready, 0 not (also when the status cannot be read).
[[nodiscard]] int32_t zf_IsReady(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t zf_ResetCamera(DeviceHandle* h, _CAMERA* cam);
// Asks the next compiled mode to restart the timing generator. 0.
[[nodiscard]] int32_t zf_ResetHardware(DeviceHandle* h, _CAMERA* cam);
