// A buffer whose last byte precedes an inaccessible page (Back) or whose first byte follows one
// (Front), so that any read or write one byte outside faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>

class GuardedBuffer {
  public:
    enum class Place { Front, Back };

    // Back: the start is rounded down to a multiple of align, which may leave a gap below align
    // bytes before the guard. The bytes start zero.
    GuardedBuffer(size_t bytes, Place place, size_t align = 16) : bytes_(bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (bytes + align + page - 1) / page * page;
        mapped_ = body + 2 * page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_, page, PROT_NONE) != 0 || mprotect(base_ + page + body, page, PROT_NONE) != 0) {
            munmap(base_, mapped_);
            throw std::bad_alloc();
        }
        if (place == Place::Front) {
            data_ = base_ + page;
        } else {
            const uintptr_t end = reinterpret_cast<uintptr_t>(base_ + page + body);
            data_ = reinterpret_cast<uint8_t*>((end - bytes) & ~uintptr_t{align - 1});
        }
    }
    // Ends right at the guard, every byte set to fill.
    explicit GuardedBuffer(size_t bytes, uint8_t fill = 0xA5) : GuardedBuffer(bytes, Place::Back, 1) {
        std::memset(data_, fill, bytes);
    }
    ~GuardedBuffer() { munmap(base_, mapped_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return bytes_; }
    std::span<uint8_t> span() const { return {data_, bytes_}; }

  private:
    size_t bytes_;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};
