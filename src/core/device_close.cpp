#include "device/camera_context.h"
#include "core/camera_status.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "core/process_locks.h"
#include "platform/trace.h"
#include "w5api/za.h"
#include "core/camera_context_calls.h"

namespace {

// The last handle of a camera in any process switches its sensor off.
void SwitchSensorOff(DeviceHandle* h) {
    if (h->sensorOps.DisableSensor) h->sensorOps.DisableSensor(h);
    if (h->sensorOps.DisableDevice) h->sensorOps.DisableDevice(h);
}

} // namespace

int32_t zaUninitialize(HANDLE handle) {
    W5_TRACE(1, "zaUninitialize\n");
    DeviceHandle* h = ToDevice(handle);
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    // An acquisition or a bus-speed measurement started through this handle must not outlive it:
    // their threads work through the handle.
    if (Shared(h->acquiring).load()) zaStopAcquisition(h);
    if (Shared(h->measuring).load()) zaStopBusSpeed(h);
    _CAMERA* cam = zaAcquireCameraContext(h, 0);
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // The status thread holds a handle of its own: this process's last client handle stops it,
    // before the enumeration mutex is taken, since the thread closes its handle itself. The
    // context's open count is no guide: it counts every process's handles, and a thread left
    // running keeps this process attached and polls on while the process exits. A stop that
    // gives up leaves the thread to end itself.
    if (IsLastClientHandle(h)) static_cast<void>(StartCameraStatus(h, cam, 0));

    EnumerationLock lock;
    if (!lock.held()) {
        zaReleaseCameraContext(h, cam, 0);
        return ZA_ERR_NO_MEMORY;
    }
    // The open count is published from every attached process's own count, so a takeover or
    // a process that died cannot make it lie; this process detaches at its own last close.
    const bool lastHere = --h->link->handles == 0;
    if (!PublishOpenHandles(h)) SwitchSensorOff(h);
    zaReleaseCameraContext(h, cam, 0);
    if (lastHere) zaCleanupCameraContext(h);

    CloseDeviceHandle(h);
    return ZA_OK;
}
