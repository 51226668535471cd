// The sensor layer's tables: the USB 3.0 sensor operations and the handler table, filled
// at open from the model's sensor type.
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/trace.h"
#include "sensors/usb30/sal.h"

// Maps a catalogue sensor to the sensor type of this layer and uses that type to fill a device's
// operation and handler tables. Filling goes from general to specific: shared operations and
// digital I/O handlers first, then the sensor's own functions, which may replace them. The
// device's handler context is set at the end, so the tables must not be used before
// SAL_w5API_InitFtbl returns. A sensor without a mapping gives false and leaves sensorType
// unchanged.
bool SalSensorTypeOf(w5data::Sensor sensor, uint32_t& sensorType) {
    switch (sensor) {
    case w5data::Sensor::VITA1300:
        sensorType = kSalVita1300;
        return true;
    case w5data::Sensor::EV76C560:
        sensorType = kSalEv76c560;
        return true;
    case w5data::Sensor::EV76C570:
        sensorType = kSalEv76c570;
        return true;
    case w5data::Sensor::CMV2000:
    case w5data::Sensor::CMV4000:
        sensorType = kSalCmv2000;
        return true;
    case w5data::Sensor::CMV300:
        sensorType = kSalCmv300;
        return true;
    default:
        return false;
    }
}

void SAL_w5API_InitFtbl(DeviceHandle* h, uint32_t sensorType) {
    SensorOps& ops = h->sensorOps;
    ops.StartVideoStream = SAL_ZG_W5API_StartVideoStream;
    ops.StopVideoStream = SAL_ZG_W5API_StopVideoStream;
    ops.SetMode2Device = SAL_ZG_W5API_SetMode2Device;
    ops.EnableSensor = SAL_ZG_W5API_EnableSensor;
    ops.DisableSensor = SAL_ZG_W5API_DisableSensor;
    ops.DisableDevice = SAL_ZG_W5API_DisableDevice;
    ops.DarkSideInfo = SAL_ZG_W5API_DarkSideInfo;
    ops.SetLUT = SAL_ZG_W5API_SetLUT;
    ops.SetMode = SAL_ZG_W5API_SetMode;
    ops.SetExposure = SAL_ZG_W5API_SetExposure;
    ops.SetGain = SAL_ZG_W5API_SetGain;
    ops.SetOffsetX = SAL_ZG_W5API_SetOffsetX;
    ops.SetOffsetY = SAL_ZG_W5API_SetOffsetY;
    ops.SetWidth = SAL_ZG_W5API_SetWidth;
    ops.SetHeight = SAL_ZG_W5API_SetHeight;

    SalHandlerTable& t = h->salHandlers;
    // Emptied first, so no handler of an earlier fill remains; callers take a null slot as a step
    // the sensor does not have.
    t = {};
    SAL_Fill_ZG_DIO_Handlers(t);
    switch (sensorType) {
    case kSalVita1300:
        // Runs after the shared operations are in place, because it overwrites DarkSideInfo;
        // called earlier, its entry would be lost.
        ZG_VITA1300_InitFtbl(h);
        SAL_Fill_Handlers_VITA1300(t);
        break;
    case kSalEv76c560:
        ZG_EV_InitFtbl(h);
        SAL_Fill_Handlers_EV76C560(t);
        break;
    case kSalEv76c570:
        ZG_EV_InitFtbl(h);
        SAL_Fill_Handlers_EV76C570(t);
        break;
    case kSalCmv2000:
        ZG_CMV2_InitFtbl_REV3(h);
        SAL_Fill_Handlers_CMV2000(t);
        break;
    case kSalCmv300:
        ZG_CMV300_InitFtbl(h);
        SAL_Fill_Handlers_CMV300(t);
        break;
    // An unknown type is only traced: the shared operations and the digital I/O handlers stay
    // installed, and the context below is still filled.
    default:
        W5_TRACE(4, "SAL_w5API_InitFtbl - error: unknown SAL sensor type %d\n", int(sensorType));
        break;
    }
    if (h->camera != nullptr) h->camera->sensorLayer = 1;
    // Handlers receive only this context, so it carries the way back to the device and camera as
    // well as the type they branch on.
    h->sal = {h, h->camera, sensorType};
}

void ZG_EV_InitFtbl(DeviceHandle* h) {
    h->sensorOps.DarkSideInfo = zgDarkSideInfoEV;
    h->sensorOps.PreProcess = zgPreProcess;
}
void ZG_CMV2_InitFtbl_REV3(DeviceHandle* h) {
    h->sensorOps.DarkSideInfo = zgDarkSideInfoCMV2;
    h->sensorOps.PreProcess = zgPreProcess;
}
void ZG_VITA1300_InitFtbl(DeviceHandle* h) {
    h->sensorOps.DarkSideInfo = zgDarkSideInfoVITA1300;
    h->sensorOps.PreProcess = zgPreProcess;
}
void ZG_CMV300_InitFtbl(DeviceHandle* h) {
    h->sensorOps.DarkSideInfo = zgDarkSideInfoCMV300;
    h->sensorOps.PreProcess = zgPreProcess;
}
