// Memory for the large blocks a stream makes and gives back (its fields, frames, colour work,
// averaging accumulator, transfer ring, bitmaps, the qv layer's image copies, a GenTL
// producer's buffers). The process heap keeps such blocks once they are freed: after the first
// large block it has handed back to the system, it serves the next ones from its per-thread
// arenas, and the arena of a thread that is gone holds them for good, so a program that opens,
// streams and closes a camera again and again grows by tens of megabytes. These blocks are page
// mappings of their own instead, which go back to the system when they are released, whichever
// thread made them.
#pragma once

#include <cstddef>

// A zero-filled block of `size` bytes, 64-byte aligned; null when there is no memory. Released
// with StreamBlockFree only.
void* StreamBlockAlloc(size_t size);
// Gives a block of StreamBlockAlloc back; null is ignored.
void StreamBlockFree(void* block);
