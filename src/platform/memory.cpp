#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "platform/large_table.h"
#include "platform/pal.h"
#include "platform/stream_block.h"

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

namespace {

// In front of a stream block, one alignment unit: a mark and its mapping's length.
constexpr size_t kStreamBlockHead = 64;
constexpr uint64_t kStreamBlockMark = 0x6B636F6C426D7453; // "StmBlock"
struct StreamBlockHeader {
    uint64_t mark;
    uint64_t length;
};
static_assert(sizeof(StreamBlockHeader) <= kStreamBlockHead);

#if defined(__SANITIZE_ADDRESS__)
// The address sanitiser checks the bounds of heap blocks only: under it the blocks stay on the
// heap (its allocator keeps nothing for a thread).
void* MapBlock(size_t length) {
    const size_t rounded = (length + kStreamBlockHead - 1) / kStreamBlockHead * kStreamBlockHead;
    void* base = std::aligned_alloc(kStreamBlockHead, rounded);
    if (base) std::memset(base, 0, length);
    return base;
}
void UnmapBlock(void* base, size_t) {
    std::free(base);
}
#else
void* MapBlock(size_t length) {
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return base == MAP_FAILED ? nullptr : base;
}
void UnmapBlock(void* base, size_t length) {
    munmap(base, length);
}
#endif

} // namespace

void* StreamBlockAlloc(size_t size) {
    if (size > SIZE_MAX - 2 * kStreamBlockHead) return nullptr;
    const size_t length = kStreamBlockHead + size;
    auto* base = static_cast<uint8_t*>(MapBlock(length));
    if (!base) return nullptr;
    const StreamBlockHeader header{kStreamBlockMark, length};
    std::memcpy(base, &header, sizeof header);
    return base + kStreamBlockHead;
}

void StreamBlockFree(void* block) {
    if (!block) return;
    uint8_t* base = static_cast<uint8_t*>(block) - kStreamBlockHead;
    StreamBlockHeader header;
    std::memcpy(&header, base, sizeof header);
    // Anything else handed here would unmap what the length happened to say: stop at once.
    if (header.mark != kStreamBlockMark) std::abort();
    UnmapBlock(base, size_t(header.length));
}
