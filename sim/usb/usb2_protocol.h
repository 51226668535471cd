// The USB 2.0 camera as seen from the device: an FX2 controller (its boot loader answers
// RAM writes; the camera firmware answers the vendor requests below), an FPGA configured
// over a bulk endpoint, and an I2C bus with the boot EEPROM and the sensor.
#pragma once

#include <cstdint>

namespace w5sim::usb2 {

// Ids: the blank FX2 answers with Cypress's, the running firmware with the maker's.
inline constexpr uint16_t kCypressVendorId = 0x04B4;
inline constexpr uint16_t kBlankProductId = 0x8613;
inline constexpr uint16_t kMakerVendorId = 0x2E5A;
inline constexpr uint16_t kCameraProductId = 0xA003;

// Device releases: even before the firmware runs, odd once it does; 0xA001 a bare FX2.
inline constexpr uint16_t kBareRelease = 0xA001;

// Vendor requests (control transfers to the device).
enum : uint8_t {
    kReqRam = 0xA0,       // boot loader: write RAM at wValue; 0xE600 is CPUCS
    kReqI2cWrite = 0xB0,  // wValue device, data: address byte(s) then bytes
    kReqI2cRead = 0xB1,   // wValue device, wIndex 8-bit register
    kReqFpgaWrite = 0xB3, // wValue register, wIndex value
    kReqFpgaRead = 0xB4,  // wValue register, 2 bytes little-endian
    kReqCsWrite = 0xB5,   // wValue 0xE6xx, wIndex value
    kReqCsRead = 0xB6,
    kReqSfrWrite = 0xB7,
    kReqSfrRead = 0xB8,
    kReqI2cRead16 = 0xB9, // wIndex 16-bit register address, low byte first on the wire
    kReqIdWrite = 0xC0,
    kReqIdRead = 0xC1,
};

inline constexpr uint16_t kCpucs = 0xE600;
inline constexpr uint16_t kI2cControl = 0xE678;
inline constexpr uint8_t kI2cControl16BitEeprom = 0x10;
inline constexpr uint32_t kRamSize = 0x4000;

// FPGA registers.
inline constexpr unsigned kFpgaRegisters = 64;
inline constexpr unsigned kFpgaId = 0; // reads kFpgaReady once configured
inline constexpr uint16_t kFpgaReady = 0xDEDA;
inline constexpr unsigned kFpgaVersionHigh = 10, kFpgaVersionLow = 11;
// The video path runs while both hold registers are 0; they come up at 1.
inline constexpr unsigned kFpgaVideoHoldA = 3, kFpgaVideoHoldB = 14;
inline constexpr unsigned kFpgaOutputFormat = 4; // 0: 8-bit samples, 1: 10-bit, 2: 12-bit
inline constexpr unsigned kFpgaModeSlot = 7;     // the mode-ring slot the next fields carry
inline constexpr unsigned kFpgaBusPattern = 9;   // 1: the bus-test pattern instead of fields
// Trigger and I/O ports (usb/usb2_trigger.h).
inline constexpr unsigned kFpgaSoftwareTrigger = 2, kFpgaPortCodes = 6, kFpgaTrigger = 8,
                          kFpgaInputLevels = 16;
inline constexpr unsigned kFpgaStrobe = 17, kFpgaRowTime = 18, kFpgaTriggerDelay = 19, kFpgaStrobeRow = 20;

// I2C devices.
inline constexpr uint8_t kEeprom8 = 0x50;     // 2048-byte EEPROM, 8-bit addresses
inline constexpr uint8_t kEeprom16 = 0x51;    // 16384-byte EEPROM, 16-bit addresses
inline constexpr uint8_t kMt9p031 = 0x48;     // 8-bit register addresses, 16-bit big-endian values
inline constexpr uint8_t kMt9j003 = 0x10;     // 16-bit register addresses, high byte first
inline constexpr uint8_t kThermometer = 0x70; // one byte: degrees Celsius
inline constexpr uint32_t kSerialOffset = 8;

// Endpoints: the bitstream goes to 0x02 in alternate setting 0, images come on 0x82.
inline constexpr uint8_t kEpBitstream = 0x02;
inline constexpr uint8_t kEpVideo = 0x82;
inline constexpr unsigned kAltSettings = 5;
inline constexpr uint8_t kAltLargePackets = 3; // 1024-byte packets; the others 512
inline constexpr uint32_t kBitstreamBlock = 8192;

} // namespace w5sim::usb2
