// SPI access of a USB 3.0 camera: its NOR flash, FPGA registers, sensor registers and the
// FPGA's raw stream, addressed by an access type. Each call holds the device's transport
// lock for its whole request sequence. All return 0 for success and 1 for failure.
#pragma once

#include <cstdint>

struct Usb30Device;

enum SpiType : int {
    kSpiFlash = 0,  // 24-bit flash address, any length
    kSpiFpga = 1,   // register 0-127, 2 bytes
    kSpiSensor = 2, // register by framing, 1 or 2 bytes
    kSpiRaw = 3,    // the FPGA's raw stream, any length
};

// Sensor register framings: address and data widths on the wire.
enum SpiFraming : int {
    kFraming7x16 = 0,
    kFraming7x8 = 1,
    kFraming9x16 = 2,
    kFraming7x8Small = 3,
};

// Register values are little-endian 16-bit words (first byte low).
int ReadSPI(Usb30Device& d, uint32_t address, uint8_t* buffer, int length, int type, int framing);
int WriteSPI(Usb30Device& d, uint32_t address, const uint8_t* data, int length, int type, int framing);
// For sensor registers, first writes 0 to FPGA register 0x60.
int WriteSPIDevice(Usb30Device& d, uint32_t address, const uint8_t* data, int length, int type, int framing);
// The flash status register; the caller holds the transport lock.
int ReadSPISR(Usb30Device& d, uint8_t* status);
// Erases the 64 KB sector whose address bits 23-16 are `sector`.
int SectorEraseSPI(Usb30Device& d, uint8_t sector);
// Erases the whole flash.
int BulkEraseSPI(Usb30Device& d);
// Ends the SPI transactions a process that died in the middle of one left open (every chip
// deselected), waits as long as a sector erase may take for the flash to finish what it was
// given, and leaves it write-disabled.
int EndSPITransactions(Usb30Device& d);
