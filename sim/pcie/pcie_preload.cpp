// The driver of the simulated PCI Express boards as a preloaded library: the calls on their
// nodes ("/dev/tolb%d") go to the boards in simcam's process (pcie_server.h, pcie_wire.h), every
// other call goes on to the system. Each thread of the program talks to the boards over a
// connection of its own, so that a wait for a frame holds up no other thread's register access;
// the program's register requests go through its one register channel, one at a time, and the
// reads that change nothing come from the boards' register page.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "next_call.h"
#include "pcie/pcie_commands.h"
#include "pcie/pcie_wire.h"
#include "platform/driver_port.h"

namespace {

using w5sim::PcieAnswer;
using w5sim::PcieCall;
using w5sim::PcieChannel;
using w5sim::PcieRegisterPage;
using w5sim::PcieRequest;
using w5sim::PcieSlot;
namespace cmd = w5sim::pciecmd;

constexpr int kMaxNodeFd = 4096;
// The server's node behind each of the program's node descriptors, plus 1 (0: not a node), and
// the minor of its board.
std::atomic<int> g_nodeOf[kMaxNodeFd];
std::atomic<uint32_t> g_minorOf[kMaxNodeFd];

// No answer of the boards takes this long without the server having gone, unless the call waits
// for a frame: a caller that waits looks this often whether the server is still there.
constexpr int kAnswerLookMs = 100;

// This process's id, kept at hand: the register requests look at it each time, and a system call
// for it would cost a good part of one.
std::atomic<pid_t> g_self{0};

pid_t self() {
    pid_t pid = g_self.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { g_self.store(getpid()); }); });
        pid = getpid();
        g_self.store(pid);
    }
    return pid;
}

int nodeOf(int fd) {
    return fd >= 0 && fd < kMaxNodeFd ? g_nodeOf[fd].load() - 1 : -1;
}

bool isNodePath(const char* path) {
    return path != nullptr && std::strncmp(path, "/dev/tolb", 9) == 0;
}

int systemClose(int fd) {
    return int(syscall(SYS_close, fd));
}

void* systemMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static std::atomic<void* (*)(void*, size_t, int, int, int, off_t)> real{nullptr};
    return w5sim::nextCall(real, "mmap")(address, length, protection, flags, fd, offset);
}

void systemMunmap(void* address, size_t length) {
    syscall(SYS_munmap, address, length);
}

// A new connection to the boards; -1 when they cannot be reached.
int connectBoards() {
    const char* name = std::getenv(w5sim::kPcieSocketVariable);
    if (name == nullptr) return -1;
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t size = w5sim::pcieAbstractAddress(name, address);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        if (s >= 0) systemClose(s);
        return -1;
    }
    return s;
}

bool serverGone(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    static std::atomic<int (*)(pollfd*, nfds_t, int)> real{nullptr};
    return w5sim::nextCall(real, "poll")(&p, 1, 0) != 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// One request and its answer over a socket: the answer's result, with errno set when it is
// negative. An answer that is not whole is none: a board that cannot be reached has left the bus.
int64_t exchange(int socket, const PcieRequest& request, PcieAnswer& answer, int* fd) {
    int passed = -1;
    if (socket < 0 || !w5sim::pcieSendPacket(socket, &request, sizeof request, -1) ||
        w5sim::pcieReceivePacket(socket, &answer, sizeof answer, &passed) != ssize_t(sizeof answer)) {
        if (passed >= 0) systemClose(passed);
        errno = ENODEV;
        return -1;
    }
    if (fd != nullptr)
        *fd = passed;
    else if (passed >= 0)
        systemClose(passed);
    if (answer.result < 0) errno = answer.error;
    return answer.result;
}

// ---- The register channel ---------------------------------------------------------------------

// The program's register channel: one for all its threads; a forked child makes its own.
struct RegisterChannel {
    std::mutex lock; // one request at a time
    pid_t owner = 0;
    int socket = -1; // the channel's own connection
    PcieChannel* channel = nullptr;
    uint32_t placed = 0; // requests placed: the count this program gave
    bool gone = false;   // the server has gone: every request fails at once
};
std::atomic<RegisterChannel*> g_channel{nullptr};
std::atomic<pid_t> g_noChannel{0}; // the process whose channel could not be had

RegisterChannel* openChannel() {
    const int s = connectBoards();
    PcieAnswer answer{};
    int file = -1;
    void* view = MAP_FAILED;
    if (exchange(s, w5sim::pcieRequest(PcieCall::RegisterChannel, -1), answer, &file) == 0 && file >= 0)
        view = systemMmap(nullptr, sizeof(PcieChannel), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (file >= 0) systemClose(file);
    if (view == MAP_FAILED) {
        if (s >= 0) systemClose(s);
        return nullptr;
    }
    auto* c = new RegisterChannel;
    c->owner = self();
    c->socket = s;
    c->channel = static_cast<PcieChannel*>(view);
    return c;
}

// This process's register channel, made at its first use; null when it cannot be had (the
// register requests then go the ioctl's way).
RegisterChannel* registerChannel() {
    const pid_t me = self();
    RegisterChannel* current = g_channel.load(std::memory_order_acquire);
    if (current != nullptr && current->owner == me) return current;
    if (g_noChannel.load() == me) return nullptr;
    RegisterChannel* made = openChannel();
    if (made == nullptr) {
        g_noChannel.store(me);
        return nullptr;
    }
    // A forked child leaves its parent's channel where it is: another thread may still be there.
    if (g_channel.compare_exchange_strong(current, made)) return made;
    systemMunmap(made->channel, sizeof(PcieChannel)); // another thread made it first
    systemClose(made->socket);
    delete made;
    return current->owner == me ? current : nullptr;
}

// One register request through the channel (under its lock): the answer's result, with errno
// set when it is negative, and the values read in `values` (`count` of them). An answer that is
// not the request's, or a server that has gone, is a board that has left the bus.
int channelRequest(RegisterChannel& c, const PcieSlot& slot, uint32_t* values, uint32_t count) {
    PcieChannel& channel = *c.channel;
    if (c.gone) {
        errno = ENODEV;
        return -1;
    }
    std::memcpy(&channel.slot, &slot, sizeof slot);
    const uint32_t placed = ++c.placed;
    w5sim::pcieSignal(channel.placed, placed, channel.serverAsleep);
    for (;;) {
        const uint32_t made = std::atomic_ref(channel.made).load(std::memory_order_acquire);
        if (made == placed) break;
        if (!w5sim::pcieAwait(channel.made, made, channel.clientAsleep, channel.clientCpu, channel.serverCpu,
                              kAnswerLookMs) &&
            serverGone(c.socket)) {
            c.gone = true;
            errno = ENODEV;
            return -1;
        }
    }
    PcieAnswer answer;
    std::memcpy(&answer, &channel.reply, sizeof answer);
    if (answer.result < 0) {
        errno = answer.error;
        return -1;
    }
    if (answer.values != count) {
        errno = ENODEV;
        return -1;
    }
    std::memcpy(values, channel.values, size_t(count) * 4);
    return 0;
}

// ---- The calls ---------------------------------------------------------------------------------

// This thread's connection to the boards; a forked child makes its own.
struct Connection {
    int socket = -1;
    pid_t owner = 0;
    ~Connection() {
        if (socket >= 0) systemClose(socket);
    }
};
thread_local Connection t_connection;

// One call on the boards over this thread's connection.
int64_t call(const PcieRequest& request, PcieAnswer& answer, int* fd = nullptr) {
    Connection& c = t_connection;
    if (c.socket < 0 || c.owner != self()) {
        if (c.socket >= 0) systemClose(c.socket);
        c.socket = connectBoards();
        c.owner = self();
    }
    return exchange(c.socket, request, answer, fd);
}

// The boards' register page, mapped at its first use; null when the boards cannot be reached.
std::atomic<const PcieRegisterPage*> g_page{nullptr};

const PcieRegisterPage* registerPage() {
    if (const PcieRegisterPage* page = g_page.load(std::memory_order_acquire)) return page;
    PcieAnswer answer{};
    int fd = -1;
    if (call(w5sim::pcieRequest(PcieCall::RegisterPage, -1), answer, &fd) < 0 || fd < 0) {
        if (fd >= 0) systemClose(fd);
        return nullptr;
    }
    void* view = systemMmap(nullptr, sizeof(PcieRegisterPage), PROT_READ, MAP_SHARED, fd, 0);
    systemClose(fd);
    if (view == MAP_FAILED) return nullptr;
    const auto* mapped = static_cast<const PcieRegisterPage*>(view);
    const PcieRegisterPage* expected = nullptr;
    if (g_page.compare_exchange_strong(expected, mapped)) return mapped;
    systemMunmap(view, sizeof(PcieRegisterPage)); // another thread mapped it first
    return expected;
}

// Without boards there is no node: the program sees no driver (nor does umockdev take the path).
int nodeOpen(const char* path) {
    if (std::getenv(w5sim::kPcieSocketVariable) == nullptr) {
        errno = ENOENT;
        return -1;
    }
    PcieRequest q = w5sim::pcieRequest(PcieCall::Open, -1);
    std::strncpy(q.path, path, sizeof q.path - 1);
    PcieAnswer answer{};
    int fd = -1;
    if (call(q, answer, &fd) < 0) return -1;
    if (fd < 0 || fd >= kMaxNodeFd || answer.result > INT32_MAX - 1) {
        if (fd >= 0) systemClose(fd);
        errno = EMFILE;
        return -1;
    }
    unsigned minor = w5sim::kPcieRegisterPageBoards;
    if (std::sscanf(path, "/dev/tolb%u", &minor) != 1) minor = w5sim::kPcieRegisterPageBoards;
    g_minorOf[fd].store(minor);
    g_nodeOf[fd].store(int(answer.result) + 1);
    return fd;
}

int nodeClose(int fd, int node) {
    PcieAnswer answer{};
    call(w5sim::pcieRequest(PcieCall::Close, node), answer);
    g_nodeOf[fd].store(0);
    return systemClose(fd);
}

int forwardIoctl(int node, unsigned long command, void* argument) {
    PcieAnswer answer{};
    return int(call(w5sim::pcieRequest(PcieCall::Ioctl, node, command, uintptr_t(argument)), answer));
}

bool isRegisterCommand(unsigned long command) {
    return command == cmd::kRegisterRead || command == cmd::kRegisterWrite || command == cmd::kRegisterReadN;
}

// A register request. Its record is read here (the library's own memory, as the driver copies
// it); a read of a register that a read does not change comes from the register page, as does
// a write that would change nothing; every other request is made through the channel. The values read go
// where the record points, as the driver writes them. Without a channel, or for a read of more values than an
// answer carries, the request goes the ioctl's way.
int registerIoctl(int fd, int node, unsigned long command, void* argument) {
    RegisterChannel* c = FitsDriverAddress(argument) ? registerChannel() : nullptr;
    if (c == nullptr) return forwardIoctl(node, command, argument);
    uint32_t record[5];
    std::memcpy(record, argument, sizeof record);
    const uint32_t offset = record[1], width = record[2];
    const uint32_t count = command == cmd::kRegisterWrite   ? 0
                           : command == cmd::kRegisterReadN ? record[3]
                                                            : 1;
    uint32_t* out = reinterpret_cast<uint32_t*>(uintptr_t(record[4]));
    const PcieRegisterPage* page = registerPage();
    uint32_t value = 0;
    if (count >= 1 && count <= cmd::kMostReads && (width == 1 || width == 2 || width == 4) &&
        page != nullptr && w5sim::pcieRegisterOnPage(*page, g_minorOf[fd].load(), offset, value)) {
        std::fill_n(out, count, value);
        return 0;
    }
    // A write of what the register holds, where that starts nothing, is made by being left out.
    if (command == cmd::kRegisterWrite && width == 4 && page != nullptr &&
        w5sim::pcieWriteChangesNothing(*page, g_minorOf[fd].load(), offset, record[4]))
        return 0;
    if (count > w5sim::kPcieAnswerValues) return forwardIoctl(node, command, argument);
    uint32_t values[w5sim::kPcieAnswerValues];
    std::lock_guard guard(c->lock);
    if (channelRequest(
            *c, PcieSlot{uint32_t(command), node, {record[0], record[1], record[2], record[3], record[4]}, 0},
            values, count) != 0)
        return -1;
    if (count > 0) std::memcpy(out, values, size_t(count) * 4); // a write has no answer address
    return 0;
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
    if (const int node = nodeOf(fd); node >= 0)
        return isRegisterCommand(request) ? registerIoctl(fd, node, request, argument)
                                          : forwardIoctl(node, request, argument);
    static std::atomic<int (*)(int, unsigned long, ...)> real{nullptr};
    return w5sim::nextCall(real, "ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) void* mmap(void* address, size_t length, int protection, int flags,
                                                  int fd, off_t offset) {
    if (const int node = nodeOf(fd); node >= 0) {
        PcieAnswer answer{};
        int memory = -1;
        if (call(w5sim::pcieRequest(PcieCall::Mmap, node, uint64_t(offset), length), answer, &memory) < 0 ||
            memory < 0) {
            if (memory >= 0) systemClose(memory);
            return MAP_FAILED;
        }
        void* view = systemMmap(address, length, protection, flags, memory, 0);
        systemClose(memory);
        return view;
    }
    return systemMmap(address, length, protection, flags, fd, offset);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t length) {
    if (const int node = nodeOf(fd); node >= 0) {
        PcieAnswer answer{};
        const int64_t n = call(w5sim::pcieRequest(PcieCall::Read, node, length), answer);
        if (n > int64_t(std::min(length, sizeof answer.word))) { // more than was asked for
            errno = EIO;
            return -1;
        }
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
        PcieRequest q = w5sim::pcieRequest(PcieCall::Ppoll, node, uint16_t(fds->events));
        q.timeoutNs = ns;
        PcieAnswer answer{};
        const int64_t n = call(q, answer);
        fds->revents = n < 0 ? 0 : answer.revents;
        return n < 0 ? -1 : int(std::min<int64_t>(n, 1));
    }
    static std::atomic<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)> real{nullptr};
    return w5sim::nextCall(real, "ppoll")(fds, count, timeout, mask);
}
#pragma GCC diagnostic pop

} // extern "C"
