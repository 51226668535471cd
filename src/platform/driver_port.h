// The calls through which the library reaches the PCI Express camera driver's device
// nodes. By default they are the system's own; a simulated board installs its own set,
// so the transport above runs unchanged against it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>

struct DriverPort {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
    int (*ppoll)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);
    ssize_t (*read)(int fd, void* buffer, size_t length);
    // Exclusive lock on the node between processes (LOCK_EX or LOCK_UN, as flock).
    int (*flock)(int fd, int operation);
};

// The port in use.
const DriverPort& GetDriverPort();
// Installs a port; null restores the system calls. Only while no device node is open.
void SetDriverPort(const DriverPort* port);

// Memory whose every address fits the driver's 32-bit address words: below 4 GiB on 64-bit
// builds, plain pages on 32-bit ones. Page aligned and zeroed; null when there is none.
void* AllocDriverMemory(size_t bytes);
void FreeDriverMemory(void* block, size_t bytes);
// True when the address fits a 32-bit address word.
inline bool FitsDriverAddress(const void* p) {
    if constexpr (sizeof(uintptr_t) <= sizeof(uint32_t)) {
        return true;
    } else {
        return (reinterpret_cast<uintptr_t>(p) >> 31 >> 1) == 0;
    }
}
