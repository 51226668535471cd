// The zg family's small slots around the stream: field unpacking (none), dark side, time
// stamp, temperature, look-up table (none), LEDs, transfer-buffer size and camera reset.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;
struct FLD;
struct IH;
struct LUT;
struct tFLW;

// The worker builds whole fields itself: 0.
[[nodiscard]] int32_t zg_U12_16(_CAMERA* cam, FLD*& field, IH* header);
// The sensor's dark-side statistics of the frame, 0 without that sensor operation.
[[nodiscard]] int32_t zg_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
// The camera time stamp of the current frame's field in whole seconds and microseconds: 0;
// 36 (both 0) before there is a frame; 11 for a null output.
[[nodiscard]] int32_t zg_GetTimestamp(DeviceHandle* h, _CAMERA* cam, uint32_t* seconds, uint32_t* microseconds);
// The temperature sensor's reading in °C for both outputs (null ones skipped): 0; 20
// without context; 2 when the sensor does not answer; 12 without a USB 3.0 camera.
[[nodiscard]] int32_t zg_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip);
// The camera has no look-up table: 12.
[[nodiscard]] int32_t zg_SetLUT(DeviceHandle* h, _CAMERA* cam, LUT* table);
// LED 1 or 2 (mode codes 1, 3, 4, 5, 7, 8) or LED 3 (7 on, 8 off) through FPGA register 7:
// 0; 11 for another LED or code; 2 / 3 when the register read / write fails.
[[nodiscard]] int32_t zg_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t led, uint32_t mode);
// The number of streaming transfers for a buffer of bytes: 2 to 1024 transfers of packet size
// x packets per transfer, else 11 (packet and transfer size are stored either way).
[[nodiscard]] int32_t zg_SetAcquisitionBufferSize(DeviceHandle* h, _CAMERA* cam, uint32_t bytes);
// The camera's reset request: 0, 3 when it fails.
[[nodiscard]] int32_t zg_ResetCamera(DeviceHandle* h, _CAMERA* cam);
