// Golden vectors of the zj timing-generator encodings, worked by hand from the zj entry and AR
// page formats before the code existed: the tests compare the primitives with these, never
// with values the code computed. zj's entry layout is not zf's: the next pattern's start goes
// to word 0 bits 12-15 and word 1 bits 12-16 (bit 8 of the start inverted), flags to word 2
// bits 8-17. A loop goes on with the pattern and flags of its target, which the entry before
// the target holds, so it takes its bits from there.
//
// Directory: "H1US" start 0x112 period 10, "RD1" start 0x134 period 1000, "SHT" start 0x1A5
// period 4, "H10US" start 0x118 period 130; clock 1 MHz.
//
// Program: PT1(1, "H1US", 0x8000, -1, 0x8000); PT1(5000, "RD1", 0x31000, -1, 0x1234);
//          PT1(4096, "SHT", 0x8000, 1, 7); PT1(3, "H1US", 0, -1, 0).
// e0: restart, count 1 -> w0 1, w1 0, w2 1, w3 0x8000. RD1 follows: 0x134 & 0xF = 4 -> w0 |=
//     0x4000; (0x134 & 0x1F0) ^ 0x100 = 0x030 -> w1 |= 0x3000; w2 |= 0x31000.
// e1: count 1 + 5000 = 0x1389 -> w0 0x389, w1 1, w2 2, w3 0x1234. SHT follows: 0x1A5 & 0xF = 5
//     -> w0 |= 0x5000; (0x1A0 ^ 0x100) = 0x0A0 -> w1 |= 0xA000; w2 |= 0x8000.
// e2: restart, count 4096 -> w0 0, w1 1, w2 = target 1, w3 7; loop to e1, whose pattern and
//     flags e0 holds: w0 |= 0x4001 & 0x3F000 = 0x4000, w1 |= 0x3000 & 0x3F000 = 0x3000, w2 |=
//     0x31001 & 0x3FF00 = 0x31000 (RD1's start 0x134 and flags, as when e1 follows e0).
// e3: count 4099 = 0x1003 -> w0 3, w1 1, w2 4; e2 loops, so it takes nothing of e3.
// Times: 1e-5, + 5000 x 1e-3, + 4096 x 4e-6, + 3 x 1e-5 = 5.016424 s.
#pragma once

#include <cstdint>

namespace zjgolden {

inline constexpr uint32_t kProgram[4][4] = {
    {0x4001, 0x3000, 0x31001, 0x8000},
    {0x5389, 0xA001, 0x08002, 0x1234},
    {0x4000, 0x3001, 0x31001, 7},
    {0x0003, 0x0001, 0x00004, 0},
};
inline constexpr double kProgramSeconds = 5.016424;

// PV(40, "RD1", 0x8000, -1, 0x8001) after PT1(1, "H1US", 0, -1, 0), events T5 = 5 ms,
// T21 = 21 ms, T29 = 29 ms (times in ms; H1US 0.007 ms, RD1 1 ms, H10US 0.13, SHT 0.004):
// u 0.007: k = floor(4.993) = 4 RD1 (restart and value with it) -> 4.007; pad floor(0.993 /
//   0.007 = 141.86) = 141 H1US -> 4.994; H10US +0x800 -> 5.124; 36 left.
// u 5.124: k = floor(15.876) = 15 -> 20.124; pad floor(0.876 / 0.007 = 125.1) = 125 -> 20.999;
//   H10US +0x800 -> 21.129; 21 left.
// u 21.129: k = floor(7.871) = 7 -> 28.129; pad floor(0.871 / 0.007 = 124.4) = 124 -> 28.997;
//   SHT -> 29.001; 14 left, appended last.
struct PivPiece {
    const char* name;
    int32_t repeat;
    int32_t runningCount;
    uint32_t word2; // next index | flags of the entry that follows
    uint32_t value;
};
inline constexpr PivPiece kPiv[] = {
    {"H1US", 1, 1, 1 | 0x8000, 0},      {"RD1", 4, 4, 2, 0x8001},   {"H1US", 141, 145, 3 | 0x800, 0},
    {"H10US", 1, 146, 4, 0},            {"RD1", 15, 161, 5, 0},     {"H1US", 125, 286, 6 | 0x800, 0},
    {"H10US", 1, 287, 7, 0},            {"RD1", 7, 294, 8, 0},      {"H1US", 124, 418, 9, 0},
    {"SHT", 1, 419, 10, 0},             {"RD1", 14, 433, 11, 0},
};

// AR page of one mode: gain 20 dB in 3.05..47.3 dB, offset 0 -> coarse 3, fine codes 258 and 258;
// FSEL 1, HSSEL 0, SynPos 100, CH_REV 0x41 (ch 1, bit 6), V positions 0, 3, 700, 0, 0, 0, clamp
// 64.7, Htotal 1032, HW_BinX 2, HW_Aux 3, MULT 2, Vsub 11 x kVsub 17, Dac 10, 0x120, 3, data bits
// 12, ring index 7, load counter 0x01020304. Profile: PX0pos 2, HBLKMASK 0x15, 2 AFE patterns,
// SEL[0] of field 1 = 5, HS set 0: H1LOC 5 40 1, H2LOC 32 0 0, HLLOC 1 2 0, RGLOC 0 8 1,
// HDS 1..6, SHLOC 40 50 3.
// Entry = tag | register << 3 | data << 15 (data 25 bits), five bytes little-endian.
inline constexpr uint64_t kArEntries[24] = {
    0x18027,      // 7, 4, coarse 3
    0x81002D,     // 5, 5, 258
    0x81002E,     // 6, 5, 258
    0x815F,       // 7, 43, FSEL 1
    0x2033026F,   // 7, 77, (2 + 100) | 0x4000
    0x400FFFC2CE, // 6, 0x809 + 16 x 5 = 0x859, 0x1FFF | ((0x15 ^ 1) & 0xF) << 21 = 0x801FFF
    0x300041CF,   // 7, 0x809 + 16 x (2 + 1) = 0x839, 0 | 3 << 13
    0x15E41D7,    // 7, 0x83A, 700 | 0 << 13
    0x41DF,       // 7, 0x83B, 0
    0x200037,     // 7, 6, clamp 64
    0x94028185,   // ch 1: H1 tag 5: 5 | 40 << 8 | 1 << 16 = 0x12805
    0x14028186,   // H1 inverted, tag 6: 5 | 40 << 8 | (1 ^ 1) << 16 = 0x2805
    0x10018F,     // H2 tag 7, 0x31, 0x20
    0x1008197,    // 7, 0x32, HLLOC 1 | 2 << 8 = 0x201
    0x8400019F,   // 7, 0x33, RGLOC 8 << 8 | 1 << 16 = 0x10800
    0x32A19081AF, // 7, 0x35, HDS 1 | 2 << 4 | ... | 6 << 20 = 0x654321
    0,
    0,
    0x1E5401B7, // 7, 0x36, SHLOC 40 | 50 << 6 | 3 << 12 = 0x3CA8
    0x8C8812,   // 2, g = 1032 / 2 = 516, halved for bit 6: 0x102; 1 | 3 << 3 | 2 << 7 = 0x119
    0,
    0xA7,       // 7, 20, 0
    0x80A7,     // 7, 20, 1
    0x190055DC, // 4, word 187 | 0x0A << 8 | 0x20 << 16 | 0x03 << 24 = 0x03200ABB in bits 3-34
};
// Trailer: mode byte 0x40 | 12 | 0x20, ring index, marker, load counter little-endian.
inline constexpr uint8_t kArTrailer[8] = {0x6C, 7, 0x39, 0x30, 0x04, 0x03, 0x02, 0x01};

} // namespace zjgolden
