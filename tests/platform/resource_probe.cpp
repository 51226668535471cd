// Exported entry points of the resource probe library: the platform layer built into a
// shared object of its own, so a test can load it with RTLD_LOCAL as a GenTL consumer
// loads a producer and call the resource lookup inside it.
#include "platform/pal.h"
#include "w5api/w5export.h"

W5API DWORD w5probe_SizeofResource(DWORD id) {
    HMODULE module = nullptr;
    GetModuleHandleEx(0, nullptr, &module);
    return SizeofResource(module, id);
}

W5API const void* w5probe_LoadResource(DWORD id) {
    HMODULE module = nullptr;
    GetModuleHandleEx(0, nullptr, &module);
    return LoadResource(module, id);
}
