// The za family's words in the camera context (plain shared data): the profile keys, the
// two mode records and programs of the timing generator's banks with their load flags, and
// the stream's packet sizes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kZaBankEntries = 64; // program entries of one timing-generator bank
inline constexpr uint32_t kZaBanks = 2;

// The keys of the family's profile rows; -1 until a row gives them.
struct ZaProfileKeys {
    int32_t Htotal, Hdummy, HblackLeft, HblackRight, Vtotal, Fields;
    char Mosaic[4]; // as written; all bytes 0xFF until given
    int32_t Hrecord, Vrecord, Horigin, Vorigin, BPL_Xoff, BPL_Yoff;
};
static_assert(sizeof(ZaProfileKeys) == 52);

// The mode record of one bank: 31 words, copied into every field the bank's program
// produces. Words 4-22 are, in order, the frame description of the frame calls.
#pragma pack(push, 4)
struct ZaModeRecord {
    double exposure; // seconds (words 1-2)
    int32_t mode;
    int32_t x, width, y, height;
    int32_t binX, binY, fields;
    int32_t bitsPerPixel; // 12
    int32_t mosaic;
    int32_t readout; // dwRDO of the mode
    int32_t reserved;
    int32_t lineLength;    // the profile's Htotal
    int32_t skipLines;     // lines swept before the window
    int32_t lines;         // lines per field (a frame: lines of the frame)
    int32_t binX2;         // 1
    int32_t swBinY;        // binning Y
    int32_t bitsPerSample; // 12
    int32_t mosaic2;       // colour-filter word, 0
    int32_t fieldNumber;   // set in the copies the fields carry
    int32_t spare[9];
};
#pragma pack(pop)
static_assert(sizeof(ZaModeRecord) == 31 * 4);
static_assert(offsetof(ZaModeRecord, mode) == 2 * 4 && offsetof(ZaModeRecord, x) == 3 * 4);
static_assert(offsetof(ZaModeRecord, lineLength) == 14 * 4 && offsetof(ZaModeRecord, lines) == 16 * 4);
static_assert(offsetof(ZaModeRecord, fieldNumber) == 21 * 4);

// One program entry as the camera takes it: four little-endian words.
struct ZaTgEntry {
    uint32_t word[4];
};

// How long an entry runs: its repeat count and the period of its pattern.
struct ZaEntryTime {
    int32_t count;
    int32_t pad;
    double seconds; // per repetition
};

struct ZaCameraWords {
    ZaProfileKeys keys;
    uint32_t controlWord; // last trigger-mode word written to the control register
    // Bank protocol, under the timing-generator mutex; dataRecord is the worker's alone
    // (besides a full reload and the initialisation) and is read and written atomically.
    uint32_t loadedBank; // bank of the last program written
    uint32_t dataRecord; // record of the data now arriving (the packets' bank bit)
    uint32_t fullReload;
    uint32_t programReady;
    uint32_t loading;
    uint32_t lastEntry; // bank-absolute index of the running program's last entry
    uint32_t programCount;
    ZaModeRecord record[kZaBanks];
    ZaTgEntry program[kZaBankEntries];
    ZaTgEntry savedEntry0; // entry 0 of the first pass, for a triggered full reload
    // The stream's packets as the mode setting chooses them.
    uint32_t packetBytes;
    uint32_t headerBytes;
    // Hardware initialisation.
    uint32_t tgWords; // 32-bit words in the timing generator's pattern RAM
    uint32_t initialised;
    uint32_t pad0; // the times at the same place where a double aligns to 4 bytes (i386)
    ZaEntryTime times[kZaBankEntries];
};
static_assert(offsetof(ZaCameraWords, record) == 84 && offsetof(ZaCameraWords, program) == 332);
static_assert(offsetof(ZaCameraWords, times) == 1392 && sizeof(ZaCameraWords) == 2416);
