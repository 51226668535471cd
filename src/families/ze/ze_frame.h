// The frame stage that the USB 2.0, PCI Express and USB 3.0 CMOS families share.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

// The current frame into the camera's intermediate image by the colour set-up's output kind.
// 0; 36 without a frame; 44 when the frame holds raw Bayer data; 11 for an unknown output kind
// or a frame the converter refuses; 15 without memory.
int32_t ze_ProcessFrame(DeviceHandle* h, _CAMERA* cam);
