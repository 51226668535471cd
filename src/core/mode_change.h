// The mode re-send and the completion wait that the single-value setters, the asynchronous
// gain and the trigger calls share.
#pragma once

#include <cstdint>

#include "core/call_frame.h"

struct _CAMERA;

// Exposure and window of a mode request.
struct ModeRequest {
    uint32_t exposure, x, y, width, height;
};
// The stored exposure and window of the mode in force.
ModeRequest StoredModeRequest(const _CAMERA* cam);

// The mode in force sent again with r in place of the stored exposure and window: SetMode's
// result; 11 when the current descriptor cannot be had or the window leaves the mode; 12
// without SetMode.
int32_t ResendMode(const CallContext& ctx, const FamilyFunctionTable& family, const ModeRequest& r);

// Whether a mode change can reach the camera, for a family that loads its modes on the camera
// status thread, where nothing written on the caller's thread can fail: 0; 3 when the camera
// is gone, as a write to a camera that is gone answers on every bus; 56 while the thread is
// not running (it ends when the camera goes), so nothing would load the change. 0 for every
// other family.
int32_t ModeLoaderStatus(const CallContext& ctx, const FamilyFunctionTable& family);

// Waits until the family reports the last mode change in effect: 0, 10 when it is still
// pending after the last poll, or at once the code of ModeLoaderStatus when the change cannot
// reach the camera. Each query holds the locking form only for itself.
int32_t WaitForModeChange(HANDLE handle);
