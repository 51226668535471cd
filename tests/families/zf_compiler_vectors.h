// More programs of the zf timing-generator compiler, worked on paper from the program rules
// for the camera of zf_compiler_golden.h (pattern codes: H1US 0x12 10 us, H10US 0x23 100 us,
// RD 0x34 1 ms, HSWP 0x45 500 us, RP0 0x56 2 ms, SWP1 0x67 50 us; RP_offs S = 0.5 ms; one
// field of 10 rows, Vfield 20; NCR 0, so the camera counts the shutter from the value words)
// with the request of that file unless a vector says otherwise. Each entry is listed with the
// pattern it plays, its repetitions, its end count, the flags it was appended with and its
// value word; an entry reached only through a loop has no stored pattern or flags (kLooped).
//
// The camera's view of each (the player of sim/tg): a value 0xC000 | s fires the shutter as
// repetition s - 1 of that entry's count ends (s 1: as the entry begins); the light moves out
// S into each readout pulse.
#pragma once

#include <cstdint>

namespace zfvectors {

inline constexpr uint32_t kLooped = 0xFFFFFFFF;
inline constexpr uint32_t H1US = 0x12, H10US = 0x23, RD = 0x34, HSWP = 0x45, RP0 = 0x56, SWP1 = 0x67;

struct Step {
    uint32_t code, repeat, end, flags, value;
};

// Shutter pattern: NCR 1 and "SHT" (code 0x78, 20 us), exposure 5 ms. With the shutter enabled
// every shutter value is 0xCFFF and pass 0 (positions 4095) places no "SHT"; an H1US [8000,
// 0xCFFF] (the guard) precedes RP0, position 123 (never reached).
// Pass 0: head 0-9 as in the golden program (e = 1), guard 10, RP0 11 (r), H10US 12, 13, HSWP
// 14, 11 RD 15 (q), H10US 16, 9 SWP1 17, H10US 18 (y), H1US 19 (z), RD 20 (u).
// Loop fit, target 0.005, the sum starting at S + the guard's 10 us = 0.00051: H1US 0.00052,
// H10US 0.00062, 9 SWP1 0.00107, H10US 0.00117, RD 0.00217, 0.00317, 0.00417, the fourth RD
// reaches 0.005: c = 0.00417, w = 8 RD + HSWP + 2 H10US + RP0 = 12. t' = 0.00083: Y = 0,
// Z = trunc(83 + 0.5) = 83, F = 84.
// Head fit, U = 0.005 from 0.00051: H1US, H10US, 19 SWP1, H10US, RD, HSWP, 2 H10US = 0.00337,
// all below: p0 = 1; X = trunc(1.63) = 1 < 69 lines: a = 0, b = 1, Z = trunc(63 + 0.5) = 63,
// e = 64. p1 = w = 12.
// Pass 1: position 1 at the head's H10US (count from 0 after its restart: f = 0) puts SHT x 2
// before it; position 12 at the loop's H10US: f = 12 - 3 - 1 = 8 at the 11 RD: 8 RD, SHT x 2,
// 3 RD. Camera: after the loop's SHT 3 RD + H10US + 9 SWP1 + H10US + 84 H1US = 4490 us, the
// guard 10 us, S: 5 ms; after the head's SHT 2 x H10US + HSWP + 2 RD + H10US + 19 SWP1 + H10US
// + 64 H1US = 4490 us, the guard, S: 5 ms.
inline constexpr uint32_t SHT = 0x78;
inline constexpr Step kShutterPattern[] = {
    {H1US, 1, 1, 0, 0},
    {H1US, 1, 1, 0x8000, 0},
    {SHT, 2, 2, 0x8000, 0},
    {H10US, 1, 1, 0x8000, 0xCFFF},
    {H10US, 1, 2, 0, 0},
    {HSWP, 1, 3, 0, 0},
    {RD, 1, 4, 0, 0},
    {RD, 1, 5, 0, 0},
    {H10US, 1, 6, 0, 0},
    {SWP1, 19, 25, 0, 0},
    {H10US, 1, 26, 0, 0},
    {H1US, 64, 90, 0, 0},
    {H1US, 1, 1, 0x8000, 0xCFFF},
    {RP0, 1, 1, 0xC400, 0x8000},
    {H10US, 1, 1, 0x8000, 0xCFFF},
    {H10US, 1, 2, 0, 0x4000},
    {HSWP, 1, 3, 0, 0},
    {RD, 8, 11, 0x31000, 0},
    {SHT, 2, 13, 0x31000, 0},
    {RD, 3, 16, 0x31000, 0},
    {H10US, 1, 17, 0, 0},
    {SWP1, 9, 26, 0, 0},
    {H10US, 1, 27, 0, 0},
    {H1US, 84, 111, 0, 0},
    {RD, 1, 112, kLooped, 0},
};
inline constexpr int32_t kShutterPatternLoop = 12; // entry 23 goes back to the guard

// Trigger block: trigger word B 1 (A 0), stage 1, repeat 1, output A 0x800, a check compile (AR
// value 0x8000). Block lines of 69: RP0 [0x800 + 0xC400] 0x8000; position 69 + 10 = 79 and
// H10US [0x800 + 0x8000] 0xC000 | 79; H10US [0x800] (1 x 4096 + 0x4000) | 1; HSWP [0x800];
// 69 RD [0x800 + 0x31000]; RD [0x800]. The block restarts the count twice (RP0 and the first
// H10US). With B set the loop's lines carry no line flags: the loop's RD x 11 has [0x800].
inline constexpr Step kTriggerBlock[] = {
    {RP0, 1, 1, 0xCC00, 0x8000}, {H10US, 1, 1, 0x8800, 0xC04F}, {H10US, 1, 2, 0x800, 0x5001},
    {HSWP, 1, 3, 0x800, 0},      {RD, 69, 72, 0x31800, 0},      {RD, 1, 73, 0x800, 0},
};

// Two fields: "RP1" (code 0x89, 2 ms) as the mode's RP1, dwFields 2, so L = 10 / 2 = 5, L1 = 6,
// tail 20 - 6 = 14, and the previous mode in its preparation stage (stage word 3), which
// leaves the previous readout unused (usePrev 0). Exposure 5 ms.
// Pass 0: head 0-9 (e = 1); O = 10: RP1 [C400] 0x8000, H10US [8000] C001, H10US, HSWP, 6 RD
// [31000] (z2 = 14), H10US, 14 SWP1, H10US, H1US (F' 1) 18; RP0 19 (r), H10US, H10US 4000,
// HSWP, 6 RD 23 (q), H10US, 14 SWP1, H10US 26 (y), H1US 27 (z) loop to 10; RD 28 (u).
// Loop fit from S: H1US, H10US, 14 SWP1, H10US -> 0.00141; RD 0.00241, 0.00341, 0.00441, the
// fourth reaches 0.005: c = 0.00441, w = 3 RD + HSWP + 2 H10US + RP0 = 7. t' = 0.00059:
// Y = 0, Z = trunc(59 + 0.5) = 59, F = F' = 60. Head as in the shutter vector without the
// guard: 0.00336, p0 = 1, X = 1: b = 1, Z = 64, e = 65. p1 = 7.
// Pass 1 below (M = 6, z2 = 15, r = 20, q = 24, z = 28). Timing: pass 0 field T(19..27) =
// 9610 us, loop T(10..27) = 19220 us; pass 1 after a preparation mode: field T(M..z2) = 1000
// + 100 + 950 + 100 + 650 + 2000 + 100 + 100 + 500 + 6000 = 11500 us, loop T(M..q) = 11500 +
// 100 + 700 + 100 + 600 + 2000 + 100 + 100 + 500 + 6000 = 21700 us.
// Camera: each field block's shutter (C007) fires after 3 of its RD: 3000 + 100 + 700 + 100 +
// 600 = 4500 us to the next readout pulse, and S: 5 ms; the head's after 20 us: 4500 + S.
inline constexpr uint32_t RP1 = 0x89;
inline constexpr Step kTwoFields[] = {
    {H1US, 1, 1, 0, 0},
    {H1US, 1, 1, 0x8000, 0},
    {H10US, 1, 1, 0x8000, 0xC001},
    {H10US, 1, 2, 0, 0},
    {HSWP, 1, 3, 0, 0},
    {RD, 1, 4, 0, 0},
    {RD, 1, 5, 0, 0},
    {H10US, 1, 6, 0, 0},
    {SWP1, 19, 25, 0, 0},
    {H10US, 1, 26, 0, 0},
    {H1US, 65, 91, 0, 0},
    {RP1, 1, 1, 0xC400, 0x8000},
    {H10US, 1, 1, 0x8000, 0xC007},
    {H10US, 1, 2, 0, 0},
    {HSWP, 1, 3, 0, 0},
    {RD, 6, 9, 0x31000, 0},
    {H10US, 1, 10, 0, 0},
    {SWP1, 14, 24, 0, 0},
    {H10US, 1, 25, 0, 0},
    {H1US, 60, 85, 0, 0},
    {RP0, 1, 1, 0xC400, 0x8000},
    {H10US, 1, 1, 0x8000, 0xC007},
    {H10US, 1, 2, 0, 0x4000},
    {HSWP, 1, 3, 0, 0},
    {RD, 6, 9, 0x31000, 0},
    {H10US, 1, 10, 0, 0},
    {SWP1, 14, 24, 0, 0},
    {H10US, 1, 25, 0, 0},
    {H1US, 60, 85, 0, 0},
    {RD, 1, 86, kLooped, 0},
};
inline constexpr int32_t kTwoFieldsLoop = 11;
inline constexpr float kTwoFieldsTiming[4] = {0.00961f, 0.0115f, 0.01922f, 0.0217f};

// AFE change: the AFE-change flag set (with the reset request: the condition holds), exposure
// 5 ms. The field part is built twice: R = 0 (lines without line flags, F leading on to R = 1)
// and R = 1 (the loop); both frame values count the repeat word + 1: 0x4001. The fit walks
// the R = 1 block as the golden program's: c = 0.00416 after 3 RD, w = 12, t' = 0.00084,
// Z = trunc(84 + 0.5) = 84, F = 85. Head: X = 1 but with the AFE change b and e stay 0 and 1.
// The AR page trailer's last word is -1 (one field).
// Camera: the R = 0 block's shutter (C00C) fires after 8 RD: 3 RD + H10US + 9 SWP1 + H10US +
// 85 H1US = 4500 us to R = 1's readout pulse, and S: 5 ms; R = 1 loops onto itself alike.
inline constexpr Step kAfeChange[] = {
    {H1US, 1, 1, 0, 0},       {H1US, 1, 1, 0x8000, 0},     {H10US, 1, 1, 0x8000, 0xC001},
    {H10US, 1, 2, 0, 0},      {HSWP, 1, 3, 0, 0},          {RD, 1, 4, 0, 0},
    {H10US, 1, 5, 0, 0},      {SWP1, 19, 24, 0, 0},        {H10US, 1, 25, 0, 0},
    {H1US, 1, 26, 0, 0},      {RP0, 1, 1, 0xC400, 0x8000}, {H10US, 1, 1, 0x8000, 0xC00C},
    {H10US, 1, 2, 0, 0x4001}, {HSWP, 1, 3, 0, 0},          {RD, 11, 14, 0, 0},
    {H10US, 1, 15, 0, 0},     {SWP1, 9, 24, 0, 0},         {H10US, 1, 25, 0, 0},
    {H1US, 85, 110, 0, 0},    {RP0, 1, 1, 0xC400, 0x8000}, {H10US, 1, 1, 0x8000, 0xC00C},
    {H10US, 1, 2, 0, 0x4001}, {HSWP, 1, 3, 0, 0},          {RD, 11, 14, 0x31000, 0},
    {H10US, 1, 15, 0, 0},     {SWP1, 9, 24, 0, 0},         {H10US, 1, 25, 0, 0},
    {H1US, 85, 110, 0, 0},    {RD, 1, 111, kLooped, 0},
};
inline constexpr int32_t kAfeChangeLoop = 19;

// Continuing mode: no reset request, so the previous mode's readout is finished (usePrev 1).
// Output B (K) 0x800, A 0. "SWP2" (0x9A, 100 us) and "SWP4" (0xAB, 200 us) exist. The previous
// mode has VblackT 2 and window y 7: prevSkip 7 splits into 1 SWP4, 1 SWP2, 1 SWP1; prevLines
// 10 + 1 = 11; lead 20 - 11 - 7 = 2 = 1 SWP2. The current tail of 9 lines: 2 SWP4, 1 SWP1.
// Flags: head K + 0x8000 = 0x8800, prevA K + 0x21000 = 0x21800, prevB K + 0x31000 = 0x31800.
// Exposure 20 ms. Pass 0 head: H1US, H1US (h2), H10US, H10US, HSWP, 2 RD [prevA], SWP4, SWP2,
// SWP1, 11 RD [prevB], H10US, SWP2, H10US, H1US (h15 = 13); RP0 14 ... H1US 23 (z), RD 24.
// Loop fit: the loop sums 13860 us + S = 0.01436 < 0.02: w = 0, one field: w = 1, c = 0.01436
// - 0.0015 = 0.01286, t' = 0.00714: Y = 7 = N2, Z = trunc(14 + 0.5) = 14, F = 15.
// Head fit from S: 10 + 100 + 100 + 100 + 11000 + 50 + 100 + 200 + 2000 + 500 + 100 + 100 us
// -> 0.01486, all below: p0 = 1; X = trunc(5.14) = 5 < 69: b = 5, Z = 14, e = 15.
// Camera: the head's shutter as entry 2 begins: 19500 us to the readout pulse, and S: 20 ms;
// the loop's as entry 16 begins: 100 + 100 + 500 + 11000 + 7000 + 100 + 400 + 50 + 100 + 150
// = 19500 us, and S: 20 ms.
inline constexpr uint32_t SWP2 = 0x9A, SWP4 = 0xAB;
inline constexpr Step kContinuing[] = {
    {H1US, 1, 1, 0, 0},
    {H1US, 1, 1, 0x8800, 0},
    {H10US, 1, 1, 0x8800, 0xC001},
    {H10US, 1, 2, 0, 0},
    {HSWP, 1, 3, 0, 0},
    {RD, 2, 5, 0x21800, 0},
    {SWP4, 1, 6, 0, 0},
    {SWP2, 1, 7, 0, 0},
    {SWP1, 1, 8, 0, 0},
    {RD, 11, 19, 0x31800, 0},
    {RD, 5, 24, 0, 0},
    {H10US, 1, 25, 0, 0},
    {SWP2, 1, 26, 0, 0},
    {H10US, 1, 27, 0, 0},
    {H1US, 15, 42, 0, 0},
    {RP0, 1, 1, 0xC400, 0x8000},
    {H10US, 1, 1, 0x8000, 0xC001},
    {H10US, 1, 2, 0, 0x4000},
    {HSWP, 1, 3, 0, 0},
    {RD, 11, 14, 0x31000, 0},
    {RD, 7, 21, 0, 0},
    {H10US, 1, 22, 0, 0},
    {SWP4, 2, 24, 0, 0},
    {SWP1, 1, 25, 0, 0},
    {H10US, 1, 26, 0, 0},
    {H1US, 15, 41, 0, 0},
    {RD, 1, 42, kLooped, 0},
};
inline constexpr int32_t kContinuingLoop = 15;

// Flash mode, exposure 5 ms: the loop's target is S + 1 us, so every repetition reaches it
// (w = 27, c = S) but no more than H10US + S + H1US: no lines or holds are added (F = 1). The
// head fit is the exposure's (0.00336, X = 1: b = 1, e = 65), and the flash moves the head's
// shutter to 3 and takes the loop's away (w := 0): values 0xC003 and 0xC000.
// Camera: the head's shutter after its two H10US: 4300 us to the readout pulse, and S; the
// loop runs its 14.36 ms frames without one: the flash decides what the sensor sees.
inline constexpr Step kFlash[] = {
    {H1US, 1, 1, 0, 0},
    {H1US, 1, 1, 0x8000, 0},
    {H10US, 1, 1, 0x8000, 0xC003},
    {H10US, 1, 2, 0, 0},
    {HSWP, 1, 3, 0, 0},
    {RD, 1, 4, 0, 0},
    {RD, 1, 5, 0, 0},
    {H10US, 1, 6, 0, 0},
    {SWP1, 19, 25, 0, 0},
    {H10US, 1, 26, 0, 0},
    {H1US, 65, 91, 0, 0},
    {RP0, 1, 1, 0xC400, 0x8000},
    {H10US, 1, 1, 0x8000, 0xC000},
    {H10US, 1, 2, 0, 0x4000},
    {HSWP, 1, 3, 0, 0},
    {RD, 11, 14, 0x31000, 0},
    {H10US, 1, 15, 0, 0},
    {SWP1, 9, 24, 0, 0},
    {H10US, 1, 25, 0, 0},
    {H1US, 1, 26, 0, 0},
    {RD, 1, 27, kLooped, 0},
};
inline constexpr int32_t kFlashLoop = 11;

} // namespace zfvectors
