/*
 * Turns each I2C read or write into one vendor request through u3VrReq, whose result is passed
 * back unchanged. The device and the address width travel in wValue, the address inside the device
 * in wIndex. A write also blocks the calling thread after its request, so that the next access
 * finds the EEPROM ready.
 */
#include "transport/usb30/usb30_i2c.h"

#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"

namespace {
constexpr DWORD kEepromWriteMsPerByte = 10;

// Device 0xA0 with addressBytes 2 gives 0xA002; masking keeps a large addressBytes from altering
// the device byte.
uint16_t DeviceWord(uint8_t device, uint16_t addressBytes) {
    return uint16_t(device << 8 | (addressBytes & 0xFF));
}
} // namespace

int u3WriteI2C(Usb30Device& d, uint8_t device, uint16_t address, uint16_t addressBytes, const uint8_t* data,
               int length) {
    if (length < 0) return 1;
    int result = u3VrReq(d, usb30::kI2cWrite, DeviceWord(device, addressBytes), address,
                         const_cast<uint8_t*>(data), length, true, true);
    if (result != 0) {
        // Refused or failed: no write cycle to wait for, and a refused length may be any size.
        W5_TRACE(4, "WriteI2C: VR_WRITE_I2C err:%d\n", result);
        return result;
    }
    // 16 bytes wait 160 ms. The negative length refused above would become a huge wait here.
    Sleep(kEepromWriteMsPerByte * DWORD(length));
    return result;
}

int u3ReadI2C(Usb30Device& d, uint8_t device, uint16_t address, uint16_t addressBytes, uint8_t* buffer,
              int length) {
    int result =
        u3VrReq(d, usb30::kI2cRead, DeviceWord(device, addressBytes), address, buffer, length, false, true);
    if (result != 0) W5_TRACE(4, "ReadI2C: VR_READ_I2C err:%d\n", result);
    return result;
}
