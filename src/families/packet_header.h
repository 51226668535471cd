// The packet header of the zf, zb, zj, ze, zd and zg streams: 16 bytes in front of every
// packet's payload, little-endian, as the camera sends it.
#pragma once

#include <cstddef>
#include <cstdint>

struct IH {
    uint32_t packetIndex; // the payload's position within the field, in payload units
    uint32_t cycleTime;   // camera cycle-time word (CYCLE_TIMES)
    uint8_t flags;        // kPacketDepthMask: bits per sample, 0 = not a data packet
    uint8_t ringIndex;    // mode-ring entry in force when the camera produced the packet
    uint16_t marker;      // ze: kMarkerNormal and the event markers
    int32_t fieldNumber;  // counted by the camera; negative = not a data packet
};

inline constexpr uint8_t kPacketDepthMask = 0x0F;
inline constexpr uint8_t kPacketPacked = 0x10;     // packed (zf) or scrambled (ze) payload
inline constexpr uint8_t kPacketBlockStart = 0x80; // set by the host on an acquisition block's first packet

inline constexpr uint16_t kMarkerNormal = 0xDEDA;
inline constexpr uint16_t kMarkerFifoOverflow = 0xBEDA;
inline constexpr uint16_t kMarkerSnapshot0 = 0xBEBE;
inline constexpr uint16_t kMarkerSnapshot1 = 0xBABA;

static_assert(sizeof(IH) == 16);
static_assert(offsetof(IH, cycleTime) == 4 && offsetof(IH, flags) == 8 && offsetof(IH, ringIndex) == 9);
static_assert(offsetof(IH, marker) == 10 && offsetof(IH, fieldNumber) == 12);
