// A large buffer in memory of its own mapping: its pages are taken only as they are written,
// and go back to the system when it goes, not to the heap, which would keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <sys/mman.h>

namespace w5sim {

class MappedBuffer {
  public:
    MappedBuffer() = default;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer() { release(); }

    // Room for `size` bytes, zero until written; false (and no room) when it cannot be had.
    bool allocate(size_t size) {
        release();
        if (size == 0) return true;
        void* view =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (view == MAP_FAILED) return false;
        bytes_ = static_cast<uint8_t*>(view);
        size_ = size;
        return true;
    }
    void release() {
        if (bytes_ != nullptr) munmap(bytes_, size_);
        bytes_ = nullptr;
        size_ = 0;
    }
    uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }

  private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

} // namespace w5sim
