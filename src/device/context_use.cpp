/*
 * Counts the calls inside a camera's shared context with atomic operations on the shared word,
 * ContextUse pairing each raise with its lowering.
 */
#include "device/context_use.h"

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/trace.h"

// A failed exchange reloads value, so each retry tests the current count. Stopping at 0 keeps the
// unsigned word from wrapping to 0xFFFFFFFF.
uint32_t DecrementShared(uint32_t& word) {
    uint32_t value = Shared(word).load();
    while (value != 0 && !Shared(word).compare_exchange_weak(value, value - 1)) {
    }
    return value == 0 ? 0 : value - 1;
}

uint32_t EnterContext(_CAMERA* cam) {
    const uint32_t count = ++Shared(cam->useCount);
    W5_TRACE(1, "Context open: %u\n", count);
    return count;
}

uint32_t LeaveContext(_CAMERA* cam) {
    if (Shared(cam->useCount).load() == 0) {
        W5_TRACE(1, "Context close: pCam->cnt is NULL\n");
        return 0;
    }
    const uint32_t count = DecrementShared(cam->useCount);
    W5_TRACE(1, "Context close: %u\n", count);
    return count;
}

ContextUse::ContextUse(DeviceHandle* h) : cam(IsValidHandle(h) ? h->camera : nullptr) {
    if (cam != nullptr) EnterContext(cam);
}

ContextUse::~ContextUse() {
    if (cam != nullptr) LeaveContext(cam);
}
