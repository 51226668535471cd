#include "families/bit_lock.h"

#include <atomic>

#include "platform/pal.h"

int32_t Lock(uint32_t& word, uint32_t bit, uint32_t timeoutMs) {
    const uint32_t mask = 1u << (bit & 31u);
    std::atomic_ref<uint32_t> shared(word);
    const DWORD start = timeGetTime();
    for (;;) {
        if ((shared.fetch_or(mask, std::memory_order_acquire) & mask) == 0) return 1;
        if (timeGetTime() - start >= timeoutMs) return 0;
        Sleep(1);
    }
}

void unLock(uint32_t& word, uint32_t bit) {
    std::atomic_ref<uint32_t>(word).fetch_and(~(1u << (bit & 31u)), std::memory_order_release);
}
