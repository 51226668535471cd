// The shared-memory object of a camera context as the tests see it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/environment.h"

inline constexpr uint32_t kVirtualSerial = 81;

inline std::string ContextObjectPath(uint32_t deviceId) {
    char name[16];
    std::snprintf(name, sizeof name, "w5api_%08X", deviceId);
    return SharedObjectPath(name);
}

inline bool ContextObjectExists(uint32_t deviceId) {
    int fd = shm_open(ContextObjectPath(deviceId).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    close(fd);
    return true;
}
