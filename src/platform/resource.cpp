// Embedded data objects (profiles, firmware texts, GenICam descriptions), linked into the
// library by w5_embed and found by their symbols through the library's own handle, so that
// they are found even when the library was loaded with RTLD_LOCAL.
#include <dlfcn.h>
#include <string>

#include "platform/pal.h"

namespace {

struct ResourceEntry {
    DWORD id;
    const char* baseName; // the symbols are baseName + "_start" and baseName + "_end"
};

// Generated from the w5_embed calls in data/CMakeLists.txt.
constexpr ResourceEntry kResources[] = {
#include "platform/resource_table.inc"
};

// The library's own handle: from the object that holds this function when that is a
// shared library, else the executable it was linked into.
HMODULE FindOwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FindOwnModule), &info) && info.dli_fname) {
        if (void* handle = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_LAZY)) {
            dlclose(handle); // only drops the reference just taken: the library stays loaded
            return handle;
        }
    }
    return dlopen(nullptr, RTLD_LAZY);
}

HMODULE OwnModule() {
    static const HMODULE module = FindOwnModule();
    return module;
}

const char* ResourceSymbol(HMODULE module, DWORD id, const char* suffix) {
    for (const ResourceEntry& entry : kResources) {
        if (entry.id != id) continue;
        return static_cast<const char*>(
            dlsym(module ? module : OwnModule(), (entry.baseName + std::string(suffix)).c_str()));
    }
    return nullptr;
}

} // namespace

BOOL GetModuleHandleEx(DWORD /*flags*/, const void* /*address*/, HMODULE* module) {
    if (!module) return 0;
    *module = OwnModule();
    return 1;
}

DWORD SizeofResource(HMODULE module, DWORD id) {
    const char* start = ResourceSymbol(module, id, "_start");
    const char* end = ResourceSymbol(module, id, "_end");
    return start && end && end >= start ? DWORD(end - start) : 0;
}

const void* LoadResource(HMODULE module, DWORD id) {
    return SizeofResource(module, id) ? ResourceSymbol(module, id, "_start") : nullptr;
}
