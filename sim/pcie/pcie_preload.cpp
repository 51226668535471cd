// The driver of the simulated PCI Express boards as a preloaded library: the calls on their
// nodes ("/dev/tolb%d") go to the boards in simcam's process (pcie_server.h), every other call
// goes on to the system. Each thread of the program talks to the boards over a connection of
// its own, so that a wait for a frame holds up no other thread's register access.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "next_call.h"
#include "pcie/pcie_wire.h"

namespace {

using w5sim::PcieAnswer;
using w5sim::PcieCall;
using w5sim::PcieRequest;

constexpr int kMaxNodeFd = 4096;
// The server's node behind each of the program's node descriptors, plus 1 (0: not a node).
std::atomic<int> g_nodeOf[kMaxNodeFd];

int nodeOf(int fd) {
    return fd >= 0 && fd < kMaxNodeFd ? g_nodeOf[fd].load() - 1 : -1;
}

bool isNodePath(const char* path) {
    return path != nullptr && std::strncmp(path, "/dev/tolb", 9) == 0;
}

int systemClose(int fd) {
    return int(syscall(SYS_close, fd));
}

// This thread's connection to the boards; a forked child makes its own.
struct Connection {
    int socket = -1;
    pid_t owner = 0;
    ~Connection() {
        if (socket >= 0) systemClose(socket);
    }
};
thread_local Connection t_connection;

int connection() {
    Connection& c = t_connection;
    if (c.socket >= 0 && c.owner == getpid()) return c.socket;
    if (c.socket >= 0) systemClose(c.socket);
    c.socket = -1;
    const char* name = std::getenv(w5sim::kPcieSocketVariable);
    if (name == nullptr) return -1;
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(std::strlen(name), sizeof address.sun_path - 2);
    std::memcpy(address.sun_path + 1, name, length);
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        if (s >= 0) systemClose(s);
        return -1;
    }
    c.socket = s;
    c.owner = getpid();
    return s;
}

// One call on the boards; the answer's result, with errno set when it is negative. A board
// that cannot be reached has left the bus.
int64_t call(PcieRequest request, PcieAnswer& answer, int* fd = nullptr) {
    const int s = connection();
    if (s < 0 || !w5sim::pcieSendPacket(s, &request, sizeof request, -1) ||
        !w5sim::pcieReceivePacket(s, &answer, sizeof answer, fd)) {
        errno = ENODEV;
        return -1;
    }
    if (answer.result < 0) errno = answer.error;
    return answer.result;
}

// Without boards there is no node: the program sees no driver (nor does umockdev take the path).
int nodeOpen(const char* path) {
    if (std::getenv(w5sim::kPcieSocketVariable) == nullptr) {
        errno = ENOENT;
        return -1;
    }
    PcieRequest request{uint32_t(PcieCall::Open), -1, 0, 0, 0, {}};
    std::strncpy(request.path, path, sizeof request.path - 1);
    PcieAnswer answer{};
    int fd = -1;
    if (call(request, answer, &fd) < 0) return -1;
    if (fd < 0 || fd >= kMaxNodeFd) {
        if (fd >= 0) systemClose(fd);
        errno = EMFILE;
        return -1;
    }
    g_nodeOf[fd].store(int(answer.result) + 1);
    return fd;
}

int nodeClose(int fd, int node) {
    PcieAnswer answer{};
    call({uint32_t(PcieCall::Close), node, 0, 0, 0, {}}, answer);
    g_nodeOf[fd].store(0);
    return systemClose(fd);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = w5sim::openMode(flags, arguments);
    va_end(arguments);
    if (isNodePath(path)) return nodeOpen(path);
    static std::atomic<int (*)(const char*, int, ...)> real{nullptr};
    return w5sim::nextCall(real, "open")(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = w5sim::openMode(flags, arguments);
    va_end(arguments);
    if (isNodePath(path)) return nodeOpen(path);
    static std::atomic<int (*)(const char*, int, ...)> real{nullptr};
    return w5sim::nextCall(real, "open64")(path, flags, mode);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (const int node = nodeOf(fd); node >= 0) return nodeClose(fd, node);
    static std::atomic<int (*)(int)> real{nullptr};
    return w5sim::nextCall(real, "close")(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const int node = nodeOf(fd); node >= 0) {
        PcieAnswer answer{};
        return int(call({uint32_t(PcieCall::Ioctl), node, request, uintptr_t(argument), 0, {}}, answer));
    }
    static std::atomic<int (*)(int, unsigned long, ...)> real{nullptr};
    return w5sim::nextCall(real, "ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags,
                                                  int fd, off_t offset) {
    static std::atomic<void* (*)(void*, size_t, int, int, int, off_t)> real{nullptr};
    if (const int node = nodeOf(fd); node >= 0) {
        PcieAnswer answer{};
        int memory = -1;
        if (call({uint32_t(PcieCall::Mmap), node, uint64_t(offset), length, 0, {}}, answer, &memory) < 0 ||
            memory < 0)
            return MAP_FAILED;
        void* view = w5sim::nextCall(real, "mmap")(address, length, protection, flags, memory, 0);
        systemClose(memory);
        return view;
    }
    return w5sim::nextCall(real, "mmap")(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t length) {
    if (const int node = nodeOf(fd); node >= 0) {
        PcieAnswer answer{};
        const int64_t n = call({uint32_t(PcieCall::Read), node, length, 0, 0, {}}, answer);
        if (n > 0) std::memcpy(buffer, &answer.word, size_t(n));
        return ssize_t(n);
    }
    static std::atomic<ssize_t (*)(int, void*, size_t)> real{nullptr};
    return w5sim::nextCall(real, "read")(fd, buffer, length);
}

// The system's declaration marks the array as written only; this stand-in reads its descriptor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((visibility("default"))) int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                                                 const sigset_t* mask) {
    // The library waits on one node at a time.
    if (const int node = count == 1 ? nodeOf(fds->fd) : -1; node >= 0) {
        const int64_t ns = timeout == nullptr ? -1 : int64_t(timeout->tv_sec) * 1000000000 + timeout->tv_nsec;
        PcieAnswer answer{};
        const int64_t n = call({uint32_t(PcieCall::Ppoll), node, uint16_t(fds->events), 0, ns, {}}, answer);
        fds->revents = n < 0 ? 0 : answer.revents;
        return int(n);
    }
    static std::atomic<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)> real{nullptr};
    return w5sim::nextCall(real, "ppoll")(fds, count, timeout, mask);
}
#pragma GCC diagnostic pop

} // extern "C"
