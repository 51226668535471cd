#include "families/zg/zg_modes.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/set_mode_lock.h"
#include "families/zg/zg_registers.h"
#include "families/zg/zg_usb30_record.h"
#include "model_catalogue.h"
#include "platform/config_keys.h"
#include "platform/trace.h"
#include "transport/usb30/usb30_device.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kBandwidthSuperSpeed = 3600; // Mbit/s
constexpr uint32_t kBandwidthHighSpeed = 384;
constexpr uint32_t kDefaultDataBits = 12;
constexpr int32_t kDefaultPacketsPerTransfer = 1024;
constexpr uint32_t kMinPacketsPerTransfer = 64;
constexpr uint32_t kMaxPacketsPerTransfer = 1024;
constexpr uint32_t kFieldBuffers = 4;
constexpr uint32_t kTransferBuffers = 126;
constexpr uint32_t kMaxExposureUs = 1000000;
constexpr uint32_t kHzPerMHz = 1000000;
// SetMode's flag: 1 when a single value of the mode in force changes.
constexpr uint32_t kFullModeChange = 0, kSingleValueChange = 1;

// Whether the FPGA is a build of this camera line.
bool KnownFpga(uint16_t type) {
    return std::find(std::begin(w5data::kUsb30FpgaTypes), std::end(w5data::kUsb30FpgaTypes), type) !=
           std::end(w5data::kUsb30FpgaTypes);
}

bool FirmwareClearsDeviceState(const Usb30Device& d) {
    return d.firmwareMajor > 2 || (d.firmwareMajor == 2 && d.firmwareMinor >= 7);
}

// The defaults of a freshly initialised camera.
void SetDefaults(_CAMERA* cam) {
    SensorCameraWords& s = cam->sensor;
    s.hdrSlope1 = 60, s.hdrSlope2 = 80; // percent
    s.kneePoint1 = 40, s.kneePoint2 = 60;
    s.linLog = 1;
    s.gpiMode[0] = 5, s.gpiMode[1] = 8;
    s.gpoMode[1] = 0;
    cam->zg.ledMode[0] = 8, cam->zg.ledMode[1] = 3;
    cam->fieldSlots = kFieldBuffers;
    std::copy(std::begin(cam->defaultWhiteBalance), std::end(cam->defaultWhiteBalance),
              std::begin(cam->filter.whiteBalance));
    cam->minExposure = 0, cam->maxExposure = kMaxExposureUs;
    cam->cameraFiles.hasFlashFileSystem = 1; // its bad-pixel list is a flash file
    cam->transferCount = kTransferBuffers;
    cam->pendingCount = 0;
}

// The sensor drivers program the clock the context holds when they enable the sensor; a
// camera that has none yet starts at the clock its profile names (0: the driver's own).
void SetStartClock(_CAMERA* cam) {
    if (cam->pixelClockMHz == 0 && cam->profile.params.Frequency > 0)
        cam->pixelClockMHz = uint32_t(cam->profile.params.Frequency) / kHzPerMHz;
}

// The start-up of steps that run once per context. Sets result to what the start-up leaves
// (profile errors are traced, not failed); returns non-zero when it must end at once.
int32_t StartCamera(DeviceHandle* h, _CAMERA* cam, char* profileText, Usb30Device& d, int32_t& result) {
    const FamilyFunctionTable* family = FamilyOf(h);
    if (family == nullptr) return ZA_ERR_NO_CONTEXT;
    uint16_t type = 0;
    if (zg::ReadFpga(d, zg::kRegFpgaType, type)) return ZA_ERR_READ;
    if (!KnownFpga(type)) {
        W5_TRACE(4, "Error: zg_InitHardware unknown FPGA ZG type:x%04x\n", unsigned(type));
        return ZA_ERR_UNKNOWN_HARDWARE;
    }
    if (h->sensorOps.StopVideoStream) (void)h->sensorOps.StopVideoStream(h);

    // A device state left by an interrupted use: current firmware clears it, older firmware
    // only recovers through a reset, after which the next open starts clean.
    uint16_t state = 0;
    if (zg::ReadFpga(d, zg::kRegDeviceState, state)) return ZA_ERR_READ;
    if (state != 0) {
        if (!FirmwareClearsDeviceState(d)) {
            W5_TRACE(4, "Error: zg_InitHardware unknown device state - reset started\n");
            if (family->ResetCamera) (void)family->ResetCamera(h, cam);
            return ZA_ERR_DEVICE_STATE;
        }
        if (zg::WriteFpga(d, zg::kRegDeviceState, 0)) return ZA_ERR_READ; // as a failed read: 2
    }

    result = family->ParseCCDparams ? family->ParseCCDparams(h, cam, profileText) : ZA_ERR_NOT_SUPPORTED;
    if (result != ZA_OK) W5_TRACE(4, "Error parsing Profile (%d)\n", int(result));
    cam->busSpeedLimit = d.notSuperSpeed ? kBandwidthHighSpeed : kBandwidthSuperSpeed;
    if (family->ParseProfileNFFS) {
        result = family->ParseProfileNFFS(h, nullptr);
        if (result != ZA_OK) W5_TRACE(4, "Error parsing Profile (%d)\n", int(result));
    }
    SetStartClock(cam);
    if (h->sensorOps.EnableSensor) {
        if (int32_t enabled = h->sensorOps.EnableSensor(h, cam)) return enabled;
        result = ZA_OK;
    }

    cam->doBPC = uint32_t(ReadConfigValue("DoBPC", 0));
    // A configured value outside what SetModeEx accepts would size transfers the transport
    // cannot carry.
    const int32_t packets = ReadConfigValue("PPTB", kDefaultPacketsPerTransfer);
    cam->packetsPerTransferBlock = uint32_t(
        std::clamp<int64_t>(packets, kMinPacketsPerTransfer, kMaxPacketsPerTransfer));
    cam->packetsPerTransfer = cam->packetsPerTransferBlock;
    SetDefaults(cam);
    return ZA_OK;
}

// Runs apply under the set-mode mutex with the traces of the setter called name.
template <class Apply> int32_t UnderSetModeMutex(DeviceHandle* h, _CAMERA* cam, const char* name, Apply apply) {
    W5_TRACE(1, "%s enter\n", name);
    int32_t result;
    {
        const SetModeLock lock(h);
        if (!lock.held()) return ZA_ERR_TIMEOUT;
        result = apply();
    }
    W5_TRACE(1, "%s exit %d\n", name, int(cam->modeRingNext));
    return result;
}

// The mode in force applied again, one of its words (exposure or window) replaced by value;
// a null word applies it unchanged.
int32_t ReapplyMode(DeviceHandle* h, _CAMERA* cam, uint32_t _CAMERA::*word, uint32_t value) {
    if (h->sensorOps.SetMode == nullptr) return ZA_ERR_NOT_SUPPORTED;
    uint32_t _CAMERA::*const words[] = {&_CAMERA::exposure, &_CAMERA::roiX, &_CAMERA::roiY, &_CAMERA::roiWidth,
                                        &_CAMERA::roiHeight};
    uint32_t values[std::size(words)];
    for (size_t i = 0; i < std::size(words); ++i)
        values[i] = word == words[i] ? value : cam->*words[i];
    return h->sensorOps.SetMode(h, cam, values[0], cam->currentMode, values[1], values[2], values[3], values[4],
                                kSingleValueChange);
}

// One value through its own sensor operation, else through the mode in force.
template <class Value>
int32_t SetSingleValue(DeviceHandle* h, _CAMERA* cam, const char* name,
                       int32_t (*operation)(DeviceHandle*, _CAMERA*, Value), uint32_t _CAMERA::*word, Value value) {
    return UnderSetModeMutex(h, cam, name, [&] {
        if (operation != nullptr) return operation(h, cam, value);
        if constexpr (std::is_same_v<Value, uint32_t>) return ReapplyMode(h, cam, word, value);
        return ReapplyMode(h, cam, nullptr, 0);
    });
}

// Trigger register values.
constexpr uint16_t kTriggerPulse = 1, kTriggerHigh = 2, kTriggerLow = 0;

int32_t WriteTrigger(DeviceHandle* h, uint16_t value) {
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return zg::WriteFpga(*d, zg::kRegTrigger, value) ? ZA_ERR_WRITE : ZA_OK;
}

} // namespace

int32_t zg_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText) {
    const bool first = cam->zg.hardwareInitialised == 0;
    int32_t result = ZA_OK;
    if (first) {
        Usb30Device* d = ZgUsb30(h);
        if (d == nullptr) {
            // The virtual camera: no FPGA, no sensor, nothing to start.
            W5_TRACE(4, "Error: zg_InitHardware: the camera has no hardware to initialise\n");
            return ZA_ERR_NOT_SUPPORTED;
        }
        if (int32_t failed = StartCamera(h, cam, profileText, *d, result)) return failed;
    }
    if (cam->sensor.sensorDataBits == 0) cam->sensor.sensorDataBits = kDefaultDataBits;
    if (first) {
        // The sensor layer takes the mode's full size for a zero width or height.
        const FamilyFunctionTable* family = FamilyOf(h);
        if (family != nullptr && family->SetMode) (void)family->SetMode(h, cam, 0, 0, nullptr, 0, 0, 0, 0);
    }
    if (result == ZA_OK) cam->zg.hardwareInitialised = 1;
    return result;
}

int32_t zg_SetMode(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs, uint32_t mode, ZAMODE*, uint32_t x,
                   uint32_t y, uint32_t width, uint32_t height) {
    return UnderSetModeMutex(h, cam, "SetMode", [&] {
        if (h->sensorOps.SetMode == nullptr) return int32_t(ZA_ERR_NOT_SUPPORTED);
        return h->sensorOps.SetMode(h, cam, exposureUs, mode, x, y, width, height, kFullModeChange);
    });
}

int32_t zg_SetModeEx(DeviceHandle*, _CAMERA* cam, SETMODE* request) {
    constexpr size_t kNeeded = offsetof(SETMODE, packetsPerBlock) + sizeof(request->packetsPerBlock);
    if (request == nullptr || request->size < kNeeded) return ZA_ERR_INVALID_ARGUMENT;
    const uint32_t packets = request->packetsPerBlock;
    if (packets < kMinPacketsPerTransfer || packets > kMaxPacketsPerTransfer) return ZA_ERR_INVALID_ARGUMENT;
    cam->packetsPerTransferBlock = packets;
    return ZA_OK;
}

int32_t zg_IsSetModeComplete(DeviceHandle*, _CAMERA*) {
    return 1;
}

int32_t zg_SetExposure(DeviceHandle* h, _CAMERA* cam, uint32_t exposureUs) {
    return SetSingleValue(h, cam, "zg_SetExposure", h->sensorOps.SetExposure, &_CAMERA::exposure, exposureUs);
}

int32_t zg_SetOffsetX(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return SetSingleValue(h, cam, "zg_SetOffsetX", h->sensorOps.SetOffsetX, &_CAMERA::roiX, value);
}

int32_t zg_SetOffsetY(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return SetSingleValue(h, cam, "zg_SetOffsetX", h->sensorOps.SetOffsetY, &_CAMERA::roiY, value);
}

int32_t zg_SetWidth(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return SetSingleValue(h, cam, "zg_SetOffsetX", h->sensorOps.SetWidth, &_CAMERA::roiWidth, value);
}

int32_t zg_SetHeight(DeviceHandle* h, _CAMERA* cam, uint32_t value) {
    return SetSingleValue(h, cam, "zg_SetOffsetX", h->sensorOps.SetHeight, &_CAMERA::roiHeight, value);
}

int32_t zg_SetGain(DeviceHandle* h, _CAMERA* cam, float gainDb) {
    // SetMode has no place for a gain: the fallback re-applies the mode in force.
    return SetSingleValue(h, cam, "zg_SetGain", h->sensorOps.SetGain, nullptr, gainDb);
}

int32_t zg_PingTrigger(DeviceHandle* h, _CAMERA*) {
    return WriteTrigger(h, kTriggerPulse);
}

int32_t zg_SetSWTriggerValue(DeviceHandle* h, _CAMERA*, int32_t level) {
    return WriteTrigger(h, level != 0 ? kTriggerHigh : kTriggerLow);
}
