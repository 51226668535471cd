// The USB 3.0 sensor layer: the glue between the zg family and the sensor drivers, the
// register access and accessors every handler goes through, and the table fillers.
#pragma once

#include <cstdint>

#include "device/sensor_ops.h"

namespace w5data {
enum class Sensor : uint8_t;
}

struct _CAMERA;
struct tXMODE;
struct tFLW;
struct LUT;

// Sensor types.
enum : uint32_t {
    kSalVita1300 = 0,
    kSalEv76c560 = 1,
    kSalEv76c570 = 2,
    kSalCmv2000 = 3,
    kSalCmv300 = 4,
};

// Sensor-layer statuses.
enum : int32_t {
    kSalOk = 0,
    kSalInvalid = 1,
    kSalSensorType = 2,
    kSalRegister = 3,
    kSalDio = 4, // also: a poll or calibration ran out of attempts
    kSalUnsupported = 5,
    kSalBusy = 6,
    kSalNoDownsampling = 7, // reaches callers as 1000
};

int32_t ParseSALErrorToAPIError(int32_t salStatus);
// The first failure wins: an OR of two codes would be a third code's meaning.
inline int32_t FirstFailure(int32_t result, int32_t next) {
    return result != 0 ? result : next;
}

// Fills the sensor operations and handler table of a USB 3.0 handle for the sensor type.
void SAL_w5API_InitFtbl(DeviceHandle* h, uint32_t sensorType);
// The sensor type of a catalogue sensor; false for one the sensor layer does not drive.
bool SalSensorTypeOf(w5data::Sensor sensor, uint32_t& sensorType);

void SAL_Fill_ZG_DIO_Handlers(SalHandlerTable& t);
void SAL_Fill_Handlers_VITA1300(SalHandlerTable& t);
void SAL_Fill_Handlers_EV76C560(SalHandlerTable& t);
void SAL_Fill_Handlers_EV76C570(SalHandlerTable& t);
void SAL_Fill_Handlers_CMV2000(SalHandlerTable& t);
void SAL_Fill_Handlers_CMV300(SalHandlerTable& t);
void ZG_EV_InitFtbl(DeviceHandle* h);
void ZG_CMV2_InitFtbl_REV3(DeviceHandle* h);
void ZG_VITA1300_InitFtbl(DeviceHandle* h);
void ZG_CMV300_InitFtbl(DeviceHandle* h);

// --- Register access (statuses: 0, 2 sensor type, 3 transfer failed) ----------------------
int32_t SAL_SetFPGARegister(SAL_ctx_t* ctx, uint32_t address, int32_t value);
int32_t SAL_GetFPGARegister(SAL_ctx_t* ctx, uint32_t address, uint16_t* value);
int32_t SAL_SetSensorRegister(SAL_ctx_t* ctx, uint32_t address, int32_t value);
int32_t SAL_GetSensorRegister(SAL_ctx_t* ctx, uint32_t address, uint16_t* value);
// Sensor registers first..first+n-1 = value split low byte first (8-bit sensors).
int32_t SalSetSensorBytes(SAL_ctx_t* ctx, uint32_t first, uint32_t n, uint32_t value);

// --- Accessors of the camera context ----------------------------------------------------
uint32_t SAL_GetClockFrequency(SAL_ctx_t* ctx);
void SAL_SetClockFrequency(SAL_ctx_t* ctx, uint32_t mhz);
uint32_t SAL_GetIsAcqusitionRunning(SAL_ctx_t* ctx);
uint32_t SAL_GetActualTriggerMode(SAL_ctx_t* ctx);
uint32_t SAL_GetActualTriggerInverted(SAL_ctx_t* ctx);
uint32_t SAL_GetActualInputIsInverted(SAL_ctx_t* ctx);
uint32_t SAL_GetActualTriggerSelector(SAL_ctx_t* ctx);
uint32_t SAL_GetActualTimingMode(SAL_ctx_t* ctx);
uint32_t SAL_GetAcqFramePeriodNanoSec(SAL_ctx_t* ctx);
uint32_t SAL_GetBurstCount(SAL_ctx_t* ctx);
uint32_t SAL_GetHDRenable(SAL_ctx_t* ctx);
uint32_t SAL_GetVerticalFlip(SAL_ctx_t* ctx);
uint32_t SAL_GetHorizontalFlip(SAL_ctx_t* ctx);
uint16_t SAL_GetLinLog(SAL_ctx_t* ctx);
struct SalHdrParameters {
    uint16_t count; // 2
    uint8_t slope1, knee1, slope2, knee2;
};
void SAL_GetHDRparameters(SAL_ctx_t* ctx, SalHdrParameters* out);
uint32_t SAL_GetOffsetX(SAL_ctx_t* ctx);
uint32_t SAL_GetWidth(SAL_ctx_t* ctx);
uint32_t SAL_GetOffsetY(SAL_ctx_t* ctx);
uint32_t SAL_GetHeight(SAL_ctx_t* ctx);
int32_t SAL_UpdateWidth(SAL_ctx_t* ctx, uint32_t value);
int32_t SAL_UpdateHeight(SAL_ctx_t* ctx, uint32_t value);
int32_t SAL_UpdateOffsetX(SAL_ctx_t* ctx, uint32_t value);
int32_t SAL_UpdateOffsetY(SAL_ctx_t* ctx, uint32_t value);
uint32_t SAL_GetWidthMax(SAL_ctx_t* ctx);
uint32_t SAL_GetHeightMax(SAL_ctx_t* ctx);
uint32_t SAL_GetBitsPerPixel(SAL_ctx_t* ctx);
uint32_t SAL_GetPixelResolution(SAL_ctx_t* ctx);
uint32_t SAL_GetHorizontalDownsampling(SAL_ctx_t* ctx);
uint32_t SAL_GetVerticalDownsampling(SAL_ctx_t* ctx);
uint32_t SAL_GetExposureTime(SAL_ctx_t* ctx);
// The exposure in force, the least the sensor integrates in its mode (published as the
// camera's minimum) and the longest, in microseconds.
int32_t SAL_UpdateExposureTime(SAL_ctx_t* ctx, uint32_t us, uint32_t least, uint32_t longest);
float SAL_GetGain(SAL_ctx_t* ctx);
uint32_t SAL_GetIsColor(SAL_ctx_t* ctx);
uint32_t SAL_GetCameraCapability(SAL_ctx_t* ctx, uint32_t bit);
int32_t SAL_UpdateCameraCapability(SAL_ctx_t* ctx, uint32_t bit);
void SAL_ResetCameraCapability(SAL_ctx_t* ctx);
uint32_t SAL_GetCameraPacking(SAL_ctx_t* ctx);
uint32_t SAL_GetCameraBandwidth(SAL_ctx_t* ctx);
uint32_t SAL_IsBandwidthLimitEnabled(SAL_ctx_t* ctx);

// --- Per-sensor accessors ---------------------------------------------------------------
uint32_t SAL_ZG_EV76C560_GetHwRevision(SAL_ctx_t* ctx);
uint32_t SAL_ZG_EV76C560_ActiveOffsetX(SAL_ctx_t* ctx);
uint32_t SAL_ZG_EV76C560_ActiveOffsetY(SAL_ctx_t* ctx);
uint32_t SAL_ZG_EV76C560_GetBLoffset(SAL_ctx_t* ctx);
uint32_t SAL_ZG_EV76C560_isVostel(SAL_ctx_t* ctx);
uint32_t SAL_ZG_EV76C560_SupportCalibOffset(SAL_ctx_t* ctx);
uint32_t SAL_ZG_EV76C560_isAnyCalib(SAL_ctx_t* ctx);
struct SalCalibFreq {
    uint16_t minimum, maximum, maximum16, step;
};
void SAL_CMV2000_GetCalibFreq(SAL_ctx_t* ctx, SalCalibFreq* out);
void SAL_CMV300_GetCalibFreq(SAL_ctx_t* ctx, SalCalibFreq* out);
// The calibration entry of the clock, or null without a table or outside its range.
const uint16_t* SalCalibEntry(SAL_ctx_t* ctx, uint32_t clockMHz);

// --- Glue: the sensor operations of USB 3.0 (camera API statuses) ------------------------
int32_t SAL_ZG_W5API_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs, uint32_t mode, uint32_t x,
                             uint32_t y, uint32_t width, uint32_t height, uint32_t flag);
int32_t SAL_ZG_W5API_SetMode2Device(DeviceHandle* h, _CAMERA* cam, tXMODE& entry);
void SAL_UpdateImageResolutionDesc(_CAMERA* cam, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                   tXMODE& entry);
int32_t SetModeIndex(DeviceHandle* h, _CAMERA* cam, tXMODE& entry);
int32_t SAL_ZG_W5API_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t us);
int32_t SAL_ZG_W5API_SetGain(DeviceHandle* h, _CAMERA* cam, float db);
int32_t SAL_ZG_W5API_SetWidth(DeviceHandle* h, _CAMERA* cam, uint32_t value);
int32_t SAL_ZG_W5API_SetHeight(DeviceHandle* h, _CAMERA* cam, uint32_t value);
int32_t SAL_ZG_W5API_SetOffsetX(DeviceHandle* h, _CAMERA* cam, uint32_t value);
int32_t SAL_ZG_W5API_SetOffsetY(DeviceHandle* h, _CAMERA* cam, uint32_t value);
int32_t SAL_ZG_W5API_StartVideoStream(DeviceHandle* h, int32_t unused, _CAMERA* cam);
int32_t SAL_ZG_W5API_StopVideoStream(DeviceHandle* h);
int32_t SAL_ZG_W5API_EnableSensor(DeviceHandle* h, _CAMERA* cam);
int32_t SAL_ZG_W5API_DisableSensor(DeviceHandle* h);
int32_t SAL_ZG_W5API_DisableDevice(DeviceHandle* h);
int32_t SAL_ZG_W5API_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t SAL_ZG_W5API_SetLUT(DeviceHandle* h, _CAMERA* cam, LUT* table);
int32_t SAL_FX3StartStreaming(SAL_ctx_t* ctx);
int32_t SAL_FX3StopStreaming(SAL_ctx_t* ctx);
int32_t SAL_ZG_NeedEndOfFrame(SAL_ctx_t* ctx);
int32_t SAL_WaitForEndOfFrame(SAL_ctx_t* ctx, int32_t timeout);
int32_t SAL_FX3_MCU_SendCommand(DeviceHandle* h, uint16_t command, uint8_t* response, uint32_t responseLength,
                                uint8_t* packet, uint32_t packetLength);
// Frame-rate bookkeeping after a mode, exposure, width or height change; true when the
// exposure limits the frame rate (the two rates differ).
bool SalUpdateFrameRate(DeviceHandle* h, _CAMERA* cam);

// --- Digital I/O glue (family slots of the zg family when the sensor layer is in use) ----
int32_t SAL_W5API_SetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t code);
int32_t SAL_W5API_GetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t* modes, uint32_t* level);
int32_t SAL_W5API_PingTrigger(DeviceHandle* h, _CAMERA* cam);
int32_t SAL_W5API_SetSWTriggerValue(DeviceHandle* h, _CAMERA* cam, int32_t value);
// Re-applies output port p (0-based) and the trigger: 0, 1 for an empty slot, 49 on failure.
int32_t SalReapplyOutput(DeviceHandle* h, _CAMERA* cam, uint32_t port);
// Common digital I/O handlers.
int32_t ZG_SetTriggerMode(SAL_ctx_t* ctx);
int32_t ZG_GetInputState(SAL_ctx_t* ctx, uint32_t index);
// Timing-register programming shared by the common and the VITA1300 trigger set-up: the
// period, code and burst registers for the timing mode and selector; kSalInvalid, with nothing
// written, for a frame rate that gives no period, and when the burst count does not fit.
int32_t SalProgramFramePeriod(SAL_ctx_t* ctx, uint16_t reg98);

// --- Shared handler pieces ----------------------------------------------------------------
// The software trigger of the EV76 and CMV sensors; levelSelectors lists the selectors
// (bit per selector) whose trigger level controls the exposure.
int32_t SalSoftwareTrigger(SAL_ctx_t* ctx, int32_t level, uint32_t levelSelectors);
// Polls FPGA register `reg` up to `reads` times with `waitMs` after each read until
// (value & mask) == want: 0 when it did, 3 when a read failed (the poll ends), 4 when the
// reads ran out. `trace` prints each value at level 1; `last` gets the last value read.
int32_t SalPollFpga(SAL_ctx_t* ctx, uint32_t reg, uint16_t mask, uint16_t want, uint32_t reads, uint32_t waitMs,
                    bool trace, uint16_t* last);
// The bandwidth limit a data-rate handler receives in bytes per second, in Mbit/s. The whole
// word counts: masking it to 29 bits turned limits above 4294 Mbit/s into small ones.
inline uint32_t SalLimitMbps(uint32_t bytesPerSecond) {
    return bytesPerSecond / 125000;
}
// FPGA registers 50 and 51: the column window of the CMV sensors.
int32_t SalSetColumnWindow(SAL_ctx_t* ctx, uint32_t x, uint32_t width);
// FPGA register 98 = (value & 0x0FFF) | 0x2000 and register 4 = 0: the stop of the
// FPGA-sequenced sensors.
int32_t SalStopFpgaAcquisition(SAL_ctx_t* ctx);
int32_t SalStartFpgaAcquisition(SAL_ctx_t* ctx);
// FPGA register 9 = 17 for 8 bits, 2 for 10, else 1.
int32_t SalSetPixelBitDepth(SAL_ctx_t* ctx, uint32_t bits);
// Returns 0: handlers with nothing to do.
int32_t SalNothing(SAL_ctx_t* ctx);
// FPGA register 96 = 1 (sensor held in reset).
int32_t SalHoldReset(SAL_ctx_t* ctx);
// The reset handler of the sensors whose reset answers 0 whatever the FPGA answered.
int32_t SalHoldResetAnswerOk(SAL_ctx_t* ctx);
// 0 when all four factors are 1, else 7.
int32_t SalNoDownsampling(SAL_ctx_t* ctx, const uint8_t* factors);

// --- Dark-side estimators and pre-processing ---------------------------------------------
int32_t zgDarkSideInfoEV(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t zgDarkSideInfoCMV2(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t zgDarkSideInfoVITA1300(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t zgDarkSideInfoCMV300(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
int32_t zgPreProcess(DeviceHandle* h, _CAMERA* cam);
