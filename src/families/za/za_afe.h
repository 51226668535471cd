// The za family's slots on its quadlet registers: AFE gain and default gain, substrate
// voltage, LED, software trigger, camera and hardware reset, and the extensions (substrate
// voltage, default gain, raw register access, firmware register).
#pragma once

#include <array>
#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// The camera's initial AFE programme, written in this order.
extern const std::array<uint32_t, 50> kZaAfe0;

// Substrate-voltage code of a voltage: volts x 10 x 218 / 128, truncated, 0 to 255.
uint32_t ZaVsubCode(double volts);

// The write's status; 11 for a code above 1023.
[[nodiscard]] int32_t za_afeSetGain(DeviceHandle* h, _CAMERA* cam, uint32_t code);
// The AFE's gain code of a gain in decibels on its own scale, which the gain info reports: code
// 0 is the lowest gain and each code adds a step; the nearest code, 0 to 1023. (The default gain
// code, which the gain info reports as its current step, is another AFE register's: taken as
// the step of 0 dB it would send 6 dB as a code of 18 dB and refuse the upper half of the range.)
uint32_t ZaGainCode(float db);
// The gain the AFE holds at code: its code and decibels in the context, as a gain call stores
// them.
void ZaHoldGainCode(_CAMERA* cam, uint32_t code);
// A gain in decibels: the AFE takes its code (a za mode carries no gain, so a mode re-send
// would leave the AFE as it was). The write's result.
[[nodiscard]] int32_t za_SetGain(DeviceHandle* h, _CAMERA* cam, float db);
// 6 to 42 dB in 1024 steps, the current step the default gain. 0; 11 for a null output.
[[nodiscard]] int32_t za_afeGainInfo(DeviceHandle* h, _CAMERA* cam, float* minDb, float* maxDb, uint32_t* steps,
                                     uint32_t* current);
// The default gain code to AFE register 4. 0.
[[nodiscard]] int32_t za_SetDefGain(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t za_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t value, uint32_t led);
// Pulses the trigger bit of the control word in force; the second write's status.
[[nodiscard]] int32_t za_PingTrigger(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t za_ResetCamera(DeviceHandle* h, _CAMERA* cam);
// Stops the timing generator and asks the next load for a full reload. 0; 10 when the
// timing-generator mutex is not obtained.
[[nodiscard]] int32_t za_ResetHardware(DeviceHandle* h, _CAMERA* cam);
// 1000 Vsub (16.16 volts), 1001 default gain, 1003 and 1004 one raw register byte (the top
// byte of value to the 24-bit address below it). 11 for another id or a gain above 1023.
[[nodiscard]] int32_t za_SetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t value);
// 1000, 1001; 1003 and 1004 read the raw word at the address the caller put in *value; 1007
// the firmware register. 11 for another id or a null output.
[[nodiscard]] int32_t za_GetExtention(DeviceHandle* h, _CAMERA* cam, uint32_t id, uint32_t* value);
