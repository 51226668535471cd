/*
 * Routes device calls through a replaceable table of functions and allocates memory the driver can
 * address. The table is kept by pointer, so an installed one must outlive its use. Memory comes
 * straight from the system's mmap, whichever port is installed.
 */
#include "platform/driver_port.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// open and ioctl are variadic, so the table's fixed signatures need these wrappers.
int SystemOpen(const char* path, int flags) {
    return ::open(path, flags);
}
int SystemIoctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

const DriverPort kSystemPort = {SystemOpen, ::close, SystemIoctl, ::mmap, ::munmap, ::ppoll, ::read, ::flock};
std::atomic<const DriverPort*> g_port{&kSystemPort};

} // namespace

const DriverPort& GetDriverPort() {
    return *g_port.load(std::memory_order_acquire);
}

void SetDriverPort(const DriverPort* port) {
    g_port.store(port != nullptr ? port : &kSystemPort, std::memory_order_release);
}

void* AllocDriverMemory(size_t bytes) {
    if (bytes == 0) return nullptr;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#if defined(__x86_64__)
    flags |= MAP_32BIT;
#endif
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    // Tests the last byte, not the end: a 4096-byte block at 0xFFFFF000 ends at 0xFFFFFFFF and
    // still fits.
    if (!FitsDriverAddress(static_cast<const uint8_t*>(block) + bytes - 1)) {
        ::munmap(block, bytes);
        // Set after munmap, which could change errno itself.
        errno = ENOMEM;
        return nullptr;
    }
    return block;
}

void FreeDriverMemory(void* block, size_t bytes) {
    if (block != nullptr) ::munmap(block, bytes);
}
