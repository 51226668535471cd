#include "pcie/pcie_wire.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w5sim {

bool pcieSendPacket(int socket, const void* data, size_t length, int fd) {
    iovec piece{const_cast<void*>(data), length};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ssize_t sent;
    // The system's call itself: a preloaded library in front of it (umockdev's) costs a lookup
    // on every register access.
    while ((sent = syscall(SYS_sendmsg, socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == ssize_t(length);
}

bool pcieReceivePacket(int socket, void* data, size_t length, int* fd) {
    iovec piece{data, length};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    while ((received = syscall(SYS_recvmsg, socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int passed = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
    const bool whole = received == ssize_t(length) && !(message.msg_flags & MSG_TRUNC);
    if (fd != nullptr && whole) {
        *fd = passed;
    } else if (passed >= 0) {
        syscall(SYS_close, passed);
    }
    return whole;
}

} // namespace w5sim
