// A lock of one bit in a shared word (bit kFrameLockBit of the frame-lock word guards the
// frame record between concurrent frame merges).
#pragma once

#include <cstdint>

inline constexpr uint32_t kFrameLockBit = 2;
inline constexpr uint32_t kFrameLockWaitMs = 100;

// 1 when it set the bit, 0 when the bit stayed set for the whole time-out.
[[nodiscard]] int32_t Lock(uint32_t& word, uint32_t bit, uint32_t timeoutMs);
void unLock(uint32_t& word, uint32_t bit);

// Holds the frame lock of a camera's frame-lock word for a scope when it got it.
class FrameLock {
  public:
    explicit FrameLock(uint32_t& word) : word_(word), held_(Lock(word_, kFrameLockBit, kFrameLockWaitMs) != 0) {}
    ~FrameLock() {
        if (held_) unLock(word_, kFrameLockBit);
    }
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;
    bool held() const { return held_; }

  private:
    uint32_t& word_;
    bool held_;
};
