// The camera status thread: one per initialised camera whose family has a timing-generator or
// cooler slot. It opens a handle of its own on the camera, polls the two slots every
// kStatusPollMs (at once when woken) and ends by itself when the camera disappears.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"
#include "w5api/w5types.h"

struct _CAMERA;
struct DeviceHandle;

inline constexpr uint32_t kStatusPollMs = 100;
// A stop waits this long for the thread: one poll and one slot call with its transport wait.
inline constexpr uint32_t kStatusJoinMs = 10000;

// The process's side of the thread; the running flag is in the camera context.
struct CameraStatus {
    HANDLE thread;    // published after the thread is created; atomic
    HANDLE published; // manual reset: set once thread is stored
    HANDLE started;   // manual reset: set once the running flag is set or the start failed
    HANDLE device;    // the thread's own handle
    uint32_t handoff; // who closes the thread's handle (camera_status.cpp); atomic
};

// start != 0: starts the thread unless it runs (0, the code it ended with at once, or 57 when
// it did not start within kStatusJoinMs: it then ends by itself);
// start == 0: stops it within kStatusJoinMs and closes its handle (0).
[[nodiscard]] W5API_EXPORT int32_t StartCameraStatus(void* h, _CAMERA* cam, int32_t start);
// Closes the thread handle and events that a thread which ended by itself left (the last close).
void ReleaseCameraStatus(CameraStatus& status);
// Whether closing the handle leaves this process only the status thread's own handle of the
// camera: the close then stops the thread first.
bool IsLastClientHandle(const DeviceHandle* h);
// The thread's routine; the parameter is the camera's serial number.
DWORD CameraStatusThread(void* cameraId);
