// Golden programs of the zj compilers, worked by hand from the program shapes before the
// compilers existed.
//
// Camera (kCompilerProfile): TG clock 1 MHz, so a pattern's period is its repeat time in us:
// H1US 1, H10US 10, SHT 2, SWP1 5, HSWP 20, RP0 30; the readout pattern RD1 ends its line at
// 0x5D and the AFE adds (0 + 12) / 2 / (0 + 1) = 6 clocks: both variants end at 99, period 100.
// Starts: H1US 0x100, H10US 0x101, SHT 0x102, SWP1 0x103, HSWP 0x104, RP0 0x105, then the
// variants RD10 0x106 and RD11 0x107 in readout slot 0 (static words 12), so word 1 never takes
// start bits (0x100 & 0x1F0 ^ 0x100 = 0) and word 0 bits 12-15 hold start & 0xF.
// Mode: 10 rows from line 0, Vskip 2, Vfield 20, Htotal 100, 8 data bits, payload 200 and one
// packet per transfer: L = ceil(1 x 200 x 8 / (100 x 8)) = 2; rows' = 11, top = 2, tail = 7.
// Outputs A = B = 0x800, stage 0, repeat 0, reset request copy 1, AFE-change flag 0: N = 0.
#pragma once

#include <cstdint>

namespace zjcompiler {

// The camera above as a profile.
inline constexpr const char* kProfile = R"(-Vfield = 20
-MinGap = 0
/H1US 2 1
. 1 2
/H10US 2 10
. 3 4
/SHT 2 2
. 5 6
/SWP1 2 5
. 7 8
/HSWP 2 20
. 9 10
/RP0 2 30
. 11 12
/RD1 2 100
. 0x1000 0x5D
: ModeCnt = 0
: dwCx = 100
: dwCy = 10
: dwFields = 1
: HW_BinX = 1
: HW_BinY = 1
: RD_BinY = 1
: Htotal = 100
: Vskip = 2
: TG_Freq = 1000000
: RD = RD1
: RP0 = RP0
: ModeCnt = 1
)";

struct Entry {
    uint32_t word[4];
};

// Normal program, exposure 500 us: x = 500 - RP_offs 0 - t(F1) 1 = 499. Frame 1 of pass 0 has
// 28 repeats: F1 1, RP0 1, H10US 4, SWP1 2, HSWP 1, RD11 11, SWP1 7, H1US 1. Walked back from
// its end: H1US 1, SWP1 7 x 5 -> 36, four RD 100s -> 436 (12 repeats below x); the 13th passes
// x: Q = 436, and the repeats at which the sum was x or more, from there back to F1, number
// 28 - 12 = 16 = Sc: the shutter fires after repeat 16 counted from F1, with 4 RD, 7 SWP1 and
// the pad behind it. m = trunc(63 / 100) = 0: fill = more = 0, pad = trunc(63 + 0.5) + 1 = 64.
// The preamble P2..P9 (23 repeats: H1US 1, SWP1 2, HSWP 1, RD10 11, SWP1 7, H1US 1) the same:
// Qp = 436, Sp = 23 - 12 = 11, pad' = 64. NCR is 0, so the shutter is the camera's count in
// the value word: 0xC000 + 11 = 0xC00B on P2, 0xC000 + 16 = 0xC010 on both F1.
// Physically: after the shutter 4 x 100 + 7 x 5 + 64 x 1 = 499 us, then F1 1 us, then the
// transfer at the start of RP0: 500 us, the exposure asked for.
// Frame time of pass 0: 1 + 30 + 40 + 10 + 20 + 1100 + 35 + 1 = 1237 us; pass 1: + 63 = 1300.
// The loop (entry 22) goes back to frame 1's F1 (entry 15) with the H1US start (0) and the
// flags B + 0x8000 that entry 14 holds for it.
inline constexpr Entry kShort[] = {
    {{0x0001, 0, 0x8801, 0}},      {{0x3001, 0, 0x0802, 0xC00B}}, {{0x4003, 0, 0x0803, 0}},
    {{0x6004, 0, 0x0804, 0}},      {{0x300F, 0, 0x0805, 0}},      {{0x0016, 0, 0x0806, 0}},
    {{0x0056, 0, 0x8807, 0}},      {{0x5001, 0, 0x4C08, 0xC010}}, {{0x1002, 0, 0x0809, 0x8000}},
    {{0x3006, 0, 0x080A, 0x4000}}, {{0x4008, 0, 0x080B, 0}},      {{0x7009, 0, 0x3180C, 0}},
    {{0x3014, 0, 0x080D, 0}},      {{0x001B, 0, 0x080E, 0}},      {{0x005B, 0, 0x880F, 0}},
    {{0x5001, 0, 0x4C10, 0xC010}}, {{0x1002, 0, 0x0811, 0x8000}}, {{0x3006, 0, 0x0812, 0x4000}},
    {{0x4008, 0, 0x0813, 0}},      {{0x7009, 0, 0x62814, 0}},     {{0x3014, 0, 0x0815, 0}},
    {{0x001B, 0, 0x0816, 0}},      {{0x005B, 0, 0x880F, 0}}, // loops to frame 1 with its bits
};
inline constexpr float kShortTiming[2] = {1237e-6f, 1300e-6f};
inline constexpr int32_t kShortV2 = 14; // rows' + fill + more + 3

// Normal program, exposure 5000 us: x = 4999. Frame 1 sums to 1237 without reaching x: Q = 1237,
// Sc = 0 (no shutter). m = trunc(37.62) = 37 >= L: fill = 2, more = 35, pad = trunc(62 + 0.5) + 1
// = 63. The preamble sums to 1167: Sp = 0, m' = 38, fill' = 2, more' = 36, pad' = trunc(32 + 0.5)
// + 1 = 33. Frame time of pass 1: 1 + 30 + 40 + 10 + 20 + 4800 + 35 + 63 = 4999 us.
// Physically: without a shutter a readout holds the light of one frame period, 4999 us: the
// fit counts F1's microsecond both in x and in Q, one H1US short of the 5000 asked for.
// The loop (entry 28) takes frame 1's F1 bits from entry 18.
inline constexpr Entry kLong[] = {
    {{0x0001, 0, 0x8801, 0}},      {{0x3001, 0, 0x0802, 0xC000}}, {{0x4003, 0, 0x0803, 0}},
    {{0x6004, 0, 0x0804, 0}},      {{0x600F, 0, 0x0805, 0}},      {{0x6011, 0, 0x0806, 0}},
    {{0x3035, 0, 0x0807, 0}},      {{0x003C, 0, 0x0808, 0}},      {{0x005D, 0, 0x8809, 0}},
    {{0x5001, 0, 0x4C0A, 0xC000}}, {{0x1002, 0, 0x080B, 0x8000}}, {{0x3006, 0, 0x080C, 0x4000}},
    {{0x4008, 0, 0x080D, 0}},      {{0x7009, 0, 0x3180E, 0}},     {{0x7014, 0, 0x3180F, 0}},
    {{0x7016, 0, 0x0810, 0}},      {{0x3039, 0, 0x0811, 0}},      {{0x0040, 0, 0x0812, 0}},
    {{0x007F, 0, 0x8813, 0}},      {{0x5001, 0, 0x4C14, 0xC000}}, {{0x1002, 0, 0x0815, 0x8000}},
    {{0x3006, 0, 0x0816, 0x4000}}, {{0x4008, 0, 0x0817, 0}},      {{0x7009, 0, 0x62818, 0}},
    {{0x7014, 0, 0x62819, 0}},     {{0x7016, 0, 0x081A, 0}},      {{0x3039, 0, 0x081B, 0}},
    {{0x0040, 0, 0x081C, 0}},      {{0x007F, 0, 0x8813, 0}},
};
inline constexpr float kLongTiming[2] = {1237e-6f, 4999e-6f};
inline constexpr int32_t kLongV2 = 51;

// Triggered exposure program (trigger mode 1, repeat 1), exposure 550 us: b = trunc(5.5) - 1 = 4
// readout lines and trunc(150 + 0.5) = 150 H1US; rows'' = 11, top' = 2, tail' = 20 - 2 - 11 - 2
// = 5. The readout pulse's flags 0xC400 restart the count. Frame time from the shutter: 2 + 400
// + 150 + 30 + 10 + 20 + 1100 + 25 + 10 = 1747 us.
inline constexpr Entry kTriggered[] = {
    {{0x2001, 0, 0x8801, 0}}, {{0x7001, 0, 0x0802, 0xC005}}, {{0x0005, 0, 0x0803, 0}},
    {{0x509B, 0, 0xCC04, 0}}, {{0x3001, 0, 0x0805, 0x8000}}, {{0x4003, 0, 0x0806, 0}},
    {{0x7004, 0, 0x31807, 0}}, {{0x300F, 0, 0x0808, 0}},     {{0x1014, 0, 0x0809, 0}},
    {{0x0015, 0, 0x000A, 0x5001}},
};
inline constexpr float kTriggeredTime = 1747e-6f;

// Waiting program (trigger mode 1, repeat 0), A = 0x800: the loop goes back to W5 (entry 4) with
// the H10US start 0x101 (low nibble 1: 0x1000) and W5's flags A + 0x8000 that W4 holds.
inline constexpr Entry kWaiting[] = {
    {{0x1001, 0, 0x8801, 0}}, {{0x1001, 0, 0x8802, 0x8000}}, {{0x7001, 0, 0x31803, 0x7000}},
    {{0x1003, 0, 0x8804, 0}}, {{0x1001, 0, 0xC805, 0}},      {{0x2001, 0, 0x0806, 0xC005}},
    {{0x7002, 0, 0x0807, 0}}, {{0x100C, 0, 0x0808, 0}},      {{0x100D, 0, 0x8804, 0}},
};

// PIV exposure program (trigger mode 0x21, repeat 1), H1US of 3 us and T7 of 7050 us here (so
// no count lands on a whole number), exposure 537 us, the events at T5 5000 us (T21 and T29 fall
// after the runs that place events). X2 = 7587, F = max(30 + 7 x 5 + 20 + 1100 + 7587, 29000 +
// 18000) = 47000. Elapsed after each entry (us): 3, 6, RD x 49 (floor(4994 / 100)) 4906, H1US
// x 31 (floor(94 / 3)) 4999, H10US 5009, RD x 68 - 49 = 19 6909, H1US x trunc(141 / 3 + 0.5) =
// 47 7050, SHT 7052, RD x trunc(535 / 100 - 2) = 3 7352, H1US x trunc(235 / 3 + 0.5) = 78 7586,
// RP0 7616, SWP1 x 2 7626, HSWP 7646, RD x 11 8746, SWP1 x 5 8771, H1US x trunc(38229 / 3 +
// 0.5) = 12743 47000, RP0, SWP1 x 2, HSWP, RD x 11, SWP1 x 5, H10US: 48195 us.
inline constexpr Entry kPiv[] = {
    {{0x0001, 0, 0x8001, 0}},      {{0x7001, 0, 0x0002, 0x8000}}, {{0x0032, 0, 0x0003, 0}},
    {{0x1051, 0, 0x0804, 0}},      {{0x7052, 0, 0x0005, 0}},      {{0x0065, 0, 0x0006, 0}},
    {{0x2094, 0, 0x8007, 0}},      {{0x7001, 0, 0x0008, 0xC005}}, {{0x0004, 0, 0x0009, 0}},
    {{0x5052, 0, 0x400A, 0}},      {{0x3053, 0, 0x000B, 0x8000}}, {{0x4055, 0, 0x000C, 0}},
    {{0x7056, 0, 0x3100D, 0}},     {{0x3061, 0, 0x000E, 0}},      {{0x0066, 0, 0x000F, 0}},
    {{0x522D, 3, 0x4010, 0}},      {{0x322E, 3, 0x0011, 0x8000}}, {{0x4230, 3, 0x0012, 0}},
    {{0x7231, 3, 0x31013, 0}},     {{0x323C, 3, 0x0014, 0}},      {{0x1241, 3, 0x0015, 0}},
    {{0x0242, 3, 0x0016, 0x5001}},
};
inline constexpr float kPivTime = 48195e-6f;

} // namespace zjcompiler
