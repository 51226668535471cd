// Memory for large tables read at random (the colour-management table worker's 64 MiB).
#pragma once

#include <cstddef>

// 2 MiB aligned, backed by huge pages where the system gives them (fewer TLB misses for
// random reads), released with free(); null when there is no memory.
void* LargeTableAlloc(size_t size);
