/*
 * Serves single requests on a zg camera: each function takes the device handle or camera context
 * and answers with a ZA status code. Those that reach the camera get the USB 3.0 record from
 * ZgUsb30 first, refuse with ZA_ERR_NOT_SUPPORTED when it is null, and turn a non-zero transfer
 * result into a read or write error. The time stamp comes from the current field in the handle's
 * runtime instead, with no transfer. LED and buffer settings are also recorded in the camera
 * context.
 */
#include "families/zg/zg_slots.h"

#include <cstddef>

#include "device/camera_context.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "families/common_frame_ops.h"
#include "families/family_runtime.h"
#include "families/zg/zg_registers.h"
#include "families/zg/zg_usb30_record.h"
#include "platform/trace.h"
#include "transport/usb30/usb30_device.h"
#include "transport/usb30/usb30_i2c.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kMicrosecondsPerSecond = 1000000;
constexpr float kDegreesPerStep = 0.0625f;
constexpr uint64_t kMinTransfers = 2, kMaxTransfers = 1024;

// LED codes: 7 off, 8 manual; 1, 3, 4 and 5 select a source in the LED's three-bit field.
constexpr uint32_t kLedOff = 7, kLedManual = 8;
// `field` is held unshifted and moved by `shift`, while `manual` is a mask already in place. LED 1
// thus owns bits 0-2 and 4, LED 2 bits 8-10 and 12.
struct LedBits {
    uint16_t field; // three bits
    int shift;
    uint16_t manual;
};
constexpr LedBits kLedBits[] = {{0x7, 0, 0x10}, {0x7, 8, 0x1000}};
constexpr uint16_t kLed3 = 0x8000; // set by code 7, cleared by code 8

// The register value for LED 1 or 2; false for a code the LED does not take.
bool LedValue(const LedBits& led, uint32_t code, uint16_t& value) {
    const uint16_t field = uint16_t(led.field << led.shift);
    switch (code) {
    case kLedOff:
        value = uint16_t(value & ~(field | led.manual));
        return true;
    case kLedManual:
        value = uint16_t((value & ~field) | led.manual);
        return true;
    case 1:
    case 3:
    case 4:
    case 5: {
        // Indexed by the code; entries 0 and 2 only fill the gaps, as the case labels let through
        // 1, 3, 4 and 5. Code 3 on LED 2 gives 3 << 8 = 0x300.
        constexpr uint16_t kSource[] = {0, 4, 0, 3, 1, 2};
        value = uint16_t((value & ~field) | kSource[code] << led.shift);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

int32_t zg_U12_16(_CAMERA*, FLD*&, IH*) {
    return ZA_OK;
}

int32_t zg_DarkSideInfo(DeviceHandle* h, _CAMERA* cam, tFLW* frame) {
    // The sensor operation is optional: without it the call succeeds and leaves the frame
    // untouched.
    return h->sensorOps.DarkSideInfo ? h->sensorOps.DarkSideInfo(h, cam, frame) : ZA_OK;
}

int32_t zg_GetTimestamp(DeviceHandle* h, _CAMERA*, uint32_t* seconds, uint32_t* microseconds) {
    if (seconds == nullptr || microseconds == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *seconds = *microseconds = 0;
    const FamilyRuntime* runtime = h->link != nullptr ? h->link->runtime : nullptr;
    if (runtime == nullptr || runtime->field.frame == nullptr) return ZA_ERR_NO_FRAME;
    // The camera counts microseconds in 32 bits; the field keeps them in a double.
    const double stamp = CurrentField(*runtime->field.frame).timeStamp;
    // Converting a double outside the 32-bit range is undefined, so negative, too large and NaN
    // stamps become 0. A stamp of 2500000 gives 2 s and 500000 us.
    const uint32_t us = stamp >= 0 && stamp < 4294967296.0 ? uint32_t(stamp) : 0;
    *seconds = us / kMicrosecondsPerSecond;
    *microseconds = us % kMicrosecondsPerSecond;
    return ZA_OK;
}

int32_t zg_GetTemperatureEx(DeviceHandle* h, float* housing, float* chip) {
    const ContextUse use(h);
    if (use.cam == nullptr) return ZA_ERR_NO_CONTEXT;
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    uint8_t bytes[2] = {};
    // A sensor that does not answer has no reading: 0 °C would pass for one.
    if (u3ReadI2C(*d, usb30::kI2cTemperature, 0, 1, bytes, sizeof bytes)) return ZA_ERR_READ;
    // High byte first, with the reading in the upper 12 bits: bytes 0x19 0x00 give 0x1900, shifted
    // 0x190 = 400, times 0.0625 = 25.0 °C.
    const uint32_t raw = uint32_t(bytes[0] << 8 | bytes[1]);
    const float degrees = float(raw >> 4) * kDegreesPerStep;
    W5_TRACE(1, "za40GetTemperatureEx : %04X\n", unsigned(raw));
    W5_TRACE(1, "za40GetTemperatureEx : Thousing=%3.1f, Tchip=%3.1f\n", double(degrees), double(degrees));
    if (housing != nullptr) *housing = degrees;
    if (chip != nullptr) *chip = degrees;
    return ZA_OK;
}

int32_t zg_SetLUT(DeviceHandle*, _CAMERA*, LUT*) {
    return ZA_ERR_NOT_SUPPORTED;
}

int32_t zg_SetLED(DeviceHandle* h, _CAMERA* cam, uint32_t led, uint32_t mode) {
    // Bad arguments are refused before any transfer. The codes left are the six that LedValue
    // handles, and LED 3 has its own branch because kLedBits holds two entries.
    if (led < 1 || led > kZgLeds || mode == 0 || mode == 2 || mode == 6 || mode > kLedManual)
        return ZA_ERR_INVALID_ARGUMENT;
    if (led == 3 && mode != kLedOff && mode != kLedManual) return ZA_ERR_INVALID_ARGUMENT;
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    uint16_t value = 0;
    // The LEDs share one register, so it is read, changed in one LED's bits and written back;
    // writing a fresh value would switch the others.
    if (zg::ReadFpga(*d, zg::kRegLed, value)) return ZA_ERR_READ;
    if (led == 3)
        value = mode == kLedOff ? uint16_t(value | kLed3) : uint16_t(value & ~kLed3);
    else if (!LedValue(kLedBits[led - 1], mode, value))
        return ZA_ERR_INVALID_ARGUMENT;
    if (zg::WriteFpga(*d, zg::kRegLed, value)) return ZA_ERR_WRITE;
    // Recorded only after the write succeeded, so a failed call keeps the previous mode here.
    cam->zg.ledMode[led - 1] = mode;
    return ZA_OK;
}

int32_t zg_SetAcquisitionBufferSize(DeviceHandle* h, _CAMERA* cam, uint32_t bytes) {
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    const uint32_t packet = MaxPacketSize(*d);
    const uint64_t transfer = uint64_t(packet) * cam->packetsPerTransferBlock;
    cam->m_maxBytesInPacket = packet;
    // A product beyond 32 bits is stored as 0, which the next test refuses together with a packet
    // size or count of 0. That test also keeps the division below from dividing by zero.
    cam->m_maxBufferSize = transfer <= UINT32_MAX ? uint32_t(transfer) : 0;
    if (cam->m_maxBufferSize == 0 || bytes < kMinTransfers * transfer || bytes > kMaxTransfers * transfer)
        return ZA_ERR_INVALID_ARGUMENT;
    // Rounds down: with 1024-byte packets, 64 per transfer, a transfer is 65536 bytes and a
    // 200000-byte buffer gives 3 transfers.
    cam->transferCount = uint32_t(bytes / transfer);
    return ZA_OK;
}

int32_t zg_ResetCamera(DeviceHandle* h, _CAMERA*) {
    Usb30Device* d = ZgUsb30(h);
    if (d == nullptr) return ZA_ERR_NOT_SUPPORTED;
    return u3VrReq(*d, usb30::kCameraReset, 0, 0, nullptr, 0, true, true) ? ZA_ERR_WRITE : ZA_OK;
}
