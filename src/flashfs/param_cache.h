// The parameter cache of a mounted volume: a direct table from each system file id (below
// 1000) to its entry in the data link table, and one lock bit per id for callers that hold a
// system file while they work on it. The mount fills the table with every system file it
// finds; nothing in the library reads system files today.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace flashfs {

inline constexpr uint32_t kSystemIds = 1000;
inline constexpr uint16_t kNoEntry = 0xFFFF;

struct ParamCache {
    std::mutex tableLock;
    std::mutex bitmapLock;
    std::array<uint16_t, kSystemIds> links{}; // entry index of each system id, kNoEntry when none
    std::array<uint8_t, 128> bitmap{};         // one lock bit per id
    bool ready = false;                        // between PCM_Init and PCM_Clear
};

// Clears the table and the lock bits unless the volume is mounted (a second mount keeps them).
[[nodiscard]] int32_t PCM_Init(ParamCache& cache, bool mounted);
void PCM_Clear(ParamCache& cache);
// The entry of a system id: 0, or 2 for an id that is no system id.
[[nodiscard]] int32_t PCM_SetLink(ParamCache& cache, uint32_t id, uint16_t entry);
// The entry of a system id, kNoEntry when none is recorded (or the id is no system id).
uint16_t PCM_GetLink(ParamCache& cache, uint32_t id);
// Takes the lock bit of a system id: 1 when it was free, 0 when it is taken (or no system id).
int32_t PCM_Lock(ParamCache& cache, uint32_t id);
void PCM_Unlock(ParamCache& cache, uint32_t id);

} // namespace flashfs
