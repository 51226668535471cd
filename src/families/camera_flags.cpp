/*
 * Reads stored flags from the context without touching the camera.
 */
#include "families/camera_flags.h"

#include "device/camera_context.h"

uint32_t IsCooled(const _CAMERA* cam) {
    return cam ? cam->cooledFlag : 0;
}

uint32_t IsColor(const _CAMERA* cam) {
    return cam ? cam->colorFlag : 0;
}
