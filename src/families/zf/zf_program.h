// The zf timing-generator program and AR page primitives: the compiler's work area, the
// pattern lookup, appending program entries (with the electronic shutter pulse inserted
// where its position falls) and the AFE entries of an AR page. Plain data throughout: two
// work areas live in the camera context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/profile.h"

inline constexpr int32_t kZfProgramEntries = 129;
inline constexpr int32_t kZfEntryTimes = 127;
inline constexpr int32_t kZfArPages = 16;
inline constexpr uint32_t kZfArPageBytes = 128;
inline constexpr uint32_t kZfRestartCount = 0x8000; // flag bit 15: the end count starts anew

// One program entry as the TG RAM holds it: four little-endian words.
struct ZfProgramEntry {
    uint32_t word[4];
};

struct ZfEntryTime {
    int32_t count;
    int32_t pad;
    double seconds; // per repetition
};

struct tTWORK {
    int32_t programLength;
    int32_t runningCount;
    int32_t arPageIndex;
    int32_t tgWritePosition;
    int32_t sizeRingIndex;
    int32_t programSizes[16];
    int32_t appliedTriggerMode;
    int32_t appliedTriggerPolarity;
    int32_t pad0;
    double clockHz; // TG_Freq of the mode whose patterns the program repeats
    float timing[4];
    uint8_t arPages[kZfArPages][kZfArPageBytes];
    ZfProgramEntry program[kZfProgramEntries];
    ZfEntryTime times[kZfEntryTimes];
    int32_t shutterEnable;
    int32_t shutterPosition;
    int32_t shutterDone;
    int32_t pad1;
};
// The same layout in 32- and 64-bit processes.
static_assert(offsetof(tTWORK, clockHz) == 96 && offsetof(tTWORK, arPages) == 120);
static_assert(offsetof(tTWORK, program) == 120 + 2048 && offsetof(tTWORK, times) == 2168 + 129 * 16);
static_assert(sizeof(tTWORK) == 4232 + 127 * 16 + 16);

// Index of the pattern called `name` (exact), or -1.
int32_t getTS(const tTGPATTERNS& patterns, const char* name);
// Appends `count` repetitions of a pattern: its index, or the program length unchanged
// when the count is 0, the pattern is unknown or the program is full. index < 0: the next
// entry follows; else the entry loops back to `index`.
int32_t PT1(tTWORK& t, const tTGPATTERNS& patterns, uint32_t count, const char* name, uint32_t flags,
            int32_t index, int32_t value);
// PT1, with the shutter pattern "SHT" inserted where the shutter position falls inside the
// repetitions; the index of the last entry appended.
int32_t PT(tTWORK& t, const tTGPATTERNS& patterns, uint32_t count, const char* name, uint32_t flags,
           int32_t index, int32_t value);

// An AFE entry of an AR page: tag bits 0-2, register bits 3-14, data bits 15-39.
uint64_t ZfAfeEntry(uint32_t tag, uint32_t reg, uint32_t data);
// An entry that carries a 32-bit word in bits 3-34.
uint64_t ZfAfeWordEntry(uint32_t tag, uint32_t word);
// Entry i (0-23) of an AR page, five bytes little-endian.
void ZfPutAfeEntry(uint8_t* page, uint32_t i, uint64_t entry);
// LOC packing of an edge triple: (X0 & 0x3F) | (X1 & 0x3F) << 8 | (X2 & 1) << 16.
uint32_t ZfLocPacking(const int32_t x[3]);
