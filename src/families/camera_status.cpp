#include "families/camera_status.h"

#include "w5api/w5status.h"

// No family with a LoadTG or Cooler slot exists yet, so nothing needs the thread: a start
// reports that no thread answered, and none runs.
int32_t StartCameraStatus(DeviceHandle*, _CAMERA*, int32_t start) {
    return start ? ZA_ERR_THREAD_START : ZA_OK;
}

bool CameraStatusStarted(const DeviceHandle*) {
    return false;
}
