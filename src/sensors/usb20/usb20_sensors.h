// The sensor drivers of the USB 2.0 CMOS cameras: the MT9P031 (model ZEK1, I2C device 72,
// 8-bit register addresses) and the MT9J003 (ZEK2, I2C device 16, 16-bit addresses). The
// open fills the device handle's sensor operations with one of the two sets; the family
// calls them to enable the sensor, apply a mode and switch the stream.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;
struct tXMODE;
struct tFLW;

void ZE_MT9P_InitFtbl(DeviceHandle* h);
void ZE_MT9J_InitFtbl(DeviceHandle* h);

// The MT9P031 operations: 0 (the disable 1); register writes are not checked.
int32_t EnableSensorZEK1(DeviceHandle* h, _CAMERA* cam);
int32_t DisableSensorZEK1(DeviceHandle* h);
int32_t StartVideoStreamZEK1(DeviceHandle* h, int32_t arg, _CAMERA* cam);
int32_t StopVideoStreamZEK1(DeviceHandle* h);
// Applies a mode state: window, binning, clock, blanking for the frame rate and the bus's
// bandwidth, exposure, gain, trigger; writes the timing words and the frame rate of the context.
int32_t SetMode2DeviceZEK1(DeviceHandle* h, _CAMERA* cam, tXMODE& mode);

// The black level of a frame, from the first row and the window rows' first pixels.
int32_t DarkSideInfoZEK1(DeviceHandle* h, _CAMERA* cam, tFLW* frame);

// The MT9J003 operations, alike.
int32_t EnableSensorZEK2(DeviceHandle* h, _CAMERA* cam);
int32_t DisableSensorZEK2(DeviceHandle* h);
int32_t StartVideoStreamZEK2(DeviceHandle* h, int32_t arg, _CAMERA* cam);
int32_t StopVideoStreamZEK2(DeviceHandle* h);
int32_t SetMode2DeviceZEK2(DeviceHandle* h, _CAMERA* cam, tXMODE& mode);
// The black level of a frame: the sensor's data pedestal at the frame's depth.
int32_t DarkSideInfoZEK2(DeviceHandle* h, _CAMERA* cam, tFLW* frame);

