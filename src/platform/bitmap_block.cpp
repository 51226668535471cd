#include "platform/bitmap_block.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "platform/stream_block.h"

namespace {

// The blocks BitmapBlockAlloc gave out and nobody freed yet. Never destroyed: a bitmap may be
// freed while the process ends.
struct Issued {
    std::mutex lock;
    std::unordered_set<void*> blocks;
};

Issued& IssuedBlocks() {
    static Issued* issued = new Issued;
    return *issued;
}

} // namespace

void* BitmapBlockAlloc(size_t size) {
    void* block = StreamBlockAlloc(size);
    if (!block) return nullptr;
    Issued& issued = IssuedBlocks();
    std::lock_guard guard(issued.lock);
    issued.blocks.insert(block);
    return block;
}

void BitmapBlockFree(void* block) {
    if (!block) return;
    Issued& issued = IssuedBlocks();
    bool ours;
    {
        std::lock_guard guard(issued.lock);
        ours = issued.blocks.erase(block) != 0;
    }
    if (ours)
        StreamBlockFree(block);
    else
        std::free(block);
}
