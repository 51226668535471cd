// The frame of every low-level call that reaches a camera: the handle and ownership
// checks, the camera context taken in one of two forms and given back on every path, and
// the family table of this process through which the call dispatches.
#pragma once

#include "device/device_handle.h"
#include "families/family_table.h"
#include "w5api/w5status.h"
#include "w5api/w5types.h"

struct _CAMERA;

enum class ContextForm : int32_t {
    NonLocking = 0, // counts the use only
    Locking = 1,    // also holds the camera mutex and the inter-process mutex (owner only)
    // Holds the camera mutex alone (owner only): for the calls that work on the camera's own
    // fields, frame and bitmap. Their converters keep their scratch per call, so another
    // camera's conversion need not wait for them, nor an open for them.
    CameraOnly = 2,
};

// The camera context held for one call; given back in the same form when it goes out of scope.
// status is 0 with the context, 20 without one (invalid handle, no context), and 52 for the
// locking form on a camera that another process owns (its locks exist only there).
class CallContext {
  public:
    CallContext(HANDLE handle, ContextForm form);
    ~CallContext();
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;

    // This process's family table of the camera, valid while the context is held (FamilyTableOf).
    const FamilyFunctionTable& Family() const;

    DeviceHandle* const h;
    _CAMERA* cam = nullptr;
    int32_t status;

  private:
    ContextForm form_;
};

// Calls a family slot, or answers missing when the family leaves it empty.
template <class Function, class... Args> int32_t CallSlot(Function slot, int32_t missing, Args... args) {
    return slot ? slot(args...) : missing;
}

// The whole frame of a call: the handle and ownership checks when the call makes them, the
// context in the given form, then body(context); 1, 52 or 20 when the frame refuses.
template <class Body> int32_t InFrame(HANDLE handle, bool checkHandle, ContextForm form, Body body) {
    if (checkHandle)
        if (int32_t result = CheckHandle(handle)) return result;
    CallContext ctx(handle, form);
    if (ctx.status) return ctx.status;
    return body(ctx);
}

// A call that is only its frame around one family slot, non-locking: the slot gets the handle
// and the context, then args; 12 without the slot.
template <class Slot, class... Args>
int32_t SlotFrame(HANDLE handle, bool checkHandle, Slot FamilyFunctionTable::*slot, Args... args) {
    return InFrame(handle, checkHandle, ContextForm::NonLocking, [&](const CallContext& c) {
        return CallSlot(c.Family().*slot, ZA_ERR_NOT_SUPPORTED, c.h, c.cam, args...);
    });
}
// The same for the slots that take the handle alone.
template <class Slot, class... Args>
int32_t HandleSlotFrame(HANDLE handle, bool checkHandle, Slot FamilyFunctionTable::*slot, Args... args) {
    return InFrame(handle, checkHandle, ContextForm::NonLocking, [&](const CallContext& c) {
        return CallSlot(c.Family().*slot, ZA_ERR_NOT_SUPPORTED, c.h, args...);
    });
}
