#include "families/ze/ze_frame.h"

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "w5api/w5status.h"

int32_t ze_ProcessFrame(DeviceHandle* h, _CAMERA* cam) {
    FieldRing& ring = h->link->runtime->field;
    if (!ring.frame) return ZA_ERR_NO_FRAME;
    if (cam->frame.bayerFrame) return ZA_ERR_RAW_DATA;
    // None of the catalogued sensors starts its colour mosaic one line down, so every model
    // interpolates from the frame's first line.
    return ConvertFrame(ring.cw, *cam, ring.frame, 0);
}
