#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "platform/large_table.h"
#include "platform/pal.h"

namespace {

constexpr size_t kAlignment = 16;

void* AlignedBlock(DWORD size) {
    void* block = nullptr;
    const int rc = posix_memalign(&block, kAlignment, size);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    return block;
}

} // namespace

void* GlobalAlloc(DWORD flags, DWORD size) {
    void* block = AlignedBlock(size);
    if (block && (flags & GMEM_ZEROINIT)) std::memset(block, 0, size);
    return block;
}

void* VirtualAlloc(void* address, DWORD size, DWORD allocationType, DWORD /*protection*/) {
    void* block = (allocationType & MEM_RESERVE) ? AlignedBlock(size) : address;
    if (block && (allocationType & MEM_COMMIT)) std::memset(block, 0, size);
    return block;
}

void* LargeTableAlloc(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    void* block = nullptr;
    const int rc = posix_memalign(&block, kHugePage, (size + kHugePage - 1) / kHugePage * kHugePage);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    madvise(block, size, MADV_HUGEPAGE); // advice only: ordinary pages serve as well
    return block;
}
