/*
 * Brings a ze camera up. ze_InitHardware runs FirstInitialisation until one attempt succeeds, as
 * recorded by hardwareInitialised, and repeats only the data-depth default and the line-repair
 * switch after that. The profile parse comes before the first mode, because the mode's geometry is
 * read from the profile.
 */
#include "families/ze/ze_init.h"

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/ze/ze_scramble.h"
#include "families/ze/ze_slots.h"
#include "platform/config_keys.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kBandwidthMbit = 384;
constexpr uint32_t kFieldBuffers = 4;
constexpr uint32_t kMaxExposureUs = 1000000;
// With 256 packets per transfer this makes 256 * 256 * 512 bytes = 32 MiB of transfers, or 64 MiB
// with 1024-byte packets.
constexpr uint32_t kTransfers = 256;
constexpr int32_t kDefaultPacketsPerTransfer = 256;
constexpr uint32_t kDefaultDataBits = 12;

const FamilyFunctionTable* FamilyOf(DeviceHandle* h) {
    return h->link != nullptr && h->link->runtime != nullptr ? &h->link->runtime->family : nullptr;
}

// The once-only part: false when the sensor cannot be enabled (result: its code); else
// result is the profile's.
bool FirstInitialisation(DeviceHandle* h, _CAMERA* cam, char* profileText, int32_t& result) {
    Usb20Device& d = Usb20Of(h);
    if (h->ops.StopVideoStream != nullptr) static_cast<void>(h->ops.StopVideoStream(h));
    // The context keeps its own copy because ze_SetAcquisitionBufferSize works out the transfer
    // size from it.
    cam->largePacket = d.largePacket;
    static_cast<void>(ze_WriteWordAx(d, kZeRegPacket, d.largePacket ? 1024 : 512));
    const FamilyFunctionTable* family = FamilyOf(h);
    result = ZA_OK;
    // A profile failure does not stop the set-up: the sensor is still enabled and the defaults are
    // still set, and the code is returned at the end.
    if (family != nullptr && family->ParseCCDparams != nullptr) result = family->ParseCCDparams(h, cam, profileText);
    static_cast<void>(ze_LfsrTable());
    cam->busSpeedLimit = kBandwidthMbit;
    if (h->sensorOps.EnableSensor != nullptr) {
        if (const int32_t enabled = h->sensorOps.EnableSensor(h, cam); enabled != ZA_OK) {
            // The sensor's code replaces the profile's, and the defaults below stay unset.
            result = enabled;
            return false;
        }
    }
    cam->doBPC = uint32_t(ReadConfigValue("DoBPC", 0));
    const int32_t packets = ReadConfigValue("PPTB", kDefaultPacketsPerTransfer);
    // A configured count of zero or less falls back to 256.
    cam->packetsPerTransferBlock = cam->packetsPerTransfer =
        packets > 0 ? uint32_t(packets) : uint32_t(kDefaultPacketsPerTransfer);
    cam->fieldSlots = kFieldBuffers;
    for (int i = 0; i < 3; ++i)
        cam->filter.whiteBalance[i] = cam->defaultWhiteBalance[i];
    cam->minExposure = 0;
    cam->maxExposure = kMaxExposureUs;
    cam->transferCount = kTransfers;
    cam->usb20.shutterType = 2;
    return true;
}

} // namespace

int32_t ze_InitHardware(DeviceHandle* h, _CAMERA* cam, char* profileText) {
    if (h == nullptr || cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (h->kind != kKindUsb20 || h->record == nullptr) return ZA_ERR_NOT_SUPPORTED;
    const bool first = cam->usb20.hardwareInitialised == 0;
    int32_t result = ZA_OK;
    if (first && !FirstInitialisation(h, cam, profileText, result)) return result;
    // Must precede SetMode, which copies the depth into the mode-ring entry.
    if (cam->sensor.sensorDataBits == 0) cam->sensor.sensorDataBits = kDefaultDataBits;
    const FamilyFunctionTable* family = FamilyOf(h);
    // Mode 0 with zero width and height, which ze_SetMode takes as the full frame; its result is
    // dropped.
    if (first && family != nullptr && family->SetMode != nullptr)
        static_cast<void>(family->SetMode(h, cam, 0, 0, nullptr, 0, 0, 0, 0));
    cam->usb20.lineRepair = 1;
    // After a failure the flag stays 0, so the next call repeats the once-only part.
    if (result == ZA_OK) cam->usb20.hardwareInitialised = 1;
    return result;
}
