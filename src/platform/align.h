// Rounding an address up to a power-of-two boundary.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename T> T* AlignUp(void* address, size_t alignment) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    return reinterpret_cast<T*>((at + alignment - 1) & ~uintptr_t(alignment - 1));
}
