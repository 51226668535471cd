// The zb family's words in the camera context (plain shared data): the camera runs its own
// cooler; the library keeps its parameters, sends them and reads its status back.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kZbStatusWords = 10;
inline constexpr int kZbParameters = 11; // per set, in the order of the set's key names
inline constexpr int kZbSets = 2;        // XC (camera) then XH (cooler)
inline constexpr int kZbOffsets = 8;

struct ZbCameraWords {
    // The cooler status block as last read: word 0 the timing generator's status, words 1 to
    // 9 temperatures in 0.01 degC (1 chip, 3 housing).
    int16_t status[kZbStatusWords];
    // XC[0] (TTP) is the target temperature in 0.01 degC.
    int16_t sets[kZbSets][kZbParameters];
    uint32_t hsCursor; // the extended HS set's entry the HS extensions reach, 0 to 3
    uint32_t pad0;
    double offsets[kZbOffsets]; // degC added to the status words' readings (TADJ)
};
static_assert(offsetof(ZbCameraWords, sets) == 20 && offsetof(ZbCameraWords, hsCursor) == 64);
static_assert(offsetof(ZbCameraWords, offsets) == 72 && sizeof(ZbCameraWords) == 136);
