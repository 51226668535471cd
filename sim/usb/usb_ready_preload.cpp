// The host side of the URB-ready notice (ready_notice.h), preloaded in front of umockdev's
// library: every usbdevfs node the program opens gets a pipe whose write end the test bed takes.
// The test bed puts the address of each URB it finished into the pipe; poll waits on the pipe
// where the program waits for the node to become writable, as the kernel's node does only while
// a URB is ready to reap, and a reap takes the next address from the pipe (the test bed has
// written the URB's status and length before it). A submission goes through the node's own
// socket pair to a thread of the test bed's, not through umockdev: a request costs that one
// round trip.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "next_call.h"
#include "usb/ready_notice.h"

namespace {

constexpr int kTrackedNodes = 4096; // descriptors from this number on are left as umockdev has them

// Each tracked node's pipe, the end the test bed's addresses come out of, plus one (0 for other
// descriptors: the table is zero before any constructor runs).
std::atomic<int> g_pipes[kTrackedNodes];
// The same for each tracked node's submission channel, and the lock that keeps one thread's
// submission and answer together.
std::atomic<int> g_channels[kTrackedNodes];
std::mutex g_channelLocks[kTrackedNodes];

// The node's pipe, or -1.
int pipeOf(int fd) {
    if (fd < 0 || fd >= kTrackedNodes) return -1;
    return g_pipes[fd].load(std::memory_order_acquire) - 1;
}

// The node's submission channel, or -1.
int channelOf(int fd) {
    if (fd < 0 || fd >= kTrackedNodes) return -1;
    return g_channels[fd].load(std::memory_order_acquire) - 1;
}

int nextIoctl(int fd, unsigned long request, void* argument) {
    static std::atomic<int (*)(int, unsigned long, ...)> real{nullptr};
    return w5sim::nextCall(real, "ioctl")(fd, request, argument);
}

int nextClose(int fd) {
    static std::atomic<int (*)(int)> real{nullptr};
    return w5sim::nextCall(real, "close")(fd);
}

// A newly opened usbdevfs node: the test bed takes the write end of its pipe, or the node stays
// as it is.
void track(int fd, const char* path) {
    if (fd < 0 || fd >= kTrackedNodes || path == nullptr || std::strncmp(path, "/dev/bus/usb/", 13) != 0) return;
    const int saved = errno;
    int ends[2], channel[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) channel[0] = channel[1] = -1;
        w5sim::ReadyNotice notice{int32_t(getpid()), ends[1], channel[1]};
        const bool taken = nextIoctl(fd, w5sim::kReadyNoticeRequest, &notice) == 0;
        nextClose(ends[1]); // the test bed holds its own copies
        if (channel[1] >= 0) nextClose(channel[1]);
        if (taken) {
            g_pipes[fd].store(ends[0] + 1, std::memory_order_release);
            if (channel[0] >= 0) g_channels[fd].store(channel[0] + 1, std::memory_order_release);
        } else {
            nextClose(ends[0]);
            if (channel[0] >= 0) nextClose(channel[0]);
        }
    }
    errno = saved;
}

// A reap without waiting: the next finished URB from the pipe, or EAGAIN when there is none
// yet; the test bed's answer where the pipe says to ask it.
int reapWithoutWaiting(int pipe, int fd, void* argument) {
    const int saved = errno;
    w5sim::ReapedUrb address = 0;
    if (::read(pipe, &address, sizeof address) != ssize_t(sizeof address)) {
        errno = EAGAIN;
        return -1;
    }
    errno = saved;
    if (address == w5sim::kReapAtTheTestBed) return nextIoctl(fd, USBDEVFS_REAPURBNDELAY, argument);
    std::memcpy(argument, &address, sizeof(void*));
    return 0;
}

// A submission through the node's channel; through umockdev when the test bed has closed it.
int submitThroughChannel(int channel, int fd, void* argument) {
    const int saved = errno;
    std::lock_guard<std::mutex> lock(g_channelLocks[fd]);
    const w5sim::SubmittedUrb address = reinterpret_cast<uintptr_t>(argument);
    w5sim::SubmitAnswer answer{};
    ssize_t sent = 0, got = 0;
    do sent = send(channel, &address, sizeof address, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent == ssize_t(sizeof address)) {
        do got = recv(channel, &answer, sizeof answer, 0);
        while (got < 0 && errno == EINTR);
    }
    if (got != ssize_t(sizeof answer)) {
        errno = saved;
        return nextIoctl(fd, USBDEVFS_SUBMITURB, argument);
    }
    errno = answer.result < 0 ? answer.error : saved;
    return answer.result;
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
    if (pipeOf(fd) >= 0) nextClose(g_pipes[fd].exchange(0) - 1);
    if (channelOf(fd) >= 0) nextClose(g_channels[fd].exchange(0) - 1);
    return nextClose(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (const int channel = request == USBDEVFS_SUBMITURB ? channelOf(fd) : -1; channel >= 0)
        return submitThroughChannel(channel, fd, argument);
    const int pipe = request == USBDEVFS_REAPURBNDELAY ? pipeOf(fd) : -1;
    return pipe >= 0 ? reapWithoutWaiting(pipe, fd, argument) : nextIoctl(fd, request, argument);
}

// umockdev's library pauses for no time after every ioctl it sends to the test bed: such a pause
// sleeps for the timer slack (some 50 us and the wake-up), as long as the test bed takes for a
// request, and a yield in its place hands the rest of a time slice (milliseconds) to any busy
// program on the core. The request is answered by then: a pause for no time is none.
__attribute__((visibility("default"))) int usleep(useconds_t microseconds) {
    if (microseconds == 0) return 0;
    static std::atomic<int (*)(useconds_t)> real{nullptr};
    return w5sim::nextCall(real, "usleep")(microseconds);
}

// The system's declaration marks the array as written only; this stand-in reads it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
    static std::atomic<int (*)(pollfd*, nfds_t, int)> real{nullptr};
    auto pipeFor = [](const pollfd& p) { return (p.events & POLLOUT) ? pipeOf(p.fd) : -1; };
    bool any = false;
    for (nfds_t i = 0; i < count; ++i)
        any |= pipeFor(fds[i]) >= 0;
    if (!any) return w5sim::nextCall(real, "poll")(fds, count, timeout);
    // The nodes' pipes in their place: a node is writable while its pipe holds a URB.
    std::vector<pollfd> waits(fds, fds + count);
    for (pollfd& w : waits)
        if (const int pipe = pipeFor(w); pipe >= 0) w = {pipe, POLLIN, 0};
    const int result = w5sim::nextCall(real, "poll")(waits.data(), count, timeout);
    if (result < 0) return result;
    // A pipe the test bed no longer writes to (it let the host go) shows as a node that is gone.
    auto asNode = [](short pipe) {
        return short(((pipe & POLLIN) ? POLLOUT : 0) | ((pipe & (POLLHUP | POLLERR)) ? POLLERR | POLLHUP : 0));
    };
    int answered = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = pipeFor(fds[i]) >= 0 ? asNode(waits[i].revents) : waits[i].revents;
        answered += fds[i].revents != 0;
    }
    return answered;
}
#pragma GCC diagnostic pop

} // extern "C"
