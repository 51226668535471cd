// The USB 3.0 transport table, its stream switches and presence queries, and the user id.
#include <algorithm>
#include <cstring>

#include "device/device_handle.h"
#include "platform/trace.h"
#include "transport/usb30/usb30_i2c.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "transport/usb30/usb30_transport.h"
#include "w5api/w5status.h"

using namespace usb30;

// The handle's record must already point to a Usb30Device; neither its type nor null is checked
// here.
Usb30Device& Usb30Of(DeviceHandle* h) {
    return *static_cast<Usb30Device*>(h->record);
}

// Slots are filled by name, and C++ requires the names in the order of the struct's members. A
// slot left out gets its default value.
constexpr TransportTable kUsb30Table{
    .CloseDevice = CloseDeviceUSB30,
    .zaReadQlet = zaReadQletUSB30,
    .zaWriteQlet = zaWriteQletUSB30,
    .zaReadBlockRaw = zaReadBlockRawUSB30,
    .zaWriteBlockRaw = zaWriteBlockRawUSB30,
    .StopImageAcquisition = StopImageAcquisitionUSB30,
    .StartImageAcquisition = StartImageAcquisitionUSB30,
    .AcquireFirstImage = AcquireFirstImageUSB30,
    .AcquireImage = AcquireImageUSB30,
    .FreeResources = FreeResourcesUSB30,
    .InitResources = InitResourcesUSB30,
    .IsDeviceExist = IsDeviceExistUSB30,
    .GetSYSVersion = GetSYSVersionUSB,
    .CalculateResources = CalculateResourcesUSB30,
    .StartVideoStream = StartVideoStreamUSB30,
    .StopVideoStream = StopVideoStreamUSB30,
    .StartDataStream = StartDataStreamUSB30,
    .StopDataStream = StopDataStreamUSB30,
    .zaReadEEPROM = zaReadEEPROMUSB30,
    .zaWriteEEPROM = zaWriteEEPROMUSB30,
    .zaEraseEEPROM = zaEraseEEPROMUSB30,
    .zaDetectEEPROMsize = zaDetectEEPROMsizeUSB30,
    .WaitForImage = WaitForImageUSB30,
};

// Copies the table into the handle, so later changes to one handle's slots do not affect other
// handles.
DeviceHandle* DUSB30_InitFtbl(DeviceHandle* h) {
    h->ops = kUsb30Table;
    return h;
}

int32_t IsDeviceExistUSB30(DeviceHandle* h) {
    return UsbDeviceExists(Usb30Of(h).usb);
}

// Video start and stop belong to the sensor driver; a handle whose sensorOps slot is still null
// gets ZA_ERR_NOT_SUPPORTED.
int32_t StartVideoStreamUSB30(DeviceHandle* h, int32_t arg, _CAMERA* cam) {
    if (h->sensorOps.StartVideoStream == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return h->sensorOps.StartVideoStream(h, arg, cam);
}

int32_t StopVideoStreamUSB30(DeviceHandle* h) {
    if (h->sensorOps.StopVideoStream == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return h->sensorOps.StopVideoStream(h);
}

// The stream switches report nothing: the request's own trace tells of a failure.
int32_t StartDataStreamUSB30(DeviceHandle* h, int32_t, _CAMERA*) {
    // Nothing here holds the transport lock, so the request is told to take it itself.
    u3VrReq(Usb30Of(h), kDataStreamStart, 0, 0, nullptr, 0, true, true);
    return ZA_OK;
}

int32_t StopDataStreamUSB30(DeviceHandle* h) {
    u3VrReq(Usb30Of(h), kDataStreamStop, 0, 0, nullptr, 0, true, true);
    return ZA_OK;
}

// A failed read may leave part of a record behind, so it is zeroed; its version 0 then fails the
// check below. The text buffer is cleared before that check, so the caller gets an empty string
// when 0 is returned.
int32_t GetDeviceUserIdUSB30(DeviceHandle* h, char* text, int maximum) {
    UserIdRecord record{};
    if (u3ReadI2C(Usb30Of(h), kI2cEeprom, kUserIdAddress, 2, reinterpret_cast<uint8_t*>(&record),
                  sizeof record))
        record = UserIdRecord{};
    if (text == nullptr || maximum <= 0) return 0;
    std::memset(text, 0, size_t(maximum));
    if (record.magic != kUserIdMagic || record.version != 1) return 0;
    // The stored text may fill its field without a NUL, hence the bounded length. Copying at most
    // maximum - 1 bytes keeps the last cleared byte as terminator: with maximum 8, a 12-character
    // id gives 7 characters and a NUL.
    const size_t length = strnlen(record.text, sizeof record.text);
    std::memcpy(text, record.text, std::min(length, size_t(maximum) - 1));
    return 1;
}
