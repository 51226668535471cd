// The host side of the USB 3.0 camera's image stream in plain libusb calls:
// the switches the sensor layer sends, and a reader of the field blocks that
// arrive on 0x81, written apart from the simulator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sim/usb3_host.h"

namespace simtest {

inline constexpr uint8_t kStreamEndpoint = 0x81;

// One FPGA register write as an SPI frame: select, address | 0x80, value high byte first, deselect.
bool writeFpga(Camera& cam, uint8_t address, uint16_t value);
// The sensor layer's start: FPGA register 8 (mode slot, format), request 0xD0, register 2 = 91, register 4
// = 2.
bool streamOn(Camera& cam, uint8_t slot, uint8_t format);
// Its stop: register 4 = 0, register 2 = 0, request 0xD1.
bool streamOff(Camera& cam);

struct FieldLayout {
    uint32_t width = 0, height = 0;
    unsigned bits = 8;
    bool packed = false;
    bool words = false; // 8-bit samples in 16-bit words, as a deeper mode carries them
    // Payload bytes as the acquisition worker expects them.
    size_t payload() const;
    // Header, payload and trailer.
    size_t block() const { return 16 + payload() + 2; }
};

struct Field {
    uint16_t firstWord = 0, levels = 0;
    uint32_t timestamp = 0;
    uint8_t flags = 0, slot = 0;
    uint16_t marker = 0;
    uint32_t number = 0;
    uint16_t trailer = 0;
    std::vector<uint16_t> samples;
};

// Decodes a field block of that layout (block() bytes).
Field parseField(std::span<const uint8_t> block, const FieldLayout& layout);

// Reads one field by synchronous bulk transfers of `transferSize` bytes until the block is complete;
// `sizes` gets each transfer's length. The libusb error of the first failing transfer, else 0.
int readField(Camera& cam, const FieldLayout& layout, int transferSize, std::vector<uint8_t>& block,
              std::vector<int>& sizes, unsigned timeoutMs = 1000);

} // namespace simtest
