/*
 * Keeps the link table and the lock bits as two independent halves of one cache: tableLock guards
 * the links, bitmapLock guards the bits and the ready flag. No function holds both mutexes at
 * once, so their order cannot deadlock. PCM_Lock grants nothing until PCM_Init has set ready.
 */
#include "flashfs/param_cache.h"

#include "flashfs/flash_format.h"

namespace flashfs {

int32_t PCM_Init(ParamCache& cache, bool mounted) {
    if (mounted) return kOk;
    {
        std::lock_guard lock(cache.tableLock);
        cache.links.fill(kNoEntry);
    }
    std::lock_guard lock(cache.bitmapLock);
    cache.bitmap.fill(0);
    cache.ready = true;
    return kOk;
}

void PCM_Clear(ParamCache& cache) {
    {
        std::lock_guard lock(cache.tableLock);
        cache.links.fill(kNoEntry);
    }
    std::lock_guard lock(cache.bitmapLock);
    cache.bitmap.fill(0);
    cache.ready = false;
}

int32_t PCM_SetLink(ParamCache& cache, uint32_t id, uint16_t entry) {
    if (id >= kSystemIds) return kBadArgument;
    std::lock_guard lock(cache.tableLock);
    cache.links[id] = entry;
    return kOk;
}

uint16_t PCM_GetLink(ParamCache& cache, uint32_t id) {
    if (id >= kSystemIds) return kNoEntry;
    std::lock_guard lock(cache.tableLock);
    return cache.links[id];
}

int32_t PCM_Lock(ParamCache& cache, uint32_t id) {
    std::lock_guard lock(cache.bitmapLock);
    if (id >= kSystemIds || !cache.ready) return 0;
    // Id 10 lands in byte 1 with mask 0x04; the highest id, 999, lands in byte 124, inside the 128
    // bytes.
    const uint8_t bit = uint8_t(1u << (id % 8));
    if (cache.bitmap[id / 8] & bit) return 0;
    cache.bitmap[id / 8] |= bit;
    return 1;
}

void PCM_Unlock(ParamCache& cache, uint32_t id) {
    std::lock_guard lock(cache.bitmapLock);
    if (id < kSystemIds && cache.ready) cache.bitmap[id / 8] &= uint8_t(~(1u << (id % 8)));
}

} // namespace flashfs
