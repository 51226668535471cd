// A buffer that ends right before an inaccessible page, so that any read or write past its end
// faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <gtest/gtest.h>

class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t bytes, uint8_t fill = 0xA5) : bytes_(bytes) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (bytes + page - 1) / page;
        mapped_ = (dataPages + 1) * page;
        void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            base_ = nullptr;
            return;
        }
        base_ = static_cast<uint8_t*>(base);
        uint8_t* guard = base_ + dataPages * page;
        EXPECT_EQ(mprotect(guard, page, PROT_NONE), 0);
        data_ = guard - bytes;
        std::memset(data_, fill, bytes);
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) munmap(base_, mapped_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return bytes_; }
    std::span<uint8_t> span() { return {data_, bytes_}; }

  private:
    size_t bytes_;
    size_t mapped_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
};
