// A preloaded library's way to the call it stands in front of.
#pragma once

#include <atomic>
#include <cstdarg>

#include <dlfcn.h>
#include <fcntl.h>

namespace w5sim {

// The next library's `name`, looked up at its first use. Its cache is an atomic with constant
// initialisation rather than a local static with a guard: the thread sanitizer's runtime calls
// mmap and open while it starts, before it can run the guard's hooks. Each library keeps its
// own copy (internal linkage): RTLD_NEXT looks on from the library whose code calls dlsym, and
// one copy shared by two preloaded libraries sent the second one's calls back to itself.
namespace {
template <typename F> F nextCall(std::atomic<F>& cache, const char* name) {
    F call = cache.load(std::memory_order_acquire);
    if (call == nullptr) {
        call = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(call, std::memory_order_release);
    }
    return call;
}
} // namespace

// The mode argument of open and open64, which is there only when the flags create a file.
inline mode_t openMode(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace w5sim
