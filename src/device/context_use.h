// Uses of a camera context. Every call inside a context counts itself in the context's use
// count; the layers below the core count theirs with ContextUse, the core's call frame adds
// its locks on top.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Raises the use count; the new value.
uint32_t EnterContext(_CAMERA* cam);
// Lowers the use count, never below 0; the new value.
uint32_t LeaveContext(_CAMERA* cam);

// The handle's context counted as in use for the life of the object; cam is null for an
// invalid handle or one without a context.
class ContextUse {
  public:
    explicit ContextUse(DeviceHandle* h);
    ~ContextUse();
    ContextUse(const ContextUse&) = delete;
    ContextUse& operator=(const ContextUse&) = delete;

    _CAMERA* const cam;
};
