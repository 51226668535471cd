#include "core/call_frame.h"

#include "core/camera_context.h"
#include "core/device_handle.h"
#include "w5api/za.h"

int32_t AcquireOwnedContext(DeviceHandle* h, _CAMERA*& cam) {
    cam = nullptr;
    if (!IsValidHandle(h) || h->camera == nullptr) return ZA_ERR_NO_CONTEXT;
    if (h->ownership != kOwnedHere) return ZA_ERR_NOT_OWNER;
    cam = zaAcquireCameraContext(h, 1);
    return cam ? ZA_OK : ZA_ERR_NO_CONTEXT;
}

int32_t zaCheckPrivileges(HANDLE handle) {
    if (handle == nullptr || IsNoDevice(handle)) return ZA_ERR_INVALID_HANDLE;
    return ToDevice(handle)->ownership != kOwnedHere ? ZA_ERR_NOT_OWNER : ZA_OK;
}
