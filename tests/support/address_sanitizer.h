// Whether the address sanitiser runs in this process. The test programs' own sources are built
// without its options even where the library has them, so a compile-time check cannot tell:
// its runtime, linked into every program of such a build, can.
#pragma once

#include <dlfcn.h>

inline bool AddressSanitizerRuns() {
    return dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
}
