/*
 * Turns register, I2C and EEPROM accesses into vendor control transfers on the default endpoint.
 * The typed helpers only pack addresses and byte orders; VrReq checks the arguments, rewrites
 * addresses for wide devices, takes the device lock and does the transfer. The lock lasts for one
 * request, so a sequence of calls can be interleaved with those of another thread. FPGA words
 * travel low byte first, I2C words high byte first.
 */
#include "transport/usb20/usb20_requests.h"

#include <cstring>

#include "platform/trace.h"
#include "transport/usb/usb_device_lock.h"
#include "transport/usb20/usb20_device.h"
#include "w5api/w5status.h"

namespace {

constexpr unsigned kTimeoutMs = 1000;

// The cast drops the bits that integer promotion keeps: 0x1234 gives 0x123412, then 0x3412.
uint16_t Swapped(uint16_t v) {
    return uint16_t(v << 8 | v >> 8);
}

// 0x10 and the large EEPROM take a 16-bit register address.
bool WideAddress(const Usb20Device& d, uint8_t device) {
    return device == kI2cSensorWide || (device == kI2cEeprom && d.eepromSize == kLargeEepromSize);
}

} // namespace

int VrReq(Usb20Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length, bool out) {
    // The length field of a control transfer has 16 bits; a larger value would be cut by the cast
    // below.
    if (length < 0 || length > 0xFFFF) return 1;
    if (length != 0 && data == nullptr) {
        W5_TRACE(4, "VrReq: length is non-zero with NULL buffer!\r\n");
        return 1;
    }
    if (d.usb == NoUsbHandle() || d.usb == nullptr) {
        W5_TRACE(4, "VrReq: no opened device!\r\n");
        return 1;
    }
    // wValue may also be a 16-bit register address: without the range test 0xE610 would pass for
    // device 0x10 by its low byte.
    if (WideAddress(d, uint8_t(wValue)) && wValue <= 0xFF) {
        if (wValue == kI2cEeprom) wValue = kI2cEepromWide;
        wIndex = Swapped(wIndex);
        if (bRequest == kReqI2cRead) bRequest = kReqI2cReadWide;
    }
    UsbDeviceLock guard(d.lock, true);
    if (guard.failed()) return 1;
    const uint8_t type = uint8_t(LIBUSB_REQUEST_TYPE_VENDOR) | uint8_t(LIBUSB_RECIPIENT_DEVICE) |
                         uint8_t(out ? LIBUSB_ENDPOINT_OUT : LIBUSB_ENDPOINT_IN);
    const int result = libusb_control_transfer(d.usb, type, bRequest, wValue, wIndex,
                                               static_cast<unsigned char*>(data), uint16_t(length), kTimeoutMs);
    // A read that came back short leaves the rest of the caller's buffer unwritten.
    return result < 0 || (!out && result != length) ? 1 : 0;
}

int ze_ReadWordAx(Usb20Device& d, uint8_t reg, uint16_t* value) {
    if (value == nullptr) return -1;
    uint8_t bytes[2] = {0, 0};
    // On failure *value keeps what the caller had there.
    if (VrReq(d, kReqFpgaRead, reg, 0, bytes, 2, false)) return 1;
    *value = uint16_t(bytes[0] | bytes[1] << 8);
    return 0;
}

int ze_WriteWordAx(Usb20Device& d, uint8_t reg, uint16_t value) {
    return VrReq(d, kReqFpgaWrite, reg, value, nullptr, 0, true);
}

uint16_t ReadRegisters(Usb20Device& d, uint8_t reg) {
    return ReadWordI2C(d, kI2cSensor, reg);
}

int u2WriteI2C(Usb20Device& d, uint8_t device, uint16_t reg, const uint8_t* data, int length) {
    const int header = WideAddress(d, device) ? 2 : 1;
    // The address bytes count towards the limit, leaving 511 or 510 for data.
    if (length < 0 || length > kI2cWriteMax - header || (length > 0 && data == nullptr))
        return ZA_ERR_INVALID_ARGUMENT;
    uint8_t buffer[kI2cWriteMax];
    if (header == 2) {
        buffer[0] = uint8_t(reg >> 8);
        buffer[1] = uint8_t(reg);
    } else {
        buffer[0] = uint8_t(reg);
    }
    if (length > 0) std::memcpy(buffer + header, data, size_t(length));
    // The register goes out twice, in the buffer and as wIndex; VrReq swaps only the latter.
    return VrReq(d, kReqI2cWrite, device, reg, buffer, header + length, true);
}

uint16_t ReadWordI2C(Usb20Device& d, uint8_t device, uint16_t reg) {
    uint8_t bytes[2] = {0, 0};
    if (VrReq(d, kReqI2cRead, device, reg, bytes, 2, false)) return 0;
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

int WriteWordI2C(Usb20Device& d, uint8_t device, uint16_t reg, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    return u2WriteI2C(d, device, reg, bytes, 2);
}

int VrWriteCSReg(Usb20Device& d, uint16_t reg, uint8_t value) {
    return VrReq(d, kReqCsWrite, reg, value, nullptr, 0, true);
}

// A null value is refused by VrReq, as the length is 1.
int VrReadCSReg(Usb20Device& d, uint16_t reg, uint8_t* value) {
    return VrReq(d, kReqCsRead, reg, 0, value, 1, false);
}

int VrWriteSFRReg(Usb20Device& d, uint8_t reg, uint8_t value) {
    return VrReq(d, kReqSfrWrite, reg, value, nullptr, 0, true);
}

uint32_t GetHWN2(char c) {
    if (c == 'Y') return 0x9311000F;
    if (c == 'X') return 0x9310000F;
    return 0;
}
