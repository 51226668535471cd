#include "pcie/pcie_wire.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <linux/futex.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w5sim {

PcieRequest pcieRequest(PcieCall call, int node, uint64_t a, uint64_t b) {
    PcieRequest q{};
    q.call = uint32_t(call);
    q.node = node;
    q.a = a;
    q.b = b;
    return q;
}

socklen_t pcieAbstractAddress(const char* name, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const size_t length = std::min(std::strlen(name), sizeof address.sun_path - 2);
    std::memcpy(address.sun_path + 1, name, length); // a leading zero: abstract, it leaves no file
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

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

ssize_t pcieReceivePacket(int socket, void* data, size_t most, int* fd) {
    iovec piece{data, most};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    // MSG_TRUNC: the packet's own length, also when it is longer than the room for it.
    while ((received = syscall(SYS_recvmsg, socket, &message, MSG_CMSG_CLOEXEC | MSG_TRUNC)) < 0 &&
           errno == EINTR) {
    }
    int passed = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
    if (fd != nullptr && received > 0 && size_t(received) <= most) {
        *fd = passed;
    } else if (passed >= 0) {
        syscall(SYS_close, passed);
    }
    return received;
}

namespace {

// How long a side spins for the other's count before it sleeps: longer than a program takes from
// one register access to the next, far shorter than a time slice. It does not yield as it spins:
// on a busy core a yield hands the rest of a time slice (milliseconds) to another program, once
// per request. A side whose peer last waited on its own processor does not spin at all: the peer
// cannot answer before the spinner's time slice ends.
constexpr auto kSpin = std::chrono::microseconds(20);

// The page is mapped read-only in a program: its words are loaded as atomics without a
// reference that could store.
uint32_t Load(const uint32_t& word, int order) {
    return __atomic_load_n(&word, order);
}

// Reads a board's words on the page under its sequence lock: true when `read` saw one state.
// The sequence and the words are sequentially consistent loads, as the server's stores are: no
// fence, which ThreadSanitizer does not take.
template <typename Read> bool ReadBoard(const PcieRegisterPage& page, uint32_t minor, Read read) {
    if (minor >= kPcieRegisterPageBoards) return false;
    const PcieBoardRegisters& board = page.boards[minor];
    const uint32_t before = Load(board.sequence, __ATOMIC_SEQ_CST);
    if (before & 1) return false;
    read(board);
    return Load(board.sequence, __ATOMIC_SEQ_CST) == before;
}

} // namespace

bool pcieRegisterOnPage(const PcieRegisterPage& page, uint32_t minor, uint32_t offset, uint32_t& value) {
    if (offset % 4 != 0 || offset / 4 >= kPcieRegisterWords) return false;
    const uint32_t i = offset / 4;
    uint32_t asRead = 0;
    return ReadBoard(page, minor,
                     [&](const PcieBoardRegisters& board) {
                         asRead = Load(board.asRead[i / 32], __ATOMIC_SEQ_CST);
                         value = Load(board.values[i], __ATOMIC_SEQ_CST);
                     }) &&
           (asRead >> (i % 32) & 1);
}

bool pcieWriteChangesNothing(const PcieRegisterPage& page, uint32_t minor, uint32_t offset, uint32_t value) {
    if (offset % 4 != 0 || offset / 4 >= kPcieRegisterWords) return false;
    const uint32_t i = offset / 4;
    uint32_t asWritten = 0, shown = 0;
    return ReadBoard(page, minor,
                     [&](const PcieBoardRegisters& board) {
                         asWritten = Load(board.asWritten[i / 32], __ATOMIC_SEQ_CST);
                         shown = Load(board.values[i], __ATOMIC_SEQ_CST);
                     }) &&
           (asWritten >> (i % 32) & 1) && shown == value;
}

void pcieSignal(uint32_t& word, uint32_t value, const uint32_t& asleep) {
    std::atomic_ref(word).store(value, std::memory_order_seq_cst);
    if (Load(asleep, __ATOMIC_SEQ_CST) != 0)
        syscall(SYS_futex, &word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
}

bool pcieAwait(uint32_t& word, uint32_t seen, uint32_t& asleep, uint32_t& cpu, const uint32_t& peerCpu,
               int timeoutMs) {
    const int mine = sched_getcpu();
    std::atomic_ref(cpu).store(uint32_t(mine), std::memory_order_relaxed);
    const bool peerHere = mine >= 0 && Load(peerCpu, __ATOMIC_RELAXED) == uint32_t(mine);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 1; !peerHere; ++i) {
        if (Load(word, __ATOMIC_ACQUIRE) != seen) return true;
        if (i % 64 == 0 && std::chrono::steady_clock::now() - start > kSpin) break;
        __builtin_ia32_pause();
    }
    // Asleep counts the sleepers and is raised before the count is looked at again; a signal
    // stores the count before it looks at asleep: one of the two sees the other.
    const timespec limit{timeoutMs / 1000, long(timeoutMs % 1000) * 1000000L};
    std::atomic_ref(asleep).fetch_add(1, std::memory_order_seq_cst);
    if (Load(word, __ATOMIC_SEQ_CST) == seen) syscall(SYS_futex, &word, FUTEX_WAIT, seen, &limit, nullptr, 0);
    std::atomic_ref(asleep).fetch_sub(1, std::memory_order_relaxed);
    return Load(word, __ATOMIC_ACQUIRE) != seen;
}

} // namespace w5sim
