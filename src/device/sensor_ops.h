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

// The sensor layer's context of a USB 3.0 device handle, written when it fills its tables.
struct SAL_ctx_t {
    DeviceHandle* handle;
    _CAMERA* camera;
    uint32_t sensorType; // 0 VITA1300, 1 EV76C560, 2 EV76C570, 3 CMV2000/CMV4000, 4 CMV300
};
