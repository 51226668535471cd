/*
 * Moves exact byte counts over a stream socket, where one call may move fewer bytes than asked.
 * The descriptor variants make one message call that carries the descriptor, then leave the
 * remaining bytes to the plain loops. After a false result part of the message may already have
 * moved.
 */
#include "ieee1394/fire_socket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace w5sim {

bool SendAll(int fd, const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which by default ends the
        // process.
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t length) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed its end; a zero `length` skips the loop and succeeds.
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

namespace {

// A message of one run of bytes with room for one descriptor.
struct DescriptorMessage {
    iovec io;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};

    // `m` points into this object, so a copy would still refer to the original's buffers.
    DescriptorMessage(void* data, size_t length) : io{data, length} {
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
};

} // namespace

bool SendWithDescriptor(int fd, const void* data, size_t length, int descriptor) {
    if (descriptor < 0) return SendAll(fd, data, length);
    DescriptorMessage message(const_cast<void*>(data), length);
    msghdr& m = message.m;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
    ssize_t n;
    while ((n = sendmsg(fd, &m, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    // A zero `length` fails here, so a descriptor needs at least one byte beside it.
    if (n <= 0) return false;
    // The descriptor went with the first bytes: if 10 of 16 were sent, the last 6 go plain.
    return SendAll(fd, static_cast<const char*>(data) + n, length - size_t(n));
}

bool ReceiveWithDescriptor(int fd, void* data, size_t length, int& descriptor) {
    descriptor = -1;
    DescriptorMessage message(data, length);
    msghdr& m = message.m;
    ssize_t n;
    while ((n = recvmsg(fd, &m, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&descriptor, CMSG_DATA(c), sizeof(int));
    return ReceiveAll(fd, static_cast<char*>(data) + n, length - size_t(n));
}

} // namespace w5sim
