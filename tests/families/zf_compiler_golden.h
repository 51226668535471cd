// Golden vectors of the zf timing-generator compiler, worked by hand from the program and AR
// page rules before the compiler existed. A test compares the compiler's output with these,
// never with values the compiler computed.
//
// Camera: Vfield 20, NCR 0 (no shutter), MinGain 3.05, MaxGain 47.3, gain offset 0, kVsub 10;
// patterns (clock 1 MHz): "H1US" start 0x112 period 10, "H10US" 0x123 / 100, "RD" 0x134 / 1000,
// "HSWP" 0x145 / 500, "RP0" 0x156 / 2000, "SWP1" 0x167 / 50 (no SWP8, SWP4, SWP2).
// Mode: 1 field, Htotal 100, 10 rows at y 0, no black, gap or dummy lines, RP_offs 0.0005 s,
// HW_BinX = HW_BinY = 1, SynPos 20, HSSEL 0, FSEL 0, CH_REV 0, HW_Aux 1, Dac 0x11 0x22 0x33.
// Request: exposure 0.030 s, gain 20 dB, Vsub 12.34, clamp 100.7, MULT 2, data bits 12, no
// trigger, output words 0, reset request set (so the previous mode is the mode itself and
// nothing of it is finished), AFE-change flag clear, ring index 5. Stream: payload 1024 bytes
// (chunk 1040), 10 packets per transfer block.
//
// Sample depth: m = 2 * 8 * 1024 * 0.001 / (100 * 0.000125) = 1310 -> & 0xFE = 30 -> 16;
// effective bits min(16, 12) = 12, result 0.
// Block lines: (1024 * 8 * 10 - 1 + 1200) / 1200 = 69. skip 0, prevLines 1, L 10, L1 11,
// tail 20 - 11 = 9, lead 20 - 1 = 19; SWP1 (50) is faster than RD (1000): both to "SWP1".
// Values: head 0x8000, prevB 0, rp 0xC400, h10 0x8000, lineB 0x31000, shutter(p) 0xC000 | p.
//
// First pass (N1 = N2 = 0, F = 1, a = b = 0, e = 1): head H1US, H1US (h2 = 1), H10US, H10US,
// HSWP, RD, H10US, 19 SWP1, H10US, H1US (h15 = 9); O = 10; RP0 (r = 10), H10US, H10US, HSWP,
// 11 RD (q = 14), H10US, 9 SWP1, H10US (y = 17), H1US loop to 10 (z = 18); RD (u = 19).
// Field and loop time T(10..18) = 2000 + 100 + 100 + 500 + 11000 + 100 + 450 + 100 + 10 us
// = 0.01436 s.
// Exposure fit: walking back from z with S = 0.0005 every repetition stays below 0.030, so
// c = 0.01436 and w = 0; one field: w = 1 (the shutter right after the readout pulse) and the
// readout pulse's repetition, counted as 0.002 - S, leaves c: c = 0.01286. t' = 0.01714:
// Y = 17 (< 69: N1 0, N2 17), Z = round(0.00014 / 0.00001) = 14, F = 15. Previous readout:
// walking back from h15 to 2, ai = 0.00336 and p0 = 1; X = trunc(0.02664 / 0.001) = 26 < 69:
// a = 0, b = 26, Z = 64, e = 65. p1 = w = 1. V positions 0, 3, N1 + L + N2 + 4 = 31, 0, 0, 0.
// AR page built at index 0 (the second pass's AR value 0x8000 names it).
//
// Second pass, end counts restarting at flag bit 15 (the entry listed with its flags):
//  0 H1US [8000] 1     1 H1US [8000] 1     2 H10US [8000] 1 v C001   3 H10US 2
//  4 HSWP 3            5 RD 4              6 26 RD 30                7 H10US 31
//  8 19 SWP1 50        9 H10US 51         10 65 H1US 116            11 RP0 [C400] 1 v 8000
// 12 H10US [8000] 1 v C001                13 H10US 2 v 4000          14 HSWP 3
// 15 11 RD [31000] 14 16 17 RD 31         17 H10US 32                18 9 SWP1 41
// 19 H10US 42         20 15 H1US 57, loop to 11 (codes of entry 10, flags C400)
// 21 RD 58 (never reached).
// Field and loop time T(11..20) = 2000 + 100 + 100 + 500 + 11000 + 17000 + 100 + 450 + 100
// + 150 us = 0.0315 s.
// Physically (the camera counts the shutter, 0xC000 | 1 on entries 2 and 12: it fires as
// those entries begin): the head's shutter after 20 us, then 29500 us to the readout pulse
// and S into it: 30 ms; in the loop the shutter as the pulse ends, 31.5 - 2 ms to the next
// pulse and S into it: 30 ms, the exposure asked for.
#pragma once

#include <cstdint>

namespace zfcompiler {

inline constexpr int32_t kEntries = 22;
inline constexpr uint32_t kProgram[kEntries][4] = {
    {0x2001, 0x1000, 0x08001, 0},      {0x3001, 0x2000, 0x08002, 0},      {0x3001, 0x2000, 0x00003, 0xC001},
    {0x5002, 0x4000, 0x00004, 0},      {0x4003, 0x3000, 0x00005, 0},      {0x4004, 0x3000, 0x00006, 0},
    {0x301E, 0x2000, 0x00007, 0},      {0x701F, 0x6000, 0x00008, 0},      {0x3032, 0x2000, 0x00009, 0},
    {0x2033, 0x1000, 0x0000A, 0},      {0x6074, 0x5000, 0x0C40B, 0},      {0x3001, 0x2000, 0x0800C, 0x8000},
    {0x3001, 0x2000, 0x0000D, 0xC001}, {0x5002, 0x4000, 0x0000E, 0x4000}, {0x4003, 0x3000, 0x3100F, 0},
    {0x400E, 0x3000, 0x00010, 0},      {0x301F, 0x2000, 0x00011, 0},      {0x7020, 0x6000, 0x00012, 0},
    {0x3029, 0x2000, 0x00013, 0},      {0x202A, 0x1000, 0x00014, 0},      {0x6039, 0x5000, 0x0C40B, 0},
    {0x003A, 0x0000, 0x00016, 0},
};

inline constexpr float kTiming[4] = {0.01436f, 0.0315f, 0.01436f, 0.0315f};
inline constexpr int32_t kVPositions[6] = {0, 3, 31, 0, 0, 0};

// AFE and profile values of the AR page (beyond those above): APatCnt 1, SEL[0] of field entry
// 0 = 2, HBLKMASK 0x0B, PX0pos 5; HS set 0: H1LOC {5, 40, 1}, H2LOC {40, 5, 0}, HLLOC {1, 2, 0},
// RGLOC {3, 9, 1}, SHLOC {10, 20, 30}, HDS {1, 2, 3, 4, 5, 6}.
// Entries (tag, register, data):
//  0 (7, 0x004, 3)  1 (5, 0x005, 258)  2 (6, 0x005, 258): 20 dB -> m 15 -> coarse 3, fine 258
//  3 (7, 0x02B, 0)  4 (7, 0x04D, 25 | 0x4000)
//  5 (6, 0x809 + 16 * 2, 0x1FFF | 0x0B << 21)
//  6 (7, 0x819, 0 | 3 << 13)  7 (7, 0x81A, 31 | 0 << 13)  8 (7, 0x81B, 0): base 0x809 + 16 * 1
//  9 (7, 0x006, 100)
// 10 (7, 0x030, 0x12805)  11 (5, 0x031, 0x528)  12 (6, 0x031, 0x528)
// 13 (7, 0x032, 0x201)  14 (7, 0x033, 0x10903)  15 (7, 0x035, 0x654321)  16, 17 zero
// 18 (7, 0x036, 10 | 20 << 6 | 30 << 12 = 0x1E50A)
// 19 tag 2, register 100 / 2 = 0x32, data (1 << 3) | 0 | 2 << 7 = 0x108
// 20 zero  21 (7, 0x014, 0)  22 (7, 0x014, 1)
// 23 tag 4, word trunc(10 * 12.34 + 0.5) = 123 | 0x11 << 8 | 0x22 << 16 | 0x33 << 24 = 0x3322117B
// Trailer: 0x30390000 | 5 << 8 | 12 = 0x3039050C; no AFE change: 0.
inline constexpr uint8_t kArPage[128] = {
    0x27, 0x80, 0x01, 0x00, 0x00, 0x2D, 0x00, 0x81, 0x00, 0x00, 0x2E, 0x00, 0x81, 0x00, 0x00, // 0-2
    0x5F, 0x01, 0x00, 0x00, 0x00, 0x6F, 0x82, 0x0C, 0x20, 0x00, 0x4E, 0xC1, 0xFF, 0x0F, 0xB0, // 3-5
    0xCF, 0x40, 0x00, 0x30, 0x00, 0xD7, 0xC0, 0x0F, 0x00, 0x00, 0xDF, 0x40, 0x00, 0x00, 0x00, // 6-8
    0x37, 0x00, 0x32, 0x00, 0x00, 0x87, 0x81, 0x02, 0x94, 0x00, 0x8D, 0x01, 0x94, 0x02, 0x00, // 9-11
    0x8E, 0x01, 0x94, 0x02, 0x00, 0x97, 0x81, 0x00, 0x01, 0x00, 0x9F, 0x81, 0x81, 0x84, 0x00, // 12-14
    0xAF, 0x81, 0x90, 0xA1, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 15-17
    0xB7, 0x01, 0x85, 0xF2, 0x00, 0x92, 0x01, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 18-20
    0xA7, 0x00, 0x00, 0x00, 0x00, 0xA7, 0x80, 0x00, 0x00, 0x00, 0xDC, 0x8B, 0x10, 0x99, 0x01, // 21-23
    0x0C, 0x05, 0x39, 0x30, 0x00, 0x00, 0x00, 0x00,                                           // trailer
};

// With CH_REV 1 rows 10-12 become (5, 0x030, H1LOC), (6, 0x030, H1LOC with bit 16 := X2 ^ 1 = 0),
// (7, 0x031, H2LOC), and row 5's data 0x1FFF | (0x0B ^ 1) << 21:
// (5, 0x030, 0x12805) -> 0x94028185; (6, 0x030, 0x02805) -> 0x14028186; (7, 0x031, 0x528) -> 0x294018F;
// (6, 0x829, 0x1401FFF) -> 0xA00FFFC14E.
inline constexpr uint8_t kChRev1Row5[5] = {0x4E, 0xC1, 0xFF, 0x0F, 0xA0};
inline constexpr uint8_t kChRev1Rows10To12[15] = {0x85, 0x81, 0x02, 0x94, 0x00, 0x86, 0x81, 0x02,
                                                  0x14, 0x00, 0x8F, 0x01, 0x94, 0x02, 0x00};

} // namespace zfcompiler
