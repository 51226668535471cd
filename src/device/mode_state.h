// The mode state: everything one mode change put in force. The camera stamps every packet
// with the mode-ring entry of the state it was taken with, and each field header carries a
// copy, so the state lives in the shared camera context (the mode ring) and in the field
// headers. Plain data with a fixed layout, the same in 32- and 64-bit processes; families
// add their timing words at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/mode_record.h"

struct tXMODE {
    uint32_t familyWords[3]; // the zf families' trigger and readout settings
    uint32_t pad0;
    tMODE mode; // the mode record in force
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
};

inline constexpr int32_t kEmptyModeEntry = -1;

static_assert(offsetof(tXMODE, mode) == 16);
static_assert(offsetof(tXMODE, modeIndex) == 16 + sizeof(tMODE));
static_assert(offsetof(tXMODE, exposure) % 8 == 0 && offsetof(tXMODE, exposure) == 656);
static_assert(offsetof(tXMODE, gainDb) == 672);
static_assert(offsetof(tXMODE, gainMultiplier) == 696);
static_assert(offsetof(tXMODE, totalLines) == 748);
static_assert(offsetof(tXMODE, fieldInfoWord) == 764);
static_assert(sizeof(tXMODE) == 768 && sizeof(tXMODE) % 8 == 0);
