// Pixel memory of the bitmap records the bitmap slots fill, the caller's and the high-level
// layer's alike. The thread that converts makes it (a GenTL stream's acquisition thread, a new
// one every start) and another frees it (the close): from the heap it would stay in the first
// thread's arena, so it is a stream block, which goes back to the system when it is freed.
// A record may hold a block of the caller's own heap instead; the free tells the two apart.
#pragma once

#include <cstddef>

// A zero-filled block of `size` bytes, 64-byte aligned; null when there is no memory.
void* BitmapBlockAlloc(size_t size);
// Gives a block of BitmapBlockAlloc back; any other block goes to free(); null is ignored.
void BitmapBlockFree(void* block);
