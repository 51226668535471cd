// The ze family (USB 2.0 CMOS cameras: an FX2 controller, an FPGA with 16-bit word registers
// reached by vendor requests, and an MT9P031 or MT9J003 sensor behind the sensor operations):
// the small slots of its table: readiness and trigger, digital I/O, LED, sensor register
// reads, extensions, temperature, reset, acquisition buffer size, dark side and the factory
// information in the EEPROM.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;
struct tFLW;

// FPGA word registers of the ze cameras.
inline constexpr uint8_t kZeRegTrigger = 2;  // software trigger: pulse 1 then 0
inline constexpr uint8_t kZeRegLed = 5;
inline constexpr uint8_t kZeRegGpio = 6;     // four 4-bit mode fields, input 1 in bits 0-3
inline constexpr uint8_t kZeRegStatus = 8;   // bit 4: busy
inline constexpr uint8_t kZeRegPacket = 12;  // the packet size the FPGA cuts the stream in
inline constexpr uint8_t kZeRegInputs = 16;  // bit n-1: level of input n
inline constexpr uint16_t kZeBusy = 0x10;

[[nodiscard]] int32_t ze_IsSetModeComplete(DeviceHandle* h, _CAMERA* cam);
// 1 when the camera is not busy, else 0 (also when the status cannot be read).
[[nodiscard]] int32_t ze_IsReady(DeviceHandle* h, _CAMERA* cam);
// 0 once the pulse went out; 49 when the camera stayed busy for 20 polls 10 ms apart; 3
// when the pulse cannot be written.
[[nodiscard]] int32_t ze_PingTrigger(DeviceHandle* h, _CAMERA* cam);
// Index 1..4 and mode 0..14, else 11; 40 when the register cannot be read or written.
[[nodiscard]] int32_t ze_SetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t mode);
// The mode (the input modes 2, 4 and 8 in the upper half-word) and the input's level; 40 when
// a register read fails. Null outputs are skipped.
[[nodiscard]] int32_t ze_GetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t* mode, uint32_t* level);
// 3 when the LED register cannot be written.
[[nodiscard]] int32_t ze_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t led, uint32_t mode);
// The MT9P031 register's value (0 when the read fails); always 0, 11 for a null output.
[[nodiscard]] int32_t ze_ReadReg(DeviceHandle* h, _CAMERA* cam, uint32_t address, uint32_t* value);
[[nodiscard]] int32_t ze_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value);
[[nodiscard]] int32_t ze_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
// The dark offsets X (id 0) and Y (id 1) of the mode in force, negated.
[[nodiscard]] int32_t ze_GetExtentionDouble(DeviceHandle* h, _CAMERA* cam, uint32_t id, double* value);
// The camera's temperature byte in degrees Celsius into both outputs; 20 without context.
[[nodiscard]] int32_t ze_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip);
[[nodiscard]] int32_t ze_ResetCamera(DeviceHandle* h, _CAMERA* cam);
// The number of transfers from a size in bytes: 11 below 8 or above 2048 transfers' worth.
[[nodiscard]] int32_t ze_SetAcquisitionBufferSize(DeviceHandle* h, _CAMERA* cam, uint32_t bytes);
[[nodiscard]] int32_t ze_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
// Strings 2 to 4 (32, 32 and 160 bytes) and the factory number from the EEPROM's factory
// block; "Not set" for a text that starts with 0xFF and for all four when the read fails.
[[nodiscard]] int32_t ze_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4,
                                        uint32_t* number);
