// The frame of every low-level call that reaches a camera: the handle and ownership
// checks, the camera context taken in one of two forms and given back on every path, and
// the family table of this process through which the call dispatches.
#pragma once

#include "device/device_handle.h"
#include "families/family_table.h"
#include "w5api/w5types.h"

struct _CAMERA;

enum class ContextForm : int32_t {
    NonLocking = 0, // counts the use only
    Locking = 1,    // also holds the camera mutex and the inter-process mutex (owner only)
};

// A camera context taken for one call; given back in the same form when it goes out of scope.
// status is 0 with the context, 20 without one (invalid handle, no context), and 52 for the
// locking form on a camera that another process owns (its locks exist only there).
class CameraContext {
  public:
    CameraContext(HANDLE handle, ContextForm form);
    ~CameraContext();
    CameraContext(const CameraContext&) = delete;
    CameraContext& operator=(const CameraContext&) = delete;

    // This process's family table of the camera (a copy: safe while another thread rebuilds it).
    FamilyFunctionTable Family() const;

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
