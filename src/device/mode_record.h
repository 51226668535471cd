// The mode record: one readout mode of a camera as its profile describes it.
// Mode records live in the shared camera context, so the layout is fixed and
// identical in 32- and 64-bit processes: every double sits at a multiple of 8
// with explicit padding, and the sizes below count no hidden padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "w5api/za.h"

constexpr int kModeRecords = 64;

// dwRDO flags
constexpr uint32_t kRdo8Bit = 0x8;    // 8-bit samples
constexpr uint32_t kRdoRaw = 0x10;    // raw variant of a mode
constexpr uint32_t kRdoHasAlt = 0x20; // alternate record at index + number of modes

// HW_Aux flags
constexpr uint32_t kAuxHighLineFreq = 0x1;
constexpr uint32_t kAuxColorBin = 0x2;
constexpr uint32_t kAuxSkipNotBin = 0x4;

// Dark-reference geometry of the frame processing.
struct tDSP {
    int32_t LDO, LDN, LBO, LBN, RBO, RBN, RDO, RDN, BL0, BL1, BC0, BC1;
    double QTH;       // hot-pixel threshold
    double black_src; // weight of the left against the right black level
    double black_mux; // weight of the vertical black level
};
static_assert(sizeof(tDSP) == 72);
static_assert(offsetof(tDSP, QTH) == 48);

struct tMODE {
    // ZAMODE
    int32_t dwCx, dwCy, dwFields, dwBinX, dwBinY, zaMosaic, dwRDO;
    // ZAMODEX continues
    int32_t minCy, swBinX, swBinY;
    char description[64];
    int32_t Hshift, SynPos, HblackL, HgapL, HgarbL, Horigin, HgapR, HgarbR, HblackR, Htotal, Vtotal;
    int32_t Vskip, VblackT, VgarbT, VgapT, Vorigin;
    // end of ZAMODEX
    int32_t VgapB, VgarbB, VblackB, VdummyB;
    double TG_Freq;
    double RP_offs;
    char RP2[16], RP1[16], RP0[16], RPF[16], RD[16], HSWP[16], SWP[16];
    int32_t HW_BinY, HW_BinX, RD_BinY;
    int32_t pad0;
    double Clamp[4];
    double Gain[4];
    double Vsub[4];
    int32_t MULT[4];
    double DefGainOffs;
    int32_t DOTune;
    int32_t pad1;
    double savedGain; // Gain[0] as the model profile gave it
    double savedVsub; // Vsub[0] as the model profile gave it
    int32_t Dac[4];
    tDSP dsp;
    int32_t Hsync0, HSSEL, FSEL;
    uint32_t CH_REV, HW_Aux;
    int32_t dwSkpX, dwSkpY, Hactive, Vactive, Frequency, VactvStart, HactvStart, defBL, BusyDelay;
    int32_t skipX; // max(dwBinX, dwSkpX), derived
    int32_t skipY; // max(dwBinY, dwSkpY), derived
};
static_assert(sizeof(tMODE) == 624);
static_assert(offsetof(tMODE, description) == 40);
static_assert(offsetof(tMODE, Hshift) == 104);
static_assert(offsetof(tMODE, VgapB) == 168);
static_assert(offsetof(tMODE, TG_Freq) == 184);
static_assert(offsetof(tMODE, RP2) == 200);
static_assert(offsetof(tMODE, HW_BinY) == 312);
static_assert(offsetof(tMODE, Clamp) == 328);
static_assert(offsetof(tMODE, MULT) == 424);
static_assert(offsetof(tMODE, DefGainOffs) == 440);
static_assert(offsetof(tMODE, savedGain) == 456);
static_assert(offsetof(tMODE, Dac) == 472);
static_assert(offsetof(tMODE, dsp) == 488);
static_assert(offsetof(tMODE, Hsync0) == 560);
static_assert(offsetof(tMODE, skipX) == 616);

// The caller-visible views (w5api/za.h): the first 7 and the first 27 fields of a mode record.
static_assert(sizeof(ZAMODE) == 28 && offsetof(ZAMODE, dwRDO) == offsetof(tMODE, dwRDO));
static_assert(sizeof(ZAMODEX) == 168 && offsetof(ZAMODEX, description) == offsetof(tMODE, description));
static_assert(offsetof(ZAMODEX, Hshift) == offsetof(tMODE, Hshift));
static_assert(offsetof(ZAMODEX, Vorigin) == offsetof(tMODE, Vorigin));
