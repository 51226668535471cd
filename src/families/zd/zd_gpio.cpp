/*
 * Keeps an input mode and an output mode for each port in the camera context and ties them to the
 * I/O register. Setting an output mode rewrites the register from the stored modes, while setting
 * an input mode changes the context alone. Levels are read from the register, or for port -1 from
 * the current frame's field.
 */
#include "families/zd/zd_gpio.h"

#include "device/camera_context.h"
#include "families/common_frame_ops.h"
#include "families/family_runtime.h"
#include "families/zd/zd_registers.h"
#include "platform/trace.h"
#include "w5api/w5status.h"

namespace {
constexpr uint32_t kPorts = kGpioPorts;
constexpr uint32_t kMaxMode = 8;
constexpr uint32_t kInputFree = 8;
constexpr uint32_t kFieldLevels = UINT32_MAX; // port -1

bool InputMode(uint32_t mode) {
    return mode == 2 || mode == 4 || mode == 8;
}
} // namespace

int32_t zd_SetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t mode) {
    if (index < 1 || index > kPorts || mode > kMaxMode) return ZA_ERR_INVALID_ARGUMENT;
    SensorCameraWords& s = cam->sensor;
    if (InputMode(mode)) {
        // Trigger (4) and snapshot (2) belong to one input at a time.
        if (mode != kInputFree)
            for (uint32_t& other : s.gpiMode)
                if (other == mode) other = kInputFree;
        // Set after the loop, which would otherwise free this port too if it already had the mode.
        s.gpiMode[index - 1] = mode;
    } else {
        // Output modes: the levels of the outputs switched on go to the I/O register.
        W5_TRACE(1, "zd_SetGPIO enter\r\n");
        s.gpoMode[index - 1] = mode;
        // Built from all stored modes, so the other outputs keep their state; port 2 alone in mode
        // 1 gives 0x20.
        uint32_t outputs = 0;
        for (uint32_t i = 0; i < kPorts; ++i)
            if (s.gpoMode[i] == 1) outputs |= 1u << (4 + i);
        ZdWrite(h, kZdRegIo, outputs);
        W5_TRACE(1, "zd_SetGPIO exit\r\n");
    }
    W5_TRACE(1, "GPIO %d %d\n", int(index), int(mode));
    return ZA_OK;
}

int32_t zd_GetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t* mode, uint32_t* level) {
    if (index == kFieldLevels) {
        const FamilyRuntime* runtime = h->link != nullptr ? h->link->runtime : nullptr;
        const tFLW* frame = runtime != nullptr ? runtime->field.frame : nullptr;
        if (level != nullptr) *level = frame != nullptr ? CurrentField(*frame).inputLevels : 0;
        return ZA_OK;
    }
    if (index < 1 || index > kPorts) return ZA_ERR_INVALID_ARGUMENT;
    // Input mode in the high half, output mode in the low: 4 and 1 give 0x40001.
    if (mode != nullptr) *mode = cam->sensor.gpiMode[index - 1] << 16 | cam->sensor.gpoMode[index - 1];
    uint32_t io = 0;
    // Input levels start at bit 16, so port 2 is bit 17; a failed read reports 0.
    if (level != nullptr) *level = ZdRead(h, kZdRegIo, io) ? (io >> (16 + index - 1)) & 1 : 0;
    return ZA_OK;
}
