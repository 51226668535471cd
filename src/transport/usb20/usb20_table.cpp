// The USB 2.0 transport table, its emulated registers, EEPROM reads, stream switches and
// presence query.
#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "model_catalogue.h"
#include "platform/trace.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kSerialOffset = 8;
constexpr uint32_t kEepromPiece = 16;
constexpr uint8_t kFpgaVersionHigh = 10, kFpgaVersionLow = 11;
constexpr uint8_t kFpgaVideoA = 3, kFpgaVideoB = 14, kFpgaData = 9;
constexpr uint32_t kMt9p031Code = w5data::ModelCode("U2P5");

// The four serial bytes at offset 8 of the boot EEPROM.
int32_t ReadSerial(Usb20Device& d, uint8_t (&bytes)[4]) {
    // The offset travels as wIndex, so with the large EEPROM VrReq turns this into a 0xB9 read of
    // 0x51 with wIndex 0x0800.
    return VrReq(d, kReqI2cRead, kI2cEeprom, kSerialOffset, bytes, 4, false) ? ZA_ERR_READ : ZA_OK;
}

// A failed first read skips the second, and low then keeps the caller's value.
int32_t ReadFpgaVersions(Usb20Device& d, uint16_t& high, uint16_t& low) {
    return ze_ReadWordAx(d, kFpgaVersionHigh, &high) || ze_ReadWordAx(d, kFpgaVersionLow, &low) ? ZA_ERR_READ
                                                                                                : ZA_OK;
}

// The model code of a serial number's USB 2.0 model; else, for the boards that were made
// with the MT9P031 only, that camera's.
int32_t ModelCodeOf(const Usb20Device& d, uint32_t serial, uint32_t& code) {
    // A key match alone is not enough: the model's code must also be listed for USB 2.0. If it
    // isn't, the search goes on, since a later row may have the same key.
    for (const w5data::ModelRow& m : w5data::kModels) {
        if (m.key != (serial & w5data::kModelKeyMask)) continue;
        for (const w5data::ModelCodeRow& row : w5data::kModelCodes)
            if (row.code == m.code && row.bus == w5data::Bus::Usb20) {
                code = m.code;
                return ZA_OK;
            }
    }
    W5_TRACE(1, "Unknown Serial Number %08X\n", serial);
    const uint16_t release = d.descriptor.bcdDevice;
    // The fallback looks only at the device release number in the USB descriptor, so it also
    // serves a camera whose serial number is blank or unlisted. When it doesn't apply either, code
    // is left unchanged.
    if ((release >= 2 && release <= 7) || release == 0xA001) {
        code = kMt9p031Code;
        return ZA_OK;
    }
    return ZA_ERR_UNKNOWN_HARDWARE;
}

// Answers a register address from FPGA registers, the EEPROM serial, the context or a constant.
// Some cases set value even when their request failed, so it counts only together with ZA_OK;
// zaReadQletUSB20 keeps such values from its caller.
int32_t ReadRegister(DeviceHandle* h, uint32_t address, uint32_t& value) {
    Usb20Device& d = Usb20Of(h);
    uint8_t serial[4] = {0, 0, 0, 0};
    uint16_t high = 0, low = 0;
    int32_t result = ZA_OK;
    switch (address) {
    case kRegVersionWord:
        result = ReadFpgaVersions(d, high, low);
        // Keeps the low byte of each word in the upper half: 0x0102 and 0x0304 give 0x02040000,
        // where the firmware version below gives 0x01020304.
        value = uint32_t(high & 0xFF) << 24 | uint32_t(low & 0xFF) << 16;
        return result;
    case kRegFirmwareVersion:
        result = ReadFpgaVersions(d, high, low);
        value = uint32_t(high) << 16 | low;
        return result;
    case kRegModelCode:
        result = ReadSerial(d, serial);
        if (result != ZA_OK) return result;
        std::memcpy(&value, serial, 4);
        // value is both input and output here. This works because the serial is passed by copy
        // before the code is written through the reference.
        return ModelCodeOf(d, value, value);
    case kRegSerialNumber:
        result = ReadSerial(d, serial);
        // Copied in the host's byte order: on a little-endian machine the first EEPROM byte
        // becomes the lowest byte of the number.
        std::memcpy(&value, serial, 4);
        return result;
    case kRegHardwareNumber:
        result = ReadSerial(d, serial);
        value = GetHWN2(char(serial[0]));
        return result;
    case kRegPacketSize: {
        const ContextUse use(h);
        if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
        // Must agree with the packet size CalculateResourcesUSB20 derives from the same flag.
        value = use.cam->largePacket ? 1024 : 512;
        return ZA_OK;
    }
    case kRegZero:
        value = 0;
        return ZA_OK;
    default:
        return ZA_ERR_NOT_SUPPORTED;
    }
}

} // namespace

// The cast is unchecked: h must be non-null and its record must be a Usb20Device, so the slots
// below may be called only on handles of this transport.
Usb20Device& Usb20Of(DeviceHandle* h) {
    return *static_cast<Usb20Device*>(h->record);
}

// Designated initializers must follow the declaration order of TransportTable; a slot that isn't
// named here gets its default value.
constexpr TransportTable kUsb20Table{
    .CloseDevice = CloseDeviceUSB20,
    .zaReadQlet = zaReadQletUSB20,
    .zaWriteQlet = zaWriteQletUSB20,
    .zaReadBlockRaw = zaReadBlockRawUSB20,
    .zaWriteBlockRaw = zaWriteBlockRawUSB20,
    .StopImageAcquisition = StopImageAcquisitionUSB20,
    .StartImageAcquisition = StartImageAcquisitionUSB20,
    .AcquireFirstImage = AcquireFirstImageUSB20,
    .AcquireImage = AcquireImageUSB20,
    .FreeResources = FreeResourcesUSB20,
    .InitResources = InitResourcesUSB20,
    .IsDeviceExist = IsDeviceExistUSB20,
    .GetSYSVersion = GetSYSVersionUSB,
    .CalculateResources = CalculateResourcesUSB20,
    .StartVideoStream = StartVideoStreamUSB20,
    .StopVideoStream = StopVideoStreamUSB20,
    .StartDataStream = StartDataStreamUSB20,
    .StopDataStream = StopDataStreamUSB20,
    .zaReadEEPROM = zaReadEEPROMUSB20,
    .zaDetectEEPROMsize = zaDetectEEPROMsizeUSB20,
    .WaitForImage = WaitForImageUSB20,
};

// The handle receives its own copy of the table. The sensor's operations are kept apart in
// sensorOps, which this leaves alone.
DeviceHandle* DUSB20_InitFtbl(DeviceHandle* h) {
    h->ops = kUsb20Table;
    return h;
}

int32_t zaReadQletUSB20(DeviceHandle* h, uint32_t address, uint32_t* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    uint32_t read = 0;
    // Read into a local first, so that *value changes only on success.
    const int32_t result = ReadRegister(h, address, read);
    if (result == ZA_OK) *value = read;
    return result;
}

// The emulated registers can't be written: the call is traced, nothing is sent to the camera and
// the result is success.
int32_t zaWriteQletUSB20(DeviceHandle*, uint32_t address, uint32_t value) {
    W5_TRACE(1, "zaWriteQletUSB20(%d,%d)\n", int(address), int(value));
    return ZA_OK;
}

// No transfer takes place, and the buffer stays as the caller left it in spite of the success
// result.
int32_t zaReadBlockRawUSB20(DeviceHandle*, uint16_t, uint32_t, uint32_t, void*) {
    return ZA_OK;
}

int32_t zaWriteBlockRawUSB20(DeviceHandle*, uint16_t, uint32_t, uint32_t, void*) {
    return ZA_OK;
}

int32_t IsDeviceExistUSB20(DeviceHandle* h) {
    return UsbDeviceExists(Usb20Of(h).usb);
}

// The sensor's own switch goes first on start and last on stop; its result is the sensor
// driver's to report.
int32_t StartVideoStreamUSB20(DeviceHandle* h, int32_t arg, _CAMERA* cam) {
    // The sensor hook is optional. Its result does not stop the FPGA writes that follow.
    if (h->sensorOps.StartVideoStream != nullptr) h->sensorOps.StartVideoStream(h, arg, cam);
    Usb20Device& d = Usb20Of(h);
    // The single | makes both writes go out even when one fails; || would skip the second after a
    // failure of the first. The same holds for the stop below.
    const int failed = ze_WriteWordAx(d, kFpgaVideoA, 0) | ze_WriteWordAx(d, kFpgaVideoB, 0);
    return failed ? ZA_ERR_WRITE : ZA_OK;
}

int32_t StopVideoStreamUSB20(DeviceHandle* h) {
    Usb20Device& d = Usb20Of(h);
    const int failed = ze_WriteWordAx(d, kFpgaVideoB, 1) | ze_WriteWordAx(d, kFpgaVideoA, 1);
    // Runs after failed FPGA writes too, so the sensor is still told to stop.
    if (h->sensorOps.StopVideoStream != nullptr) h->sensorOps.StopVideoStream(h);
    return failed ? ZA_ERR_WRITE : ZA_OK;
}

int32_t StartDataStreamUSB20(DeviceHandle* h, int32_t, _CAMERA*) {
    // The polarity is opposite to the video registers: here 1 starts and 0 stops, there 0 starts
    // and 1 stops.
    return ze_WriteWordAx(Usb20Of(h), kFpgaData, 1) ? ZA_ERR_WRITE : ZA_OK;
}

int32_t StopDataStreamUSB20(DeviceHandle* h) {
    return ze_WriteWordAx(Usb20Of(h), kFpgaData, 0) ? ZA_ERR_WRITE : ZA_OK;
}

// The range is checked in 64 bits, so a large address can't wrap round to a small sum. With 2048
// bytes, address 2040 takes a length of 8 but not 9. Failures give a plain 1, not a ZA_ERR code.
int32_t zaReadEEPROMUSB20(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer) {
    if (length != 0 && buffer == nullptr) {
        W5_TRACE(4, "VrReq: length is non-zero with NULL buffer!\r\n");
        return 1;
    }
    Usb20Device& d = Usb20Of(h);
    // Beyond its end the EEPROM would answer from its start again.
    if (uint64_t(address) + length > d.eepromSize) return 1;
    // A length of 40 is read as 16, 16 and 8 bytes. Each piece takes the lock anew, and when one
    // fails the earlier pieces remain in the buffer.
    for (uint32_t done = 0; done < length; done += kEepromPiece) {
        const uint32_t n = std::min(kEepromPiece, length - done);
        if (VrReq(d, kReqI2cRead, kI2cEeprom, uint16_t(address + done), buffer + done, int(n), false)) return 1;
    }
    return 0;
}

// Sends no request: the size is already in the device record and is only copied into the context,
// which must therefore exist.
int32_t zaDetectEEPROMsizeUSB20(DeviceHandle* h) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    use.cam->flash.flashSize = Usb20Of(h).eepromSize;
    use.cam->flash.factoryInfoAddress = 0;
    return ZA_OK;
}
