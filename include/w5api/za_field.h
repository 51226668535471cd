// Records a field hands to the caller: the field header of zaAcquireField and the mode state
// and mode record it carries. Every layout here is fixed and the same in 32- and 64-bit
// processes: each double sits at a multiple of 8 with explicit padding, each pointer has an
// 8-byte slot, and the checks below count no hidden padding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZA_LAYOUT_CHECK(condition) static_assert(condition, #condition)
#else
#define ZA_LAYOUT_CHECK(condition) _Static_assert(condition, #condition)
#endif

// A pointer in an 8-byte slot.
#define ZA_POINTER_SLOT(type, name)                                                                          \
    union {                                                                                                  \
        type* name;                                                                                          \
        uint64_t name##Slot;                                                                                 \
    }

// Dark-reference geometry of the frame processing.
struct tDSP {
    int32_t LDO, LDN, LBO, LBN, RBO, RBN, RDO, RDN, BL0, BL1, BC0, BC1;
    double QTH;       // hot-pixel threshold
    double black_src; // weight of the left against the right black level
    double black_mux; // weight of the vertical black level
};
ZA_LAYOUT_CHECK(sizeof(struct tDSP) == 72);
ZA_LAYOUT_CHECK(offsetof(struct tDSP, QTH) == 48);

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
    struct tDSP dsp;
    int32_t Hsync0, HSSEL, FSEL;
    uint32_t CH_REV, HW_Aux;
    int32_t dwSkpX, dwSkpY, Hactive, Vactive, Frequency, VactvStart, HactvStart, defBL, BusyDelay;
    int32_t skipX; // max(dwBinX, dwSkpX), derived
    int32_t skipY; // max(dwBinY, dwSkpY), derived
};
ZA_LAYOUT_CHECK(sizeof(struct tMODE) == 624);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, description) == 40);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, Hshift) == 104);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, VgapB) == 168);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, TG_Freq) == 184);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, RP2) == 200);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, HW_BinY) == 312);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, Clamp) == 328);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, MULT) == 424);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, DefGainOffs) == 440);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, savedGain) == 456);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, Dac) == 472);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, dsp) == 488);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, Hsync0) == 560);
ZA_LAYOUT_CHECK(offsetof(struct tMODE, skipX) == 616);

// The zf families' timing words of a mode state: the request's trigger and output settings
// and what the timing-generator compiler derived from them.
struct tZFTIMING {
    uint32_t triggerMode, triggerPolarity, flashMode;
    uint16_t triggerA, triggerB; // read by the compiler; B non-zero: triggered readout
    uint16_t outputA, outputB;   // 0 or 0x800: the camera's output bits
    uint32_t resetRequest;       // 1: this mode restarts the timing generator
    uint32_t afeChange;          // 1: the AFE may be reprogrammed between modes
    uint32_t maxBits;            // the deepest samples the bus carries in this mode
    int32_t vPosition[6];        // the field's vertical AFE positions
    uint32_t loadCounter;        // zj: loads of this mode into the timing generator
    uint32_t pad0;
};
ZA_LAYOUT_CHECK(sizeof(struct tZFTIMING) == 64);

// The mode state: everything one mode change put in force, as the field was taken with it.
struct tXMODE {
    uint32_t familyWords[3]; // the zf families' trigger and readout settings
    uint32_t pad0;
    struct tMODE mode; // the mode record in force
    uint32_t modeIndex;
    int32_t sequence; // number of this mode change; kEmptyModeEntry in an unused ring entry
    uint8_t ringIndex;
    uint8_t pad1[7];
    double exposure; // seconds
    uint32_t exposureUs;
    uint32_t transfersPerField; // zf families: lines the camera sends per field
    double gainDb;
    double vsub; // limited to MinVsub..MaxVsub
    double clamp;
    uint32_t gainMultiplier;
    uint32_t trigger;
    uint32_t readoutWord;
    // Window; x = y = 0 and the mode's dwCx x dwCy when none is set.
    uint32_t windowX, windowWidth, windowY, windowHeight;
    uint32_t sensorDataBits;
    // Readout computed by the family's mode change.
    uint32_t firstColumn, columns, firstLine, lines, bitsPerSample, totalLines;
    uint32_t modeChanged; // the mode index differs from the previous request
    uint32_t sensorWidth, sensorHeight;
    uint32_t fieldInfoWord; // reported in the field information
    struct tZFTIMING zf;
};
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, mode) == 16);
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, modeIndex) == 16 + sizeof(struct tMODE));
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, exposure) % 8 == 0 && offsetof(struct tXMODE, exposure) == 656);
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, gainDb) == 672);
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, gainMultiplier) == 696);
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, totalLines) == 748);
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, fieldInfoWord) == 764);
ZA_LAYOUT_CHECK(offsetof(struct tXMODE, zf) == 768);
ZA_LAYOUT_CHECK(sizeof(struct tXMODE) == 832 && sizeof(struct tXMODE) % 8 == 0);

// Bytes of the field header; the pixels follow at the first 64-byte boundary behind it.
#define ZA_FIELD_HEADER_BYTES 1256

// Field header. The field's 16-bit samples are at data (fillCount bytes received); they
// belong to the ring slot the field came from.
struct FLD {
    ZA_POINTER_SLOT(uint16_t, data);   // pixel data of the field
    ZA_POINTER_SLOT(uint16_t, second); // unpacked samples of packed fields
    int32_t fieldNumber;
    uint32_t flags; // packet flags; low four bits: data depth
    uint32_t fillCount;
    uint32_t familyWords[5]; // the family's own bookkeeping
    int32_t allocSize;
    int32_t secondAllocSize;
    struct tXMODE xmode; // the mode state the field was taken with
    double timeStamp;    // seconds
    uint32_t lostPackets;
    uint32_t bytesPerPixel;   // of the intermediate, written by the frame stage
    uint32_t inputLevels;     // the digital input levels the camera sent with the field
    uint32_t familyTail[87]; // further family words
};
ZA_LAYOUT_CHECK(offsetof(struct FLD, second) == 8);
ZA_LAYOUT_CHECK(offsetof(struct FLD, fieldNumber) == 16);
ZA_LAYOUT_CHECK(offsetof(struct FLD, fillCount) == 24);
ZA_LAYOUT_CHECK(offsetof(struct FLD, allocSize) == 48);
ZA_LAYOUT_CHECK(offsetof(struct FLD, xmode) == 56);
ZA_LAYOUT_CHECK(offsetof(struct FLD, timeStamp) == 888);
ZA_LAYOUT_CHECK(offsetof(struct FLD, lostPackets) == 896);
ZA_LAYOUT_CHECK(offsetof(struct FLD, inputLevels) == 904);
ZA_LAYOUT_CHECK(sizeof(struct FLD) == ZA_FIELD_HEADER_BYTES);
