// The shared-memory object of a camera context as the tests see it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "device/camera_context.h"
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

// Maps the camera's context object at this build's size, as another process finds or leaves
// it: made empty (mode 0600) when `create` is set, in which case it must not exist yet. Null on
// failure; munmap(cam, sizeof(_CAMERA)) gives it back.
inline _CAMERA* MapContextObject(uint32_t deviceId, bool create) {
    const int flags = create ? O_RDWR | O_CREAT | O_EXCL : O_RDWR;
    const int fd = shm_open(ContextObjectPath(deviceId).c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    void* at = MAP_FAILED;
    if (!create || ftruncate(fd, sizeof(_CAMERA)) == 0)
        at = mmap(nullptr, sizeof(_CAMERA), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<_CAMERA*>(at);
}
