#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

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
}

const char* ModuleDirectory() {
    return moduleDirectory;
}

std::string SharedObjectPath(const char* name) {
    std::string path("/");
    path.append(shmNamespace).append(name);
    return path;
}
