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
int32_t ResendMode(const CameraContext& ctx, const FamilyFunctionTable& family, const ModeRequest& r);

// Waits until the family reports the last mode change in effect: 0, or 10 when it is still
// pending after the last poll. Each query holds the locking form only for itself.
int32_t WaitForModeChange(HANDLE handle);
