// The zj family's words in the camera context (plain shared data): the timing-generator work
// areas its compiler, loader and profile parser share, and the family's own words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/profile.h"

inline constexpr int32_t kZjDirectoryEntries = 32;
inline constexpr int32_t kZjImageWords = 512;
inline constexpr int32_t kZjProgramEntries = 129;
inline constexpr int32_t kZjTimingRecords = 128;
inline constexpr int32_t kZjArPages = 16;
inline constexpr uint32_t kZjArPageBytes = 128;
inline constexpr int32_t kZjProgramSlots = 16; // sizes of the programs last loaded
inline constexpr uint32_t kZjPatternBase = 256; // start address of the image's first word pair

// One program entry as the camera's TG RAM holds it: four little-endian words.
struct ZjProgramEntry {
    uint32_t word[4];
};

// What one program entry took: the program's time after it and its repetitions.
struct ZjTimingRecord {
    double end; // seconds since the elapsed time was last cleared
    char name[kProfileNameBytes];
    int32_t runningCount;
    int32_t repeat;
    double repeatTime; // seconds of one repetition
};
static_assert(sizeof(ZjTimingRecord) == 40);

// The compiler's work area. Three per camera: the base area keeps every parsed pattern (the
// readout patterns last), the live area is what the loader compiles into and what the camera
// holds, the scratch area a copy of the live one for check compiles.
struct tzjTWORK {
    double elapsed;
    int32_t programLength;
    int32_t runningCount; // 24 bits used
    int32_t arPageIndex;
    int32_t tgWritePosition; // next entry of the camera's 256-entry program ring
    int32_t sizeRingIndex;
    int32_t rdSlot;
    int32_t rdChanged; // the readout slot's words must be written to the camera
    int32_t programSizes[kZjProgramSlots];
    int32_t appliedTriggerMode, appliedTriggerPolarity;
    int32_t pad0;
    double clockHz; // TG_Freq of the mode being compiled: pattern periods into seconds
    int32_t patternCount;
    int32_t staticWords; // words of the patterns other than the readout ones, at the image's start
    int32_t rdSlotCount;
    int32_t rdSlotSize; // words: twice the longest readout pattern
    int32_t rdWords;    // words of the readout slot to write (both variants)
    int32_t pad1;
    tTGPAT dir[kZjDirectoryEntries];
    uint32_t image[kZjImageWords]; // the TG pattern memory as the camera holds it
    ZjProgramEntry entries[kZjProgramEntries];
    ZjTimingRecord timing[kZjTimingRecords];
    uint8_t arPages[kZjArPages][kZjArPageBytes];
    float timingValues[4]; // frame times of the last compile
    int32_t shutterEnable;
    int32_t shutterPosition;
    int32_t shutterDone;
    int32_t pad2;
};
// The same layout in 32- and 64-bit processes.
static_assert(offsetof(tzjTWORK, clockHz) == 112 && offsetof(tzjTWORK, dir) == 144);
static_assert(offsetof(tzjTWORK, image) == 144 + 32 * 28 && offsetof(tzjTWORK, entries) == 1040 + 2048);
static_assert(offsetof(tzjTWORK, timing) == 3088 + 129 * 16 && offsetof(tzjTWORK, timing) % 8 == 0);
static_assert(offsetof(tzjTWORK, arPages) == 5152 + 128 * 40);
static_assert(sizeof(tzjTWORK) == 10272 + 2048 + 32);

struct ZjCameraWords {
    tzjTWORK base;
    tzjTWORK live;
    tzjTWORK scratch;
    uint32_t timingWords[5]; // microseconds: T18, T7, T29, T5, T21 of the triggered programs
    uint32_t appendWord;     // 1: the next request queues a new mode state
    uint32_t bytesPerSecond; // what the isochronous stream carries
    uint32_t pad0;
};
static_assert(sizeof(ZjCameraWords) == 3 * sizeof(tzjTWORK) + 32);
