// The camera status thread: it runs the LoadTG and Cooler slots of families that have them
// every 100 milliseconds. Hardware initialisation starts it, after releasing the camera
// context (the thread takes the context itself); the mode set refuses to run without it.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// start != 0: starts the thread unless it runs; 0 or its start error. start == 0: stops it; 0.
int32_t StartCameraStatus(DeviceHandle* h, _CAMERA* cam, int32_t start);
// Whether this process runs the camera's status thread.
bool CameraStatusStarted(const DeviceHandle* h);
