/*
 * Takes the camera context on construction and gives it back on destruction, leaving in status the
 * reason when there is none.
 */
#include "core/call_frame.h"

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "w5api/za.h"
#include "core/camera_context_calls.h"

CallContext::CallContext(HANDLE handle, ContextForm form)
    : h(ToDevice(handle)), status(ZA_ERR_NO_CONTEXT), form_(form) {
    if (!IsValidHandle(h) || h->camera == nullptr) return;
    // Checked before the acquire, which would also refuse but leave status at 20 instead of 52.
    if (form != ContextForm::NonLocking && h->ownership != kOwnedHere) {
        status = ZA_ERR_NOT_OWNER;
        return;
    }
    cam = zaAcquireCameraContext(h, int32_t(form));
    if (cam) status = ZA_OK;
}

// After a refusal cam is still null, so no lock or use count is given back.
CallContext::~CallContext() {
    if (cam) zaReleaseCameraContext(h, cam, int32_t(form_));
}

const FamilyFunctionTable& CallContext::Family() const {
    return FamilyTableOf(h);
}

int32_t zaCheckPrivileges(HANDLE handle) {
    return CheckHandle(handle);
}
