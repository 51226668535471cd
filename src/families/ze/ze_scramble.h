// The USB 2.0 CMOS cameras scramble every field's payload with a fixed sequence: the rest of
// the first packet behind the field's header, and each further packet, is XORed word by word
// with the sequence from its start. The sequence is that of the camera firmware's scrambler.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr size_t kLfsrWords = 512;
using LfsrTable = std::array<uint16_t, kLfsrWords>;

// The sequence, built on first use and shared by every camera of the process.
const LfsrTable& ze_LfsrTable();

// Descrambles a field in place: `data` is the field's payload (behind its 16-byte header),
// blockLength the payload length + 16, prefix the scrambled part of the first packet. The
// XOR runs over whole packets, so it may pass the payload's end; it never passes data's end.
// A packet size that is not 512 or 1024, or a prefix beyond a packet, changes nothing.
void ze_Descramble(std::span<uint8_t> data, uint32_t blockLength, uint32_t packetSize, uint32_t prefix);

// The bus test's pattern: word 0 of each packet counts packets; the packet's other words j,
// XORed with sequence word j, form a second counter that runs on from packet to packet, up
// when the first two of them increase, else down. Each word that breaks its count is an error.
struct BusPatternCheck {
    bool started = false;
    bool down = false;
    uint16_t nextPacket = 0;
    uint16_t nextCounter = 0;
};
// The errors in one transfer of `packets` packets of packetSize bytes (512 or 1024).
uint32_t ze_CheckBusPattern(BusPatternCheck& check, std::span<const uint8_t> transfer, uint32_t packetSize);
