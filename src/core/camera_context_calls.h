// The core's calls on camera contexts (device/camera_context.h): creating or attaching a
// camera's context for a device handle, taking it for a call, and the last close's cleanup.
#pragma once

#include <cstdint>

#include "device/camera_context.h"
#include "device/dev_link.h"

struct DeviceHandle;

// Creates or attaches the context of camera deviceId for the handle (0, or 1, 15, 16, 17, 19, 21).
[[nodiscard]] int32_t zaCreateCameraContext(DeviceHandle* h, uint32_t deviceId);
// The handle's context, or null. lock != 0 takes the camera mutex first, lock 1 then the
// inter-process mutex too (owner handles only). Raises the use count.
_CAMERA* zaAcquireCameraContext(DeviceHandle* h, int32_t lock);
// Lowers the use count and gives back the locks taken by the same form. 16 (0 for an invalid handle).
int32_t zaReleaseCameraContext(DeviceHandle* h, _CAMERA* cam, int32_t lock);
// Publishes this process's count of open handles of the camera (its side-table entry's) in
// the context; true while a live process still holds a handle of the camera.
bool PublishOpenHandles(DeviceHandle* h);
// Detaches this process from the handle's camera as its last close does; the owner also
// closes its locks. The last process to detach removes the shared object. The result of
// closing the mapping, 0 when this process had no entry for the camera.
int32_t zaCleanupCameraContext(DeviceHandle* h);
// Colour defaults of a new context.
void SetPCAMERAdefaults(_CAMERA* cam);

// The side-table entry in use for a camera, or null.
DevLinkEntry* FindDevLink(uint32_t deviceId);
// A free side-table entry, or null when all are in use.
DevLinkEntry* FreeDevLink();
