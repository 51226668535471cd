// The simulated PCI Express boards as a preloaded library: the driver's calls on their nodes
// ("/dev/tolb%d") reach the boards, every other call goes on to the system. The boards come
// from the environment (pcie_config.h), set up before the program's own code runs, each with
// the camera of its product (pcie_camera.h).
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>

#include "pcie/pcie_camera.h"
#include "pcie/pcie_config.h"
#include "platform/driver_port.h"
#include "next_call.h"

namespace {

bool g_active = false;

bool isNodePath(const char* path) {
    return g_active && path != nullptr && std::strncmp(path, "/dev/tolb", 9) == 0;
}

const DriverPort& board() {
    return w5sim::PcieBoardPort();
}

__attribute__((constructor)) void attachBoards() {
    const char* text = std::getenv(w5sim::kPcieBoardsVariable);
    if (text == nullptr) return;
    std::vector<w5sim::PcieBoardConfig> boards;
    std::string bad;
    if (!w5sim::ParsePcieBoards(text, boards, &bad)) {
        std::fprintf(stderr, "w5_pciesim: bad board setting \"%s\"\n", bad.c_str());
        std::exit(2);
    }
    // A board of a known product carries its camera, which streams as fast as it is read.
    for (size_t minor = 0; minor < boards.size(); ++minor) {
        w5sim::PcieSensorChip chip;
        if (w5sim::pcieSensorOfBoard(boards[minor], chip))
            w5sim::pcieAttachCamera(uint32_t(minor), chip, boards[minor]);
        else
            w5sim::pcieAttach(uint32_t(minor), boards[minor]);
    }
    g_active = true;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = w5sim::openMode(flags, arguments);
    va_end(arguments);
    if (isNodePath(path)) return board().open(path, flags);
    static std::atomic<int (*)(const char*, int, ...)> real{nullptr};
    return w5sim::nextCall(real, "open")(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = w5sim::openMode(flags, arguments);
    va_end(arguments);
    if (isNodePath(path)) return board().open(path, flags);
    static std::atomic<int (*)(const char*, int, ...)> real{nullptr};
    return w5sim::nextCall(real, "open64")(path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (w5sim::pcieIsNode(fd)) return board().close(fd);
    static std::atomic<int (*)(int)> real{nullptr};
    return w5sim::nextCall(real, "close")(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (w5sim::pcieIsNode(fd)) return board().ioctl(fd, request, argument);
    static std::atomic<int (*)(int, unsigned long, ...)> real{nullptr};
    return w5sim::nextCall(real, "ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags,
                                                  int fd, off_t offset) {
    if (w5sim::pcieIsNode(fd)) return board().mmap(address, length, protection, flags, fd, offset);
    static std::atomic<void* (*)(void*, size_t, int, int, int, off_t)> real{nullptr};
    return w5sim::nextCall(real, "mmap")(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t length) {
    if (w5sim::pcieIsNode(fd)) return board().read(fd, buffer, length);
    static std::atomic<ssize_t (*)(int, void*, size_t)> real{nullptr};
    return w5sim::nextCall(real, "read")(fd, buffer, length);
}

// The system's declaration marks the array as written only; this stand-in reads its descriptor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((visibility("default"))) int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                                                 const sigset_t* mask) {
    // The library waits on one node at a time.
    if (count == 1 && w5sim::pcieIsNode(fds->fd)) return board().ppoll(fds, count, timeout, mask);
    static std::atomic<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)> real{nullptr};
    return w5sim::nextCall(real, "ppoll")(fds, count, timeout, mask);
}
#pragma GCC diagnostic pop

__attribute__((visibility("default"))) int flock(int fd, int operation) {
    if (w5sim::pcieIsNode(fd)) return board().flock(fd, operation);
    static std::atomic<int (*)(int, int)> real{nullptr};
    return w5sim::nextCall(real, "flock")(fd, operation);
}

} // extern "C"
