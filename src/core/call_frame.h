// The checks that open every low-level call that drives a camera.
#pragma once

#include "w5api/w5types.h"

struct DeviceHandle;
struct _CAMERA;

// Takes the handle's context in the locking form for a call that drives the camera:
// 20 for an invalid handle or no context, 52 when another live process owns the camera
// (before any lock is touched), else 0 with the context in cam.
int32_t AcquireOwnedContext(DeviceHandle* h, _CAMERA*& cam);
