// The frame of every low-level call that reaches a camera: the handle and ownership
// checks, the camera context taken in one of its forms and given back on every path, and
// the family table of this process through which the call dispatches. A call names what its
// frame does by a policy (what it checks, which form of the context it holds, what it answers
// for an empty slot); the family function's own signature says which of the handle and the
// context it is handed.
#pragma once

#include <type_traits>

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

// What the frame of a call does around its work.
struct CallPolicy {
    bool checkHandle;    // the handle and ownership checks (1, 52) come first
    ContextForm form;    // the form the camera context is held in for the work
    int32_t missingSlot; // the answer when the camera's family leaves the call's slot empty
};

// Reads or stores context words, or calls a slot, with no handle check of its own: the
// context still refuses an invalid handle (20).
inline constexpr CallPolicy kUncheckedCall{false, ContextForm::NonLocking, ZA_ERR_NOT_SUPPORTED};
// The same after the handle and ownership checks.
inline constexpr CallPolicy kCheckedCall{true, ContextForm::NonLocking, ZA_ERR_NOT_SUPPORTED};
// The same holding the camera mutex and the inter-process mutex through the work.
inline constexpr CallPolicy kLockingCall{true, ContextForm::Locking, ZA_ERR_NOT_SUPPORTED};
// The same without the handle check: the context still refuses a handle of another process
// (52) before it takes a lock.
inline constexpr CallPolicy kUncheckedLockingCall{false, ContextForm::Locking, ZA_ERR_NOT_SUPPORTED};
// Holds the camera mutex: for the calls on the current frame and its bitmap.
inline constexpr CallPolicy kFrameCall{true, ContextForm::CameraOnly, ZA_ERR_NOT_SUPPORTED};
// The same without the handle check: the context still refuses a handle of another process (52).
inline constexpr CallPolicy kUncheckedFrameCall{false, ContextForm::CameraOnly, ZA_ERR_NOT_SUPPORTED};

// The camera context held for one call; given back in the same form when it goes out of scope.
// status is 0 with the context, 20 without one (invalid handle, no context), and 52 for the
// locking forms on a camera that another process owns (its locks exist only there).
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

// Family functions whose second parameter is the camera context; the others take the handle alone.
template <class Function> inline constexpr bool kTakesContext = false;
template <class... Rest>
inline constexpr bool kTakesContext<int32_t (*)(DeviceHandle*, _CAMERA*, Rest...)> = true;

// Calls a family slot within a held context: the handle, the context where the function takes
// it, then args; the policy's answer when the family leaves the slot empty.
template <class Function, class... Args>
int32_t CallSlot(const CallContext& c, const CallPolicy& policy, Function slot, Args... args) {
    if (!slot) return policy.missingSlot;
    if constexpr (kTakesContext<Function>)
        return slot(c.h, c.cam, args...);
    else
        return slot(c.h, args...);
}

// The whole frame of a call under its policy: the handle and ownership checks where the policy
// makes them, then the call's own argument check when it has one (11 when it fails), the
// context in the policy's form, then work(context). 1, 52, 11 or 20 when the frame refuses.
template <class Work>
int32_t InFrame(HANDLE handle, const CallPolicy& policy, bool argumentsValid, Work work) {
    if (policy.checkHandle)
        if (int32_t result = CheckHandle(handle)) return result;
    if (!argumentsValid) return ZA_ERR_INVALID_ARGUMENT;
    CallContext ctx(handle, policy.form);
    if (ctx.status) return ctx.status;
    return work(ctx);
}
template <class Work> int32_t InFrame(HANDLE handle, const CallPolicy& policy, Work work) {
    return InFrame(handle, policy, true, work);
}

// A call that is only its frame around one family slot, handed args after the handle (and the
// context where the slot takes it).
template <class Slot, class... Args>
int32_t SlotCall(HANDLE handle, const CallPolicy& policy, bool argumentsValid,
                 Slot FamilyFunctionTable::*slot, Args... args) {
    return InFrame(handle, policy, argumentsValid,
                   [&](const CallContext& c) { return CallSlot(c, policy, c.Family().*slot, args...); });
}
template <class Slot, class... Args>
int32_t SlotCall(HANDLE handle, const CallPolicy& policy, Slot FamilyFunctionTable::*slot, Args... args) {
    return SlotCall(handle, policy, true, slot, args...);
}
