// The zf family's words in the camera context (plain shared data).
#pragma once

#include <cstddef>
#include <cstdint>

// The timing-generator compiler's work area: the program being built, its entry times, the
// AR page ring and the load state. Two per camera: the set-mode check and the load.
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

// Peltier cooling: the cooler's model and what it last wrote. Written by the cooler on the
// camera status thread and by zf_SetCooling; readers take single words.
struct ZfCooling {
    int32_t on;
    float target; // degrees Celsius
    int16_t targetHundredths;
    int16_t pad0;
    uint32_t lastLevel;  // Peltier level last written
    uint32_t lastStepMs; // timeGetTime of the last step
    uint32_t pad1;
    double minimumTarget;
    double housing; // degrees Celsius
    double chip;
    double difference; // housing - chip
};

// The family words of the last SETMODE request, as GetModeEx reports them.
struct ZfModeRequest {
    uint32_t cycle;  // 1: a loaded mode stays queued
    uint32_t stage;  // 0 plain, 1 main and 3 preparation mode of a triggered pair
    uint32_t repeat; // low 12 bits go into the timing-generator program
    uint16_t flush;  // 1: drop pending modes and restart the timing generator
    uint16_t triggerA, triggerB;
    uint16_t pad0;
};

struct ZfCameraWords {
    uint32_t gainOffset;   // dB added to the gain for the second fine code; extension 1002
    uint32_t dataBits;     // sensor output bits 0, 8, 10, 12 or 14; extension 1005
    uint32_t resetRequest; // 1: the next compiled mode restarts the timing generator
    uint8_t status[12];    // the status block as last read; every reader refreshes it first
    ZfCooling cooling;
    // Unpacking of the field in progress (worker thread): a group may span two packets.
    int32_t lastPacket;  // number of the packet last unpacked; kZfNoPacket when the worker starts
    uint32_t carryCount; // bytes of an incomplete group at the end of that packet
    uint8_t carry[28];   // those bytes; a group holds at most 28
    // The isochronous stream.
    uint32_t chunkSelect; // times 8, as the camera takes it
    uint32_t chunkBytes;  // the transport's packet size
    uint32_t payload;     // chunkBytes less the 16-byte packet header
    ZfModeRequest request;
    uint32_t pad0;
    // Mode changes (guarded by the timing-generator mutex).
    uint32_t appendFlag;       // 1: every request queues a new mode state
    uint16_t outputA, outputB; // the camera's output bits of the next request
    uint32_t gpio1Mode;        // GPIO mode code of the camera's only GPIO
    uint32_t sequenceFlag;     // non-zero: the loader does nothing
    uint32_t setModeCount;     // requests not yet loaded
    uint32_t tgTimeouts;       // timing-generator mutex waits that gave up
    uint32_t initialised;      // 1 after the first successful hardware initialisation
    uint32_t gapFill;          // 1: frame updates fill gap lines and repair the edges
    uint32_t afeChange;        // copied into every mode state
    uint32_t pad1;
    tTWORK setModeWork; // the check compile of a request
    tTWORK loadWork;    // the compile that is sent, with the load state
};
inline constexpr int32_t kZfNoPacket = -16;
static_assert(sizeof(ZfModeRequest) == 20);
static_assert(sizeof(ZfCooling) == 56);
static_assert(offsetof(ZfCameraWords, setModeWork) == 192 &&
              sizeof(ZfCameraWords) == 192 + 2 * sizeof(tTWORK));
static_assert(offsetof(ZfCameraWords, request) == 128);
static_assert(offsetof(ZfCameraWords, lastPacket) == 80 && offsetof(ZfCameraWords, carry) == 88);
