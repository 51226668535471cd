/*
 * Implements the ze camera's smaller operations: status, trigger, GPIO, LED, registers, settings,
 * temperature, reset, buffer size and factory texts. Register access goes through Device, which
 * yields null for a handle of another transport; ReadWord and WriteWord turn that and a failed
 * transfer alike into false, and the callers choose the error code. The extension and buffer-size
 * calls touch only the camera context, so their values take effect when other code next reads
 * them.
 */
#include "families/ze/ze_slots.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "device/sensor_ops.h"
#include "families/extension_ids.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kGpioPins = 4;
constexpr uint32_t kGpioModes = 15;
constexpr uint8_t kTemperatureSensor = 0x70;
constexpr uint32_t kFactoryBlock = 256;
constexpr const char kNotSet[] = "Not set";
constexpr uint32_t kMinTransfers = 8, kMaxTransfers = 2048;
constexpr uint32_t kExtVerticalFlip = 1013, kExtHorizontalFlip = 1014;

// The device record of a USB 2.0 handle; null for any other transport.
Usb20Device* Device(DeviceHandle* h) {
    return h != nullptr && h->kind == kKindUsb20 && h->record != nullptr ? &Usb20Of(h) : nullptr;
}

bool ReadWord(DeviceHandle* h, uint8_t reg, uint16_t& value) {
    Usb20Device* d = Device(h);
    return d != nullptr && ze_ReadWordAx(*d, reg, &value) == 0;
}

bool WriteWord(DeviceHandle* h, uint8_t reg, uint16_t value) {
    Usb20Device* d = Device(h);
    return d != nullptr && ze_WriteWordAx(*d, reg, value) == 0;
}

// A failed status read counts as busy, so an unreachable camera is not reported ready or
// triggered.
bool Busy(DeviceHandle* h) {
    uint16_t status = 0;
    return !ReadWord(h, kZeRegStatus, status) || (status & kZeBusy) != 0;
}

// A factory text of `size` bytes, or "Not set" when unset.
void FactoryText(char* out, const uint8_t* block, size_t size) {
    if (out == nullptr) return;
    // out must hold size bytes. Clearing them first leaves nothing of an older text behind the
    // short "Not set".
    std::memset(out, 0, size);
    if (block[0] == 0xFF)
        std::memcpy(out, kNotSet, sizeof kNotSet);
    else
        std::memcpy(out, block, size);
}

} // namespace

// Needs no query, because ze_SetMode calls the sensor driver before it returns.
int32_t ze_IsSetModeComplete(DeviceHandle*, _CAMERA*) {
    return 1;
}

int32_t ze_IsReady(DeviceHandle* h, _CAMERA*) {
    return Busy(h) ? 0 : 1;
}

// Waits for the camera to go idle, then pulses the trigger register. The status is read at most 20
// times, with sleeps of 1 ms and then 19 times 10 ms, so a busy camera costs about 191 ms plus the
// transfers.
int32_t ze_PingTrigger(DeviceHandle* h, _CAMERA*) {
    constexpr int kPolls = 20;
    Sleep(1);
    bool busy = Busy(h);
    for (int poll = 1; poll < kPolls && busy; ++poll) {
        Sleep(10);
        busy = Busy(h);
    }
    if (busy) {
        W5_TRACE(4, "Ping timeout\r\n");
        return ZA_ERR_TRIGGER;
    }
    // The register is written 1 and then 0; if the first write fails, the second is not sent.
    if (!WriteWord(h, kZeRegTrigger, 1) || !WriteWord(h, kZeRegTrigger, 0)) return ZA_ERR_WRITE;
    return ZA_OK;
}

int32_t ze_SetGPIO(DeviceHandle* h, _CAMERA*, uint32_t index, uint32_t mode) {
    if (index < 1 || index > kGpioPins || mode >= kGpioModes) return ZA_ERR_INVALID_ARGUMENT;
    uint16_t modes = 0;
    if (!ReadWord(h, kZeRegGpio, modes)) return ZA_ERR_SENSOR_BUS;
    // Each pin has four bits of one shared register, so the other pins' bits are read and written
    // back. Pin 3 with mode 5 has shift 8 and turns 0x1234 into 0x1534.
    const unsigned shift = 4 * (index - 1);
    modes = uint16_t((modes & ~(0xFu << shift)) | mode << shift);
    return WriteWord(h, kZeRegGpio, modes) ? ZA_OK : ZA_ERR_SENSOR_BUS;
}

// The two registers are read independently: if the modes fail, level is still filled but the error
// is returned; if the inputs fail, mode may already be set.
int32_t ze_GetGPIO(DeviceHandle* h, _CAMERA*, uint32_t index, uint32_t* mode, uint32_t* level) {
    if (index < 1 || index > kGpioPins) return ZA_ERR_INVALID_ARGUMENT;
    int32_t result = ZA_OK;
    uint16_t modes = 0, inputs = 0;
    if (ReadWord(h, kZeRegGpio, modes)) {
        const uint32_t code = modes >> (4 * (index - 1)) & 0xF;
        // Input codes are reported in the upper 16 bits, so code 4 reads back as 0x40000, while
        // other codes are returned unshifted.
        const bool input = code == 2 || code == 4 || code == 8;
        if (mode != nullptr) *mode = input ? code << 16 : code;
    } else {
        result = ZA_ERR_SENSOR_BUS;
    }
    if (!ReadWord(h, kZeRegInputs, inputs)) return ZA_ERR_SENSOR_BUS;
    if (level != nullptr) *level = inputs >> (index - 1) & 1;
    return result;
}

int32_t ze_SetLED(DeviceHandle* h, _CAMERA*, uint32_t led, uint32_t) {
    return WriteWord(h, kZeRegLed, uint16_t(led & 0xFF)) ? ZA_OK : ZA_ERR_WRITE;
}

int32_t ze_ReadReg(DeviceHandle* h, _CAMERA*, uint32_t address, uint32_t* value) {
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    // Only the low byte of the address is used. A handle of another transport reads as 0 with a
    // success result.
    Usb20Device* d = Device(h);
    *value = d != nullptr ? ReadRegisters(*d, uint8_t(address)) : 0;
    return ZA_OK;
}

int32_t ze_SetExtention(DeviceHandle*, _CAMERA* cam, uint32_t id, uint32_t value) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    switch (id) {
    case ZA_EXT_DATA_BITS:
        // The mask has bits 0, 8, 10, 12 and 14 set, the depths accepted; others are ignored,
        // still with result 0. The test against 14 comes first to keep the shift in range. A
        // stored 0 becomes 12 at the next ze_InitHardware.
        if (value <= 14 && (0x5501u >> value & 1)) cam->sensor.sensorDataBits = value;
        return ZA_OK;
    case kExtVerticalFlip:
        cam->sensor.verticalFlip = value;
        return ZA_OK;
    case kExtHorizontalFlip:
        cam->sensor.horizontalFlip = value;
        return ZA_OK;
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t ze_GetExtention(DeviceHandle*, _CAMERA* cam, uint32_t id, uint32_t* value) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    switch (id) {
    case ZA_EXT_DATA_BITS:
        if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
        *value = cam->sensor.sensorDataBits;
        return ZA_OK;
    // These ids are accepted, but value is left untouched.
    case ZA_EXT_VSUB:
    case ZA_EXT_GAIN:
    case ZA_EXT_GAIN_OFFSET:
    case ZA_EXT_GAIN_INDEX:
    case ZA_EXT_FW_REGISTER:
        return ZA_OK;
    default:
        return ZA_ERR_INVALID_ARGUMENT;
    }
}

int32_t ze_GetExtentionDouble(DeviceHandle*, _CAMERA* cam, uint32_t id, double* value) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // Id 0 asks for the x origin and id 1 for the y origin, returned negated. Subtracting from 0.0
    // gives plain zero for an origin of 0, where a negation would give -0.0.
    if (id > 1 || value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *value = 0.0 - double(id == 0 ? cam->sensor.originX : cam->sensor.originY);
    return ZA_OK;
}

int32_t ze_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    uint8_t degrees = 0;
    // The reading is not checked: a failed read gives 0 degrees.
    if (Usb20Device* d = Device(h)) static_cast<void>(VrReq(*d, kReqI2cRead, kTemperatureSensor, 0, &degrees, 1, false));
    // One byte serves both outputs, so housing and chip show the same whole number of degrees.
    if (housing != nullptr) *housing = float(degrees);
    if (chip != nullptr) *chip = float(degrees);
    W5_TRACE(1, "za40GetTemperatureEx : Thousing=%3.1f, Tchip=%3.1f\n", double(degrees), double(degrees));
    return ZA_OK;
}

int32_t ze_ResetCamera(DeviceHandle* h, _CAMERA*) {
    Usb20Device* d = Device(h);
    if (d != nullptr) libusb_reset_device(d->usb);
    return ZA_OK;
}

int32_t ze_SetAcquisitionBufferSize(DeviceHandle*, _CAMERA* cam, uint32_t bytes) {
    if (cam == nullptr) return ZA_ERR_NO_CONTEXT;
    // Computed in 64 bits so that a large packet count cannot wrap. With 512-byte packets and 256
    // per transfer, a transfer is 128 KiB and the accepted range is 1 MiB to 256 MiB.
    const uint64_t transfer = uint64_t(cam->largePacket ? 1024 : 512) * cam->packetsPerTransferBlock;
    if (transfer == 0 || bytes < kMinTransfers * transfer || bytes > kMaxTransfers * transfer)
        return ZA_ERR_INVALID_ARGUMENT;
    // A partial transfer is dropped: 1,100,000 bytes at 128 KiB give 8 transfers.
    cam->transferCount = uint32_t(bytes / transfer);
    return ZA_OK;
}

int32_t ze_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame) {
    // Without a driver slot the call succeeds and leaves frame as it was.
    if (h == nullptr || h->sensorOps.DarkSideInfo == nullptr) return ZA_OK;
    return h->sensorOps.DarkSideInfo(h, cam, frame);
}

int32_t ze_GetFactoryInfo(DeviceHandle* h, char* text1, char* text2, char* text3, char* text4, uint32_t* number) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    if (h->ops.zaDetectEEPROMsize == nullptr || h->ops.zaReadEEPROM == nullptr) return ZA_ERR_NOT_SUPPORTED;
    int32_t result = h->ops.zaDetectEEPROMsize(h);
    uint8_t block[kFactoryBlock];
    // Read only after the size detection succeeded; either failure leads to the branch below.
    if (result == ZA_OK) result = h->ops.zaReadEEPROM(h, use.cam->flash.factoryInfoAddress, kFactoryBlock, block);
    if (result != ZA_OK) {
        // Each text passed must have room for the 8 bytes of "Not set"; number is left unchanged.
        for (char* text : {text1, text2, text3, text4})
            if (text != nullptr) std::memcpy(text, kNotSet, sizeof kNotSet);
        return result;
    }
    // The caller's buffers must hold 32 bytes for text2 and text3 and 160 for text4, whose part
    // runs from byte 96 to the block's last byte, 255.
    FactoryText(text3, block + 64, 32);
    FactoryText(text2, block + 32, 32);
    FactoryText(text4, block + 96, 160);
    // Copied bytewise, since block has no alignment guarantee for a 32-bit read; the value is
    // taken in the host's byte order.
    if (number != nullptr) std::memcpy(number, block + 12, 4);
    return ZA_OK;
}
