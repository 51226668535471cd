// The shared data object that every process loading the library attaches to.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kSharedDataName = "w5api_SharedDataMap";
inline constexpr uint32_t kSharedDataMagic = 0x400000;

struct SharedDataRecord {
    uint32_t magic;            // 0x400000, written by the creator
    uint32_t nAttachedProcess; // processes with the library loaded; updated atomically
    uint32_t reserved;         // 0
};
static_assert(sizeof(SharedDataRecord) == 12);
static_assert(offsetof(SharedDataRecord, magic) == 0);
static_assert(offsetof(SharedDataRecord, nAttachedProcess) == 4);
static_assert(offsetof(SharedDataRecord, reserved) == 8);
