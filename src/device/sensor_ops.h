// The sensor operations of an opened camera and the sensor layer's per-device context.
// Both live in the device handle and stay empty until a sensor driver fills them at
// open (USB 2.0, USB 3.0 and PCI Express cameras); an empty operation makes its caller
// answer 12, as an empty transport slot does.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;
struct tXMODE;
struct tFLW;
struct LUT;

struct SensorOps {
    int32_t (*StartVideoStream)(DeviceHandle* h, int32_t arg, _CAMERA* cam);
    int32_t (*StopVideoStream)(DeviceHandle* h);
    int32_t (*SetMode2Device)(DeviceHandle* h, _CAMERA* cam, tXMODE& mode);
    int32_t (*EnableSensor)(DeviceHandle* h, _CAMERA* cam);
    int32_t (*DisableSensor)(DeviceHandle* h);
    // USB 3.0 and, in part, PCI Express only.
    int32_t (*DisableDevice)(DeviceHandle* h);
    int32_t (*DarkSideInfo)(DeviceHandle* h, _CAMERA* cam, tFLW* frame);
    int32_t (*PreProcess)(DeviceHandle* h, _CAMERA* cam);
    int32_t (*SetLUT)(DeviceHandle* h, _CAMERA* cam, LUT* table);
    int32_t (*SetMode)(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs, uint32_t mode, uint32_t offsetX,
                       uint32_t offsetY, uint32_t width, uint32_t height, uint32_t flag);
    int32_t (*SetExposure)(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs);
    int32_t (*SetOffsetX)(DeviceHandle* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetOffsetY)(DeviceHandle* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetWidth)(DeviceHandle* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetHeight)(DeviceHandle* h, _CAMERA* cam, uint32_t value);
    int32_t (*SetGain)(DeviceHandle* h, _CAMERA* cam, float gainDb);
};

// Register access of a PCI Express camera, filled by its transport at open: the FPGA's 32-bit
// registers (byte offsets), the sensor's 16-bit I2C registers behind the FPGA's serial-bus
// master, the drain of the frame-end FIFO and one whole transfer of the sensor's SPI bridge. The PCI Express sensor drivers and the zd family reach the board only through
// it, so they run on any board that fills it. An empty member counts as a failed access.
struct PcieBusOps {
    // 1 on success, 0 on failure.
    int32_t (*regReadDWORD)(DeviceHandle* h, uint32_t offset, uint32_t* value);
    int32_t (*regWriteDWORD)(DeviceHandle* h, uint32_t offset, uint32_t value);
    // 0, or 52 when the serial-bus master fails; a read's value comes apart from its status.
    int32_t (*ReadWordI2C)(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t* value);
    int32_t (*WriteWordI2C)(DeviceHandle* h, uint8_t device, uint8_t reg, uint16_t value);
    // Consumes every frame-end vector queued so far: 0, or 2 when a register read fails.
    int32_t (*ResetVFifo)(DeviceHandle* h, _CAMERA* cam);
    // One SPI bridge transfer of a command word, a read's 16 bits into *value, the board held
    // throughout: 0; 1 without a device, 2 or 3 for a failed FPGA read or write, 10 when the
    // bridge stays busy.
    int32_t (*SpiTransfer)(DeviceHandle* h, uint32_t command, uint16_t* value);
};

// The sensor layer's context of a USB 3.0 device handle, written when it fills its tables.
struct SAL_ctx_t {
    DeviceHandle* handle;
    _CAMERA* camera;
    uint32_t sensorType; // 0 VITA1300, 1 EV76C560, 2 EV76C570, 3 CMV2000/CMV4000, 4 CMV300
};

// The sensor layer's handler table: 31 slots filled by the sensor drivers at open. Each
// handler answers a sensor-layer status (0 success, 1 bad argument, 2 sensor type, 3 register
// access, 4 digital I/O access or poll ran out, 5 not supported, 6 busy). Kept per device
// handle, so no pointer reaches the shared camera context.
struct SalHandlerTable {
    int32_t (*Initialize)(SAL_ctx_t* ctx);
    int32_t (*EnableSensor)(SAL_ctx_t* ctx);
    int32_t (*DisableSensor)(SAL_ctx_t* ctx);
    int32_t (*ResetSensor)(SAL_ctx_t* ctx);
    int32_t (*StartStreaming)(SAL_ctx_t* ctx);
    int32_t (*StopStreaming)(SAL_ctx_t* ctx);
    int32_t (*StartAcquisition)(SAL_ctx_t* ctx);
    int32_t (*StopAcquisition)(SAL_ctx_t* ctx, int32_t timeout);
    int32_t (*SetTriggerMode)(SAL_ctx_t* ctx);
    int32_t (*SetExposure)(SAL_ctx_t* ctx, uint32_t us);
    int32_t (*SetGain)(SAL_ctx_t* ctx, float gain);
    int32_t (*SetDataRate_Bps)(SAL_ctx_t* ctx, int32_t enable, uint32_t bytesPerSecond);
    int32_t (*SoftwareTrigger)(SAL_ctx_t* ctx, int32_t level);
    int32_t (*SetOffsetX)(SAL_ctx_t* ctx, uint32_t x);
    int32_t (*SetOffsetY)(SAL_ctx_t* ctx, uint32_t y);
    int32_t (*SetWidth)(SAL_ctx_t* ctx, uint32_t width);
    int32_t (*SetHeight)(SAL_ctx_t* ctx, uint32_t height);
    int32_t (*SetDefaultBlackShift)(SAL_ctx_t* ctx);
    int32_t (*SetSensorSpecificStuff)(SAL_ctx_t* ctx);
    int32_t (*SetDownsampling)(SAL_ctx_t* ctx, const uint8_t* factors); // binX, binY, skipX, skipY
    int32_t (*SetPixelBitDepth)(SAL_ctx_t* ctx, uint32_t bits);
    int32_t (*UpdateCameraSettings)(SAL_ctx_t* ctx);
    int32_t (*GetFPS)(SAL_ctx_t* ctx, float* fps, float* fpsMax);
    int32_t (*GetInputState)(SAL_ctx_t* ctx, uint32_t input);
    int32_t (*SetInputInverter)(SAL_ctx_t* ctx, uint32_t input, int32_t on);
    void* reserved;
    int32_t (*SetTriggerSource)(SAL_ctx_t* ctx, uint32_t input);
    int32_t (*SetOutputState)(SAL_ctx_t* ctx, uint32_t output, int32_t level);
    int32_t (*SetOutputInverter)(SAL_ctx_t* ctx, uint32_t output, int32_t on);
    int32_t (*SetOutputSource)(SAL_ctx_t* ctx, uint32_t output, uint32_t source);
    int32_t (*SetLEDState)(SAL_ctx_t* ctx, uint32_t led, uint32_t state);
};

// What the sensor layer needs of the families above it: they keep the field ring and the
// temperature slot. The open fills it; a null member is skipped.
struct SensorFamilyHooks {
    // The camera's temperature, as the family's GetTemperatureEx slot reads it: 0 on success.
    int32_t (*readTemperature)(DeviceHandle* h, float* first, float* second);
    // Resets the event that reports the first field of the newest mode.
    void (*resetNewModeEvent)(DeviceHandle* h);
    // The input levels the camera sent with the field handed out last; 0 without a field ring.
    uint32_t (*newestInputLevels)(DeviceHandle* h);
};
