/*
 * Gives the high-level calls the set-up record of a camera, its device lock and a few capability
 * tests. The record lives inside the camera context, while the mutex comes from the runtime of
 * this process, so locking fails for a camera whose runtime is not attached or already emptied.
 */
#include "qv/qv_state.h"

#include <cstring>

#include "core/camera_context_calls.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "qv/qv_runtime.h"
#include "qv_model_list.h"

QV_DEVICE_SETUP* qvGetContext(HANDLE handle) {
    DeviceHandle* h = ToDevice(handle);
    _CAMERA* cam = zaAcquireCameraContext(h, 0);
    if (cam == nullptr) return nullptr;
    zaReleaseCameraContext(h, cam, 0);
    return &cam->qv;
}

int32_t BlockIt(int32_t flag, HANDLE handle) {
    if (flag == 0) return 1;
    const QvRuntime* runtime = QvRuntimeOf(handle);
    HANDLE mutex = runtime != nullptr ? runtime->deviceMutex : nullptr;
    if (mutex != nullptr && WaitForSingleObject(mutex, kQvLockWaitMs) == WAIT_OBJECT_0) return 1;
    W5_TRACE(0, "%d: qvApi BlockIt Timeout or Error %08X\n", int(timeGetTime()),
             unsigned(reinterpret_cast<uintptr_t>(mutex)));
    return 0;
}

void UnBlockIt(int32_t flag, HANDLE handle) {
    if (flag == 0) return;
    // The mutex is looked up afresh, so nothing is released once the runtime has been emptied.
    if (const QvRuntime* runtime = QvRuntimeOf(handle); runtime != nullptr && runtime->deviceMutex != nullptr)
        ReleaseMutex(runtime->deviceMutex);
}

int32_t GetBytesPP(const QV_DEVICE_SETUP* setup) {
    return setup->output_bits <= 8 ? 1 : 2;
}

int32_t IsCameraCapable(HANDLE handle, ZA_EXTENSION id) {
    DWORD value = 0;
    return zaGetExtention(handle, id, &value) == ZA_OK && value != 0 ? 1 : 0;
}

int32_t IsHdrSupported(const QV_DEVICE_SETUP* setup) {
    if (setup->family != FAMILY_ZG) return 0;
    uint32_t code = 0;
    // Copying the bytes avoids reading them through a pointer of another type.
    std::memcpy(&code, setup->model_code, sizeof code);
    for (uint32_t hdr : w5data::kHdrModelCodes)
        if (hdr == code) return 1;
    return 0;
}
