// What the media manager keeps in a volume of the camera flash: block headers, fragment
// headers with their two-phase commit, and the file information record. Little-endian,
// as the camera's flash has always held them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flashfs {

inline constexpr uint16_t kBlockSignature = 0xB4B4;
inline constexpr uint32_t kHeaderSize = 16;
inline constexpr uint32_t kAlignment = 256;
inline constexpr uint32_t kInfoSize = 48;
inline constexpr uint32_t kRootId = 1000;
inline constexpr uint32_t kFirstFileId = 1001;
inline constexpr uint32_t kNameMax = 32;
inline constexpr uint32_t kMaxFragmentSize = 0xFFFFFF; // 24-bit size field
inline constexpr uint16_t kNoBlock = 0xFFFF;

struct BlockHeader {
    uint16_t signature;   // kBlockSignature; 0xFFFF erased; anything else invalidated
    uint16_t sourceBlock; // running number, or the victim whose contents a spare takes over
    uint8_t dataValid;    // 0x00 data block, 0xFF spare
    uint8_t copyStarted;
    uint8_t copyDone;
    uint8_t reserved[9];
};
static_assert(sizeof(BlockHeader) == kHeaderSize && offsetof(BlockHeader, dataValid) == 4 &&
              offsetof(BlockHeader, copyDone) == 6);

struct FragmentHeader {
    uint32_t id;
    uint32_t editNum;
    uint32_t typeSize; // type byte in bits 31..24, data size in bits 23..0
    uint32_t fileOffset;
};
static_assert(sizeof(FragmentHeader) == kHeaderSize && offsetof(FragmentHeader, typeSize) == 8);

struct MFM_FILE_INFO {
    uint32_t time;   // seconds since 1970
    uint32_t parent; // file id of the directory
    uint16_t attributes;
    uint8_t info; // 0xFF at creation, kept by updates
    uint8_t unused[4];
    char name[33]; // zero-terminated; 0xFF after the zero
};
static_assert(sizeof(MFM_FILE_INFO) == kInfoSize && offsetof(MFM_FILE_INFO, attributes) == 8 &&
              offsetof(MFM_FILE_INFO, info) == 10 && offsetof(MFM_FILE_INFO, name) == 15);

inline constexpr uint16_t kDirectoryAttribute = 0x200;

// Type byte: commit bits, kind, flags.
inline constexpr uint8_t kCommitBits = 0xC0;
inline constexpr uint8_t kKindMask = 0xF8;
enum Kind : uint8_t {
    kKindData = 0x08,
    kKindInfo = 0x10,
    kKindCommit = 0x18,
    kKindDelete = 0x20,
    kKindTruncate = 0x28,
    kKindTruncateAll = 0x30,
};
enum Flag : uint8_t {
    kFlagNeedsCommit = 0x01, // first fragment of an edit that a commit record validates
    kFlagValid = 0x02,
    kFlagFloating = 0x04, // the commit record lies in another block
};

// Media manager statuses.
enum Status : int32_t {
    kOk = 0,
    kBadArgument = 2,
    kNoTime = 4,
    kNameTooLong = 10,
    kPathTooLong = 11,
    kFlashRead = 0x8900,
    kFlashWrite = 0x8901,
    kFlashErase = 0x8902,
    kFlashBadDevice = 0x8903,
    kFormatMounted = 0x8907,
    kNoSubArray = 0x8909,
    kNoMemory = 0x8911,
    kUncommitted = 0x891F,
    kMediaFull = 0xBA02,
    kSpareDisagree = 0xBA03,
    kNotFound = 0xEF02,
    kNoSpare = 0xEF03,
    kDamaged = 0xEF04,
    kTwoSpares = 0xEF05,
    kNameTableFull = 0xEF06,
    kFormatShort = 0xEF0A,
    kDirectoryNotEmpty = 0xF001,
    kExists = 0xF004,
    kPathNotFound = 0xF005,
    kFileOpen = 0xF007,
    kInvalidName = 0xF00A,
    kNotOpen = 0xF00B,
    kKindMismatch = 0xF012,
    kMutex = 0xF014,
    kNotMounted = 0xF01A,
    kTooManyOpen = 0xF01C,
    kNotFormatted = 0xF026,
};

inline constexpr uint32_t RoundUp(uint32_t value, uint32_t unit) {
    return (value + unit - 1) / unit * unit;
}

} // namespace flashfs
