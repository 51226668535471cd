// The sensor drivers of the PCI Express CMOS cameras: MT9P031 (I2C device 93), MT9V034 (I2C
// device 92) and EV76C560 (behind the FPGA's SPI bridge). The open fills the device handle's
// sensor operations with one set; the zd family calls them to enable the sensor, apply a mode
// state and switch the stream. They reach the board through the handle's PcieBusOps.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;
struct tXMODE;
struct tFLW;
struct LUT;

void ZD_MT9P_InitFtbl(DeviceHandle* h);
void ZD_MT9V_InitFtbl(DeviceHandle* h);
void ZD_EV_InitFtbl(DeviceHandle* h);

// MT9P031. Enable and stream switches: 0, or 3 when a register write fails (the disable 1).
int32_t EnableSensorMT9P(DeviceHandle* h, _CAMERA* cam);
int32_t DisableSensorMT9P(DeviceHandle* h);
int32_t StartVideoStreamMT9P(DeviceHandle* h, int32_t arg, _CAMERA* cam);
int32_t StopVideoStreamMT9P(DeviceHandle* h);
// Applies a mode state: 0, or 2 when the FPGA's control word cannot be read.
int32_t SetMode2DeviceMT9P(DeviceHandle* h, _CAMERA* cam, tXMODE& mode);
int32_t DarkSideInfoMT9P(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
// Loads the FPGA's look-up table (4096 entries): 0, or 11 for a record of another version or size.
int32_t SetLUTMT9P(DeviceHandle* h, _CAMERA* cam, LUT* table);

// MT9V034, alike (1024 look-up entries; the stream switches answer 2 or 3 on failures).
int32_t EnableSensorMT9V(DeviceHandle* h, _CAMERA* cam);
int32_t DisableSensorMT9V(DeviceHandle* h);
int32_t StartVideoStreamMT9V(DeviceHandle* h, int32_t arg, _CAMERA* cam);
int32_t StopVideoStreamMT9V(DeviceHandle* h);
int32_t SetMode2DeviceMT9V(DeviceHandle* h, _CAMERA* cam, tXMODE& mode);
int32_t DarkSideInfoMT9V(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t SetLUTMT9V(DeviceHandle* h, _CAMERA* cam, LUT* table);

// The EV76C560's registers through the FPGA's SPI bridge: 0; 1 without a device, 2 a failed
// FPGA read, 3 a failed FPGA write, 10 when the bridge stays busy.
int32_t WriteSPIWORD(DeviceHandle* h, uint32_t reg, uint16_t value);
int32_t ReadSPIWORD(DeviceHandle* h, uint32_t reg, uint16_t* value);
// The same exported to applications, under their C++ names, on the handle zaInitialize gave:
// 1 for a value that is no live handle, 52 when another process drives the camera, 12 for a
// camera that is not on PCI Express.
W5API_EXPORT int32_t WriteSPIWORD(void* handle, uint32_t reg, uint16_t value);
W5API_EXPORT int32_t ReadSPIWORD(void* handle, uint32_t reg, uint16_t* value);

// EV76C560: the enable and the mode application answer 40 when the sensor does not reach
// standby, calibrate its oscillator or lock its PLL; bridge failures as above.
int32_t EnableSensorEV(DeviceHandle* h, _CAMERA* cam);
int32_t DisableSensorEV(DeviceHandle* h);
int32_t StartVideoStreamEV(DeviceHandle* h, int32_t arg, _CAMERA* cam);
int32_t StopVideoStreamEV(DeviceHandle* h);
int32_t SetMode2DeviceEV(DeviceHandle* h, _CAMERA* cam, tXMODE& mode);
// The black level by the frame's depth (12, 48, 192); returns the depth.
int32_t DarkSideInfoEV(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t PreProcessEV(DeviceHandle* h, _CAMERA* cam);
int32_t SetLUTEV(DeviceHandle* h, _CAMERA* cam, LUT* table);
