#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

#include "platform/trace.h"

namespace {

// Fixed arrays, not strings: they must outlive every destructor that runs at unload.
char moduleDirectory[4096] = "/opt/VORNA/";
char shmNamespace[128] = "";

} // namespace

void ReadEnvironment() {
    if (const char* dir = secure_getenv("W5API_MODULE_DIR")) {
        const size_t length = std::strlen(dir);
        if (length > 0 && length + 2 <= sizeof moduleDirectory) {
            std::memcpy(moduleDirectory, dir, length);
            moduleDirectory[length] = '\0';
            if (dir[length - 1] != '/') std::strcat(moduleDirectory, "/");
        }
    }
    if (const char* ns = secure_getenv("W5API_SHM_NAMESPACE")) {
        // A namespace is a prefix of one name: it must not add a path level.
        if (std::strlen(ns) < sizeof shmNamespace && !std::strchr(ns, '/')) std::strcpy(shmNamespace, ns);
    }
    // The trace level from the start, for programs that cannot write "debug_level" (a GenTL
    // consumer sees only the producer): a whole decimal number 0 to 100, as that parameter takes.
    if (const char* level = secure_getenv("W5API_TRACE_LEVEL")) {
        char* end = nullptr;
        const long v = std::strtol(level, &end, 10);
        if (end != level && *end == '\0' && v >= 0 && v <= 100) SetTraceLevel(uint8_t(v));
    }
}

const char* ModuleDirectory() {
    return moduleDirectory;
}

std::string SharedObjectPath(const char* name) {
    std::string path("/");
    path.append(shmNamespace).append(name);
    return path;
}
