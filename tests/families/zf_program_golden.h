// Golden vectors of the zf timing-generator encodings, worked by hand from the entry and
// AFE word formats before the compiler existed: a test compares the compiler's output with
// them, never with values the compiler computed.
//
// Pattern directory of the vectors: "H1US" start 0x112 period 10, "RD" start 0x134
// period 1000, "SHT" start 0x1A0 period 4; clock 1 MHz.
//
// Program: PT1(1, "H1US", 0x8000, -1, 0x8000); PT1(5000, "RD", 0x21000, -1, 0x1234);
//          PT1(4096, "SHT", 0x8000, 1, 7); PT1(3, "H1US", 0, -1, 0).
// e0: end 1 -> w0 1, w1 0; next 1; then RD follows: code 0x34 -> w0 |= 4 << 12,
//     w1 |= 3 << 12, w2 |= 0x21000.
// e1: end 5001 = 0x1389 -> w0 0x389, w1 1; next 2; then SHT follows: code 0xA0 ->
//     w0 |= 0 << 12, w1 |= 0xA << 12, w2 |= 0x8000.
// e2: flag bit 15 restarts the count: end 4096 -> w0 0, w1 1; loop to 1: bits 12-15 of
//     w0 and w1 from e0 (4 and 3), bits 8-15 of w2 from e0 (0x10).
// e3: end 4099 = 0x1003 -> w0 3, w1 1; next 4; e2 loops, so it takes no code.
#pragma once

#include <cstdint>

namespace zfgolden {

inline constexpr uint32_t kProgram[4][4] = {
    {0x4001, 0x3000, 0x21001, 0x8000},
    {0x0389, 0xA001, 0x08002, 0x1234},
    {0x4000, 0x3001, 0x01001, 7},
    {0x0003, 0x0001, 0x00004, 0},
};

// AFE entries: tag bits 0-2, register bits 3-14, data bits 15-39, five bytes little-endian.
// (7, 0x004, 3): 7 | 0x20 | 3 << 15 = 0x18027.
inline constexpr uint8_t kCoarse3[5] = {0x27, 0x80, 0x01, 0x00, 0x00};
// (5, 0x005, 258): 5 | 0x28 | 258 << 15 = 0x81002D.
inline constexpr uint8_t kFine258[5] = {0x2D, 0x00, 0x81, 0x00, 0x00};
// (6, 0x005, 1023): 6 | 0x28 | 1023 << 15 = 0x1FF802E.
inline constexpr uint8_t kFineOffset1023[5] = {0x2E, 0x80, 0xFF, 0x01, 0x00};
// Tag 4 carries a 32-bit word in bits 3-34: 4 | 0x44332211 << 3 = 0x22199108C.
inline constexpr uint8_t kWord44332211[5] = {0x8C, 0x10, 0x99, 0x21, 0x02};
// LOC packing of {5, 40, 1}: 5 | 40 << 8 | 1 << 16 = 0x12805; {0x45, 0x7F, 2}: 5 | 0x3F << 8 | 0.
inline constexpr uint32_t kLoc5_40_1 = 0x12805;
inline constexpr uint32_t kLoc45_7F_2 = 0x3F05;

} // namespace zfgolden
