// What a camera profile text fills: the camera keys, the mode table, the
// timing-generator patterns, the AFE tables and the temperature words. The
// camera context embeds one tPROFILE; everything here is plain shared data.
#pragma once

#include "device/mode_record.h"

#include <cstddef>
#include <cstdint>

constexpr int kProfileTableEntries = 32; // patterns, HS sets, AFE patterns, AFE fields
constexpr int kPatternPoolWords = 640;
constexpr int kProfileNameBytes = 16;

// Camera keys ("-" rows).
struct tCCDPARAMS {
    char Sensor[kProfileNameBytes];
    char Mosaic[kProfileNameBytes];
    int32_t Fields, Vfield, Hfield, Hactive, Vactive, VactvStart, MinGap, NCR;
    int32_t AFE, GainCnt, dwIsoChunkSel, Frequency, RefFrequency;
    int32_t pad0;
    double MinVsub, MaxVsub, MinGain, MaxGain, tHousingMax, kVsub;
    double CCM[3][3]; // RR RG RB / GR GG GB / BR BG BB
    double WB[3];     // WBR WBG WBB
};
static_assert(sizeof(tCCDPARAMS) == 232);
static_assert(offsetof(tCCDPARAMS, MinVsub) == 88);

// Timing-generator pattern directory and its word pool. A pattern's words
// start at pool position 2 * (start - 256).
struct tTGPAT {
    char name[kProfileNameBytes];
    uint32_t start;
    uint32_t count;
    int32_t period;
};
struct tTGPATTERNS {
    uint32_t count; // directory entries in use
    uint32_t pos;   // pool write position, in words
    tTGPAT dir[kProfileTableEntries];
    uint32_t pool[kPatternPoolWords];
};
static_assert(sizeof(tTGPAT) == 28);
static_assert(sizeof(tTGPATTERNS) == 3464 && offsetof(tTGPATTERNS, pool) == 904);

// AFE tables. A LOC triple is rising edge, falling edge, polarity.
struct tHSSET {
    int32_t H1LOC[3], H2LOC[3], HLLOC[3], RGLOC[3], SHLOC[3];
    int32_t HDS[6]; // drive strengths
    int32_t HS[2];  // HS[0] is the line-frequency bit merged into HW_Aux
};
struct tHSSETX {
    int32_t H1LOC[4][3], H2LOC[4][3], HLLOC[4][3], RGLOC[4][3], SHLOC[4][3];
    int32_t HDS[4][6];
    double HS_TG_Freq;
};
struct tAFEPAT {
    int32_t HTO[6], HTE[6], CT[3], PT[2];
};
struct tAFEFLD {
    int32_t SCP[9], SEL[9], PBM[6];
    int32_t HSyn0[2]; // HSyn0[0] enters the SynPos derivation
};
struct tAFEPARAMS {
    uint32_t HCLKMODE, HBLKMASK, HL_HBLKE;
    int32_t PX0pos, LVDel;
    int32_t DOutPhase[3];
    // Table selectors: -1 after a reset, else the entry the table rows fill.
    int32_t HScnt, APatCnt, AFldCnt;
    int32_t pad0;
    tHSSET HS[kProfileTableEntries];
    tHSSETX HSX[kProfileTableEntries];
    tAFEPAT Pat[kProfileTableEntries];
    tAFEFLD Fld[kProfileTableEntries];
};
static_assert(sizeof(tHSSET) == 92 && sizeof(tHSSETX) == 344);
static_assert(sizeof(tAFEPAT) == 68 && sizeof(tAFEFLD) == 104);
static_assert(offsetof(tAFEPARAMS, HSX) == 2992 && sizeof(tAFEPARAMS) == 19504);

// Temperature calibration (cooling families).
struct tTEMPPARAMS {
    double TADJ_H, TADJ_C, TADJ_N, TADJ_K, TADJ_T, TADJ_G;
    double PTD000, PTD255;
    double PTBL_V[6], PTBL_T[6];
};
static_assert(sizeof(tTEMPPARAMS) == 160);

struct tPROFILE {
    tCCDPARAMS params;
    int32_t ModeCnt; // mode cursor while parsing; the number of modes after it
    int32_t pad0;
    tMODE Mode[kModeRecords];
    tTGPATTERNS tg;
    tAFEPARAMS afe;
    tTEMPPARAMS temp;
};
static_assert(offsetof(tPROFILE, Mode) == 240 && offsetof(tPROFILE, tg) == 40176);
static_assert(offsetof(tPROFILE, afe) == 43640 && sizeof(tPROFILE) == 63304);
