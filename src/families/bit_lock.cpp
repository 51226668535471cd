/*
 * Uses single bits of a shared word as locks, leaving the word's other bits untouched.
 */
#include "families/bit_lock.h"

#include <atomic>

#include "platform/poll.h"

// The OR returns the old word: a clear bit there means this call took the lock.
int32_t Lock(uint32_t& word, uint32_t bit, uint32_t timeoutMs) {
    const uint32_t mask = 1u << (bit & 31u);
    std::atomic_ref<uint32_t> shared(word);
    // Polls of 1 ms until the clock has advanced by timeoutMs.
    return w5clock::PollWithin(timeoutMs, 1,
                               [&] { return (shared.fetch_or(mask, std::memory_order_acquire) & mask) == 0; })
               ? 1
               : 0;
}

void unLock(uint32_t& word, uint32_t bit) {
    std::atomic_ref<uint32_t>(word).fetch_and(~(1u << (bit & 31u)), std::memory_order_release);
}
