// The shared data object that every process loading the library attaches to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pal.h"

inline constexpr const char* kSharedDataName = "w5api_SharedDataMap";
inline constexpr uint32_t kSharedDataMagic = 0x400000;
// Layout 1 was the 12-byte record of earlier builds: the magic, the count and a zero word.
inline constexpr uint32_t kSharedDataLayoutVersion = 2;

struct SharedDataRecord {
    uint32_t magic;            // 0x400000, written by the creator
    uint32_t layoutVersion;    // kSharedDataLayoutVersion
    uint32_t ownerProcessId;   // the creator
    uint32_t nAttachedProcess; // processes with the library loaded; updated atomically
};
static_assert(sizeof(SharedDataRecord) == 16);
static_assert(offsetof(SharedDataRecord, magic) == offsetof(SharedObjectHead, magic));
static_assert(offsetof(SharedDataRecord, layoutVersion) == offsetof(SharedObjectHead, layoutVersion));
static_assert(offsetof(SharedDataRecord, ownerProcessId) == offsetof(SharedObjectHead, ownerProcessId));
static_assert(offsetof(SharedDataRecord, nAttachedProcess) == 12);

inline constexpr SharedObjectLayout kSharedDataLayout{kSharedDataName, sizeof(SharedDataRecord), kSharedDataMagic,
                                                      kSharedDataLayoutVersion};
