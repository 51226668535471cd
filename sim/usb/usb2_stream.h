// The USB 2.0 camera's data on its video endpoint 0x82, as the FPGA sends it.
//
// Fields (while FPGA registers 3 and 14 are both 0): each field starts a fresh transfer at a
// packet boundary and ends with a short packet. Layout, little-endian: a 16-byte header (u32
// packets the field takes, u32 cycle-time word, u8 flags = bits per sample | 0x10 when
// scrambled, u8 mode-ring slot = FPGA register 7, u16 marker 0xDEDA (or the edge marker of a
// field an input edge triggered, usb/usb2_trigger.h), u32 field number), the
// payload, then the trailer word 0xF000. Payload: the samples in groups of 16 (high 8 bits of
// each, then the low bits; 8-bit samples one byte each), zero-padded to the length the host
// expects (8-bit: samples + 2; 10-bit: a multiple of 20; 12-bit: of 24; 14-bit: 2 bytes a
// sample). Scrambling: the rest of the first packet behind the header, and then each further
// packet, each from the start of the scrambler's sequence, word j XOR sequence word j; the
// trailer is sent as it is.
//
// Bus test (while FPGA register 9 is 1): every transfer is filled with whole packets; word 0
// of a packet counts packets, and the packet's other words j hold a second counter, running on
// from packet to packet, XORed with sequence word j.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "usb/usb3_stream.h"

namespace w5sim {

// The scrambler's sequence: a 16-bit shift register that shifts left, feeding back the XOR
// of bits 15, 13, 12 and 10 into bit 0.
inline constexpr size_t kScramblerWords = 512;
std::array<uint16_t, kScramblerWords> scramblerSequence();

// Bytes between the header and the trailer of a field of that format.
size_t usb2PayloadLength(const StreamFormat& format);
// The field encoder of the USB 2.0 camera, scrambling; and one that leaves the payload plain.
void usb2EncodeScrambled(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber);
void usb2EncodePlain(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber);
// The words of an encoded field's header that change from field to field: time stamp, mode-ring
// slot and field number (the samples stay those s.block holds).
void usb2Restamp(Usb3Stream& s, uint8_t ringSlot, uint64_t timestamp, uint32_t fieldNumber);
// A field header's time stamp (microseconds since the stream came on) and its marker (0: the
// ordinary 0xDEDA; 0xBEBE and 0xBABA for a field a rising or falling input edge triggered).
void usb2SetFieldStart(std::span<uint8_t> header, uint64_t micros, uint16_t marker);

struct Usb2BusPattern {
    uint16_t packetCounter = 0;
    uint16_t counter = 0x1234; // the next value of the second counter
    bool down = false;         // the second counter runs down
    // Damage: the next `damagedTransfers` transfers get `damagedWords` wrong counter words each.
    unsigned damagedWords = 0;
    unsigned damagedTransfers = 0;
    uint64_t transfers = 0;
    uint64_t packets = 0; // sent since the camera came up
};

// Fills a whole transfer with bus-test packets of `packetSize` bytes.
void usb2FillBusPattern(Usb2BusPattern& p, uint32_t packetSize, std::span<uint8_t> buffer);

} // namespace w5sim
