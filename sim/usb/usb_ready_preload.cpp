// The host side of the URB-ready notice (ready_notice.h), preloaded in front of umockdev's
// library: every usbdevfs node the program opens gets an eventfd that the test bed signals, and
// poll waits on that eventfd where the program waits for the node to become writable, as the
// kernel's node does only while a URB is ready to reap. The eventfd counts the URBs that became
// reapable, so a reap that would find none answers EAGAIN here, without the round trip to the
// test bed that libusb's last reap of every round would cost.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "next_call.h"
#include "usb/ready_notice.h"

namespace {

constexpr int kTrackedNodes = 4096; // descriptors from this number on are left as umockdev has them

struct Node {
    std::atomic<int> eventFd{-1};
    // URBs signalled and not yet reaped; more when a signal had no URB (an unplug's), never fewer.
    std::atomic<uint64_t> ready{0};
};
Node g_nodes[kTrackedNodes];

Node* tracked(int fd) {
    if (fd < 0 || fd >= kTrackedNodes) return nullptr;
    return g_nodes[fd].eventFd.load(std::memory_order_acquire) >= 0 ? &g_nodes[fd] : nullptr;
}

int nextIoctl(int fd, unsigned long request, void* argument) {
    static std::atomic<int (*)(int, unsigned long, ...)> real{nullptr};
    return w5sim::nextCall(real, "ioctl")(fd, request, argument);
}

int nextClose(int fd) {
    static std::atomic<int (*)(int)> real{nullptr};
    return w5sim::nextCall(real, "close")(fd);
}

// A newly opened usbdevfs node: the test bed takes its eventfd, or the node stays as it is.
void track(int fd, const char* path) {
    if (fd < 0 || fd >= kTrackedNodes || path == nullptr || std::strncmp(path, "/dev/bus/usb/", 13) != 0) return;
    const int saved = errno;
    const int eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    w5sim::ReadyNotice notice{int32_t(getpid()), eventFd};
    const int answer = eventFd >= 0 ? nextIoctl(fd, w5sim::kReadyNoticeRequest, &notice) : -1;
    if (answer == 0) {
        g_nodes[fd].ready.store(0);
        g_nodes[fd].eventFd.store(eventFd, std::memory_order_release);
    } else if (eventFd >= 0) {
        nextClose(eventFd);
    }
    errno = saved;
}

// Takes the eventfd's signals into the node's count: a URB that becomes ready after this signals anew.
uint64_t collect(Node& node) {
    uint64_t count = 0;
    const int saved = errno;
    while (::read(node.eventFd.load(), &count, sizeof count) == ssize_t(sizeof count))
        node.ready.fetch_add(count);
    errno = saved;
    return node.ready.load();
}

// Takes `count` off the node's count, down to 0 at most.
void takeReady(Node& node, uint64_t count) {
    uint64_t now = node.ready.load();
    while (!node.ready.compare_exchange_weak(now, now - std::min(now, count))) {
    }
}

// A reap without waiting: answered here when no URB was signalled. A reap that finds none ends
// every signal counted before it (those URBs were reaped, or the signal had none); signals taken
// meanwhile stay.
int reapWithoutWaiting(Node& node, int fd, void* argument) {
    const uint64_t before = collect(node);
    if (before == 0) {
        errno = EAGAIN;
        return -1;
    }
    const int result = nextIoctl(fd, USBDEVFS_REAPURBNDELAY, argument);
    const bool none = result < 0 && errno == EAGAIN;
    if (result == 0 || none) takeReady(node, none ? before : 1);
    return result;
}

template <typename Open, typename... Mode>
int openTracked(std::atomic<Open>& real, const char* name, const char* path, int flags, Mode... mode) {
    const int fd = w5sim::nextCall(real, name)(path, flags, mode...);
    track(fd, path);
    return fd;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = w5sim::openMode(flags, arguments);
    va_end(arguments);
    static std::atomic<int (*)(const char*, int, ...)> real{nullptr};
    return openTracked(real, "open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = w5sim::openMode(flags, arguments);
    va_end(arguments);
    static std::atomic<int (*)(const char*, int, ...)> real{nullptr};
    return openTracked(real, "open64", path, flags, mode);
}

// The checked forms that fortified callers (libusb among them) use.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
    static std::atomic<int (*)(const char*, int)> real{nullptr};
    return openTracked(real, "__open_2", path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
    static std::atomic<int (*)(const char*, int)> real{nullptr};
    return openTracked(real, "__open64_2", path, flags);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (Node* node = tracked(fd)) nextClose(node->eventFd.exchange(-1));
    return nextClose(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    Node* node = request == USBDEVFS_REAPURBNDELAY ? tracked(fd) : nullptr;
    return node ? reapWithoutWaiting(*node, fd, argument) : nextIoctl(fd, request, argument);
}

// The system's declaration marks the array as written only; this stand-in reads it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
    static std::atomic<int (*)(pollfd*, nfds_t, int)> real{nullptr};
    bool any = false, ready = false;
    for (nfds_t i = 0; i < count; ++i) {
        Node* node = (fds[i].events & POLLOUT) ? tracked(fds[i].fd) : nullptr;
        any |= node != nullptr;
        ready |= node && collect(*node) != 0;
    }
    if (!any) return w5sim::nextCall(real, "poll")(fds, count, timeout);
    // The nodes' eventfds in their place; a node with a URB signalled answers at once.
    std::vector<pollfd> waits(fds, fds + count);
    for (pollfd& w : waits)
        if (const Node* node = (w.events & POLLOUT) ? tracked(w.fd) : nullptr) w = {node->eventFd.load(), POLLIN, 0};
    const int result = w5sim::nextCall(real, "poll")(waits.data(), count, ready ? 0 : timeout);
    if (result < 0) return result;
    int answered = 0;
    for (nfds_t i = 0; i < count; ++i) {
        Node* node = (fds[i].events & POLLOUT) ? tracked(fds[i].fd) : nullptr;
        fds[i].revents = node ? (collect(*node) != 0 ? POLLOUT : 0) : waits[i].revents;
        answered += fds[i].revents != 0;
    }
    return answered;
}
#pragma GCC diagnostic pop

} // extern "C"
