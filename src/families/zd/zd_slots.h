// The zd family (PCI Express CMOS cameras of the smart-camera line: an FPGA with 32-bit
// registers reached through the board's bus record, and an MT9P031, MT9V034 or EV76C560
// sensor behind the sensor operations): hardware initialisation and the small slots of its
// table: readiness and trigger, LEDs, temperature, look-up table, dark side, extensions,
// acquisition buffer size and the factory information in the flash.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;
struct tFLW;
struct LUT;

// The first call programs the FPGA, parses the profile, enables the sensor and sets the
// defaults; every call applies the data bits and line repair. The sensor's or the profile's
// result; 12 on a handle without a PCI Express board.
[[nodiscard]] int32_t zd_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText);
// 1 when no frame is being taken, 0 while one is, 2 when the state cannot be read.
[[nodiscard]] int32_t zd_IsReady(DeviceHandle* h, _CAMERA* cam);
// 0 once the trigger went out; 2 when the state cannot be read, 49 when the camera stays busy
// for 20 reads 10 ms apart, 3 when the trigger cannot be written.
[[nodiscard]] int32_t zd_PingTrigger(DeviceHandle* h, _CAMERA* cam);
// LED 1..2, else 11; 3 when the LED register cannot be written.
[[nodiscard]] int32_t zd_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t led, uint32_t mode);
// The board thermometer in degrees Celsius into both outputs; 20 without context.
[[nodiscard]] int32_t zd_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip);
// The driver buffer: the size plus 12,288,000 bytes; 11 below 32,768,000 bytes.
[[nodiscard]] int32_t zd_SetAcquisitionBufferSize(DeviceHandle* h, _CAMERA* cam, uint32_t bytes);
// The sensor's look-up table, 12 without one; its black level, 0 without one.
[[nodiscard]] int32_t zd_SetLUT(DeviceHandle* h, _CAMERA* cam, LUT* table);
[[nodiscard]] int32_t zd_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
// The extensions of the zd cameras; 11 for another identifier.
[[nodiscard]] int32_t zd_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value);
[[nodiscard]] int32_t zd_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
// Text 4 and the factory number from the flash's factory block; "Not set" for the others, for
// a text that starts with 0xFF and for all four when the read fails (its result then).
[[nodiscard]] int32_t zd_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4,
                                        uint32_t* number);
