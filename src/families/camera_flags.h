// The model flags that model identification stores in the camera context, for the families.
#pragma once

#include <cstdint>

struct _CAMERA;

// The cooled-camera and colour (Bayer) flags; 0 for a null context.
uint32_t IsCooled(const _CAMERA* cam);
uint32_t IsColor(const _CAMERA* cam);
