// Vendor requests to a USB 2.0 camera running its firmware: FPGA registers, I2C (sensor and
// boot EEPROM), the controller's own registers. Each request takes the device's transport lock
// for itself. Unless said otherwise 0 is success and 1 failure.
#pragma once

#include <cstdint>

struct Usb20Device;

// Request codes.
enum : uint8_t {
    kReqRam = 0xA0, // controller RAM; CPUCS at kCpucs
    kReqI2cWrite = 0xB0,
    kReqI2cRead = 0xB1,
    kReqFpgaWrite = 0xB3,
    kReqFpgaRead = 0xB4,
    kReqCsWrite = 0xB5,
    kReqCsRead = 0xB6,
    kReqSfrWrite = 0xB7,
    kReqI2cReadWide = 0xB9,
};
inline constexpr uint16_t kCpucs = 0xE600;

// I2C devices.
inline constexpr uint8_t kI2cEeprom = 0x50;      // 8-bit addresses (2048 bytes)
inline constexpr uint8_t kI2cEepromWide = 0x51;  // 16-bit addresses (16384 bytes)
inline constexpr uint8_t kI2cSensorWide = 0x10;  // MT9J003: 16-bit register addresses
inline constexpr uint8_t kI2cSensor = 0x48;      // MT9P031: 8-bit addresses, 16-bit data
// Most bytes one I2C write request carries, its address bytes included.
inline constexpr int kI2cWriteMax = 512;

// The generic request (out: host to device). The address rule applies to wValue: 0x50 on a
// camera with the large EEPROM goes to 0x51, and for it and for 0x10 the wIndex is sent
// byte-swapped and a read 0xB1 becomes 0xB9. A short read fails.
int VrReq(Usb20Device& d, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, void* data, int length, bool out);

// FPGA registers (16-bit): -1 for a null value pointer.
int ze_ReadWordAx(Usb20Device& d, uint8_t reg, uint16_t* value);
int ze_WriteWordAx(Usb20Device& d, uint8_t reg, uint16_t value);
// The MT9P031's register: the big-endian word read, 0 when the read failed.
uint16_t ReadRegisters(Usb20Device& d, uint8_t reg);
// I2C write: address byte(s) (two for 0x10 and for the large EEPROM), then the bytes; 11 when
// that is more than one request carries.
int u2WriteI2C(Usb20Device& d, uint8_t device, uint16_t reg, const uint8_t* data, int length);
// The big-endian word at a register, 0 when the read failed.
uint16_t ReadWordI2C(Usb20Device& d, uint8_t device, uint16_t reg);
int WriteWordI2C(Usb20Device& d, uint8_t device, uint16_t reg, uint16_t value);
// The controller's control/status registers (0xE6xx) and special function registers.
int VrWriteCSReg(Usb20Device& d, uint16_t reg, uint8_t value);
int VrReadCSReg(Usb20Device& d, uint16_t reg, uint8_t* value);
int VrWriteSFRReg(Usb20Device& d, uint8_t reg, uint8_t value);
// The hardware number of the first serial byte: 'Y' 0x9311000F, 'X' 0x9310000F, else 0.
uint32_t GetHWN2(char c);
