// A za camera, one mode request and the timing-generator program it must give, worked by hand
// from the camera's program format (entry words, cumulative repeat values, the next entry's
// pattern start and flags stored one entry early, jump targets, bank 1 offsets).
//
// Camera: line length 1024 (Htotal), Vtotal 100, Fields 2, Vrecord 96, Vorigin 2, packets of
// 4640 bytes with 32-byte headers (3072 pixels each). Trigger mode 0 (free running).
// Request: mode 0 (1 field, binning 2, read-out scheme 0), exposure 100 us, window x 10, y 5,
// width 480, height 20.
//   M = 20 + (2 + 1 + 100 - 96 - 1) = 26 -> at least 32; K = min(4 x 2 / 2, 100 - 2 x 32 / 2) = 4
//   RD pattern "RD1"; L = ceil(3072 x (1024 x 32 / 3072 + 1) / 1024) = 33
//   sweeps q8 0, q4 1, q2 0; tail Z = (100 - 33 - 4 - 4) / 8 = 7
// First pass: frame 1 runs from its read pulse (entry 12) to entry 21: 46596 clocks.
// Exposure fit (one field: short): from 18 us back from entry 21: H1US (24 clocks), H7US
// (172), 12 x SWP1 (100) fit within 100 us, SWP8 (800) does not: t = 18 us + 1396 clocks,
// N = 63 - 14 = 49 = S; r = 100 us - t = 25.197 us: k = 0 lines, g = trunc(25.197 / 0.9766
// + 0.5) = 26 holds: H = 27 in both frames. Second pass: 47220 clocks.
#pragma once

#include <array>
#include <cstdint>

#include "device/camera_context.h"
#include "zf_patterns.h"

namespace zagolden {

struct Pattern {
    const char* name;
    uint32_t start;
    int32_t period; // clocks of 24.576 MHz
};
inline constexpr Pattern kPatterns[] = {{"H1US", 0x21, 24},   {"SWP1", 0x32, 100}, {"RP2P", 0x43, 3000},
                                        {"HSWP", 0x54, 50},   {"RD1", 0x65, 1000}, {"SWP2", 0x76, 200},
                                        {"SWP4", 0x87, 400},  {"SWP8", 0x98, 800}, {"H7US", 0xA9, 172}};

inline void SetUpCamera(_CAMERA& cam) {
    tTGPATTERNS& tg = cam.profile.tg;
    tg.count = 0;
    for (const Pattern& p : kPatterns) AddPattern(tg, p.name, p.start, p.period);
    ZaProfileKeys& k = cam.za.keys;
    k.Htotal = 1024;
    k.Vtotal = 100;
    k.Fields = 2;
    k.Hrecord = 1000;
    k.Vrecord = 96;
    k.Vorigin = 2;
    cam.packetsPerTransfer = 100;
    // As the hardware initialisation leaves it.
    cam.za.fullReload = cam.za.loadedBank = cam.za.dataRecord = 1;
}

inline constexpr uint32_t kExposureUs = 100, kMode = 0, kX = 10, kY = 5, kWidth = 480, kHeight = 20;

inline constexpr uint32_t kEntries = 22;
inline constexpr std::array<ZaTgEntry, kEntries> kProgram = {{
    {0x2001, 0x3000, 0x0001, 0},      // 0 H1US
    {0x3002, 0x4000, 0xC402, 0},      // 1 SWP1, next: RP2P with 0xC400
    {0x4001, 0x5000, 0x8003, 0},      // 2 RP2P (restarts the count), next: HSWP with 0x8000
    {0x5002, 0x6000, 0x0004, 0x8031}, // 3 HSWP x 2, shutter d = S = 49
    {0x7005, 0x8000, 0x0005, 0},      // 4 RD1 x 3, next: SWP4
    {0x4006, 0x5000, 0x0006, 0},      // 5 SWP4
    {0x5008, 0x6000, 0x0007, 0},      // 6 HSWP x 2
    {0x8029, 0x9000, 0x0008, 0},      // 7 RD1 x 33 (value 41)
    {0x2030, 0x3000, 0x0009, 0},      // 8 SWP8 x 7
    {0x903C, 0xA000, 0x000A, 0},      // 9 SWP1 x 12
    {0x103D, 0x2000, 0xC00B, 0},      // 10 H7US, next: H1US with 0xC000
    {0x301B, 0x4000, 0xE40C, 0},      // 11 H1US x 27, next: RP2P with 0xE400
    {0x4001, 0x5000, 0x800D, 0},      // 12 RP2P, frame 1
    {0x5002, 0x6000, 0x000E, 0x8031}, // 13
    {0x7005, 0x8000, 0x000F, 0},      // 14
    {0x4006, 0x5000, 0x0010, 0},      // 15
    {0x5008, 0x6000, 0x1011, 0},      // 16 next: RD1 with 0x1000
    {0x8029, 0x9000, 0x0012, 0},      // 17
    {0x2030, 0x3000, 0x0013, 0},      // 18
    {0x903C, 0xA000, 0x0014, 0},      // 19
    {0x103D, 0x2000, 0xC015, 0},      // 20
    {0x301B, 0x4000, 0xE40C, 0},      // 21 H1US x 27, jumps to 12 with entry 11's start and flags
}};

inline constexpr int32_t kFirstPassClocks = 46596, kSecondPassClocks = 47220;

// The record the request fills (record 0: the bank not loaded last).
inline ZaModeRecord Record() {
    ZaModeRecord r{};
    r.exposure = 0.0001;
    r.mode = 0;
    r.x = 10, r.width = 480, r.y = 5, r.height = 20;
    r.binX = r.binY = 2;
    r.fields = 1;
    r.bitsPerPixel = 12;
    r.mosaic = 1;
    r.readout = 0;
    r.lineLength = 1024;
    r.skipLines = 4;
    r.lines = 32;
    r.binX2 = 1;
    r.swBinY = 2;
    r.bitsPerSample = 12;
    return r;
}

// Bank 1: word 2 links 64 entries further, and word 3 gains 0x4000 where it has bit 15.
inline ZaTgEntry InBank1(ZaTgEntry e) {
    e.word[2] |= 0x40;
    if (e.word[3] & 0x8000) e.word[3] |= 0x4000;
    return e;
}

} // namespace zagolden
