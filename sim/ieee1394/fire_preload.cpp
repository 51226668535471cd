// The libraw1394 calls of a program that simcam runs, preloaded: each handle is a connection to
// the bus that simcam (or a test) holds and serves (fire_remote.h), so that every program sees
// the same cameras. Without the bus's name in the environment there is a bus without ports.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "ieee1394/fire_remote.h"
#include "ieee1394/fire_socket.h"
#include "ieee1394/raw1394_calls.h"

using namespace w5sim::fireremote;

struct raw1394_handle {
    int socket = -1;
    int wake = -1; // the bus's descriptor of this handle: readable while packets wait
    std::mutex mutex; // one call at a time on the connection
    void* userdata = nullptr;
    // Isochronous reception: the packets are handed over in this process's own ring, a mapping
    // of its own as the kernel's receive buffer is to libraw1394 (gone at the shutdown, not kept
    // by the process's heap).
    IsoHandler handler = nullptr;
    unsigned bufPackets = 0, maxPacket = 0;
    int channel = -1;
    unsigned char* ring = nullptr;
    size_t ringBytes = 0;
    uint64_t ringPosition = 0;
};

namespace {

void UnmapRing(raw1394_handle* h) {
    if (h->ring) munmap(h->ring, h->ringBytes);
    h->ring = nullptr;
    h->ringBytes = 0;
}

// No answer of the bus takes this long; a bus that does not answer in it is gone.
constexpr int kAnswerSeconds = 10;
constexpr int kWaitMs = kAnswerSeconds * 1000;

// One call over the handle's connection: the result, or -1 with errno set. An answer longer than
// `most` bytes is none of this call's: the bus has gone.
int Call(raw1394_handle* h, Op op, int32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint64_t address = 0,
         const void* data = nullptr, uint32_t length = 0, std::vector<uint8_t>* answer = nullptr,
         uint32_t most = 0, int* descriptor = nullptr) {
    std::lock_guard lock(h->mutex);
    const FireRequest q{uint32_t(op), a, b, c, address, length, 0};
    FireReply r{};
    int passed = -1;
    if (!w5sim::SendAll(h->socket, &q, sizeof q) || !w5sim::SendAll(h->socket, data, length) ||
        !w5sim::ReceiveWithDescriptor(h->socket, &r, sizeof r, passed) || r.length > most) {
        if (passed >= 0) close(passed);
        errno = ENODEV; // the bus has gone
        return -1;
    }
    std::vector<uint8_t> bytes(r.length);
    if (!w5sim::ReceiveAll(h->socket, bytes.data(), bytes.size())) {
        if (passed >= 0) close(passed);
        errno = ENODEV;
        return -1;
    }
    if (answer) answer->swap(bytes);
    if (descriptor)
        *descriptor = passed;
    else if (passed >= 0)
        close(passed);
    if (r.result < 0) errno = r.error;
    return r.result;
}

int Connect(const char* name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t n = std::min(std::strlen(name), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name, n);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const timeval limit{kAnswerSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" {

raw1394_handle* raw1394_new_handle_on_port(int port) {
    const char* name = std::getenv(w5sim::kFireBusVariable);
    if (name == nullptr || *name == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    auto* h = new raw1394_handle;
    h->socket = Connect(name);
    if (h->socket < 0 || Call(h, Op::NewHandle, port, 0, 0, 0, nullptr, 0, nullptr, 0, &h->wake) != 0 ||
        h->wake < 0) {
        const int e = h->socket < 0 ? ENOENT : errno;
        if (h->socket >= 0) close(h->socket);
        delete h;
        errno = e;
        return nullptr;
    }
    return h;
}

void raw1394_destroy_handle(raw1394_handle* h) {
    if (h == nullptr) return;
    UnmapRing(h);
    close(h->socket);
    close(h->wake);
    delete h;
}

int raw1394_busreset_notify(raw1394_handle* h, int on) {
    return Call(h, Op::BusresetNotify, on);
}

unsigned int raw1394_get_generation(raw1394_handle* h) {
    return unsigned(Call(h, Op::Generation));
}

int raw1394_get_fd(raw1394_handle* h) {
    return h->wake;
}

void raw1394_set_userdata(raw1394_handle* h, void* data) {
    h->userdata = data;
}

void* raw1394_get_userdata(raw1394_handle* h) {
    return h->userdata;
}

int raw1394_read(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint32_t* buffer) {
    if (length > kLongestBlock) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> answer;
    if (Call(h, Op::Read, node, 0, uint32_t(length), address, nullptr, 0, &answer, uint32_t(length)) != 0)
        return -1;
    if (answer.size() != length) {
        errno = EIO;
        return -1;
    }
    std::memcpy(buffer, answer.data(), length);
    return 0;
}

int raw1394_write(raw1394_handle* h, uint16_t node, uint64_t address, size_t length, uint32_t* data) {
    if (length > kLongestBlock) {
        errno = EINVAL;
        return -1;
    }
    return Call(h, Op::Write, node, 0, 0, address, data, uint32_t(length));
}

int raw1394_channel_modify(raw1394_handle* h, unsigned int channel, int mode) {
    return Call(h, Op::ChannelModify, int32_t(channel), uint32_t(mode));
}

int raw1394_iso_recv_init(raw1394_handle* h, IsoHandler handler, unsigned int bufPackets, unsigned int maxPacket,
                          int channel, int, int) {
    if (bufPackets == 0 || maxPacket == 0 || maxPacket > kLargestPacket) {
        errno = EINVAL;
        return -1;
    }
    if (uint64_t(bufPackets) * maxPacket > kMostRingBytes) {
        errno = ENOMEM;
        return -1;
    }
    const size_t bytes = size_t(bufPackets) * maxPacket;
    void* ring =
        bytes ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : nullptr;
    if (ring == MAP_FAILED) {
        errno = ENOMEM;
        return -1;
    }
    if (Call(h, Op::IsoRecvInit, channel, bufPackets, maxPacket) != 0) {
        if (ring) munmap(ring, bytes);
        return -1;
    }
    UnmapRing(h);
    h->ring = static_cast<unsigned char*>(ring);
    h->ringBytes = bytes;
    h->handler = handler;
    h->bufPackets = bufPackets;
    h->maxPacket = maxPacket;
    h->channel = channel;
    return 0;
}

int raw1394_iso_recv_start(raw1394_handle* h, int, int, int) {
    if (Call(h, Op::IsoRecvStart) != 0) return -1;
    h->ringPosition = 0;
    return 0;
}

void raw1394_iso_stop(raw1394_handle* h) {
    Call(h, Op::IsoStop);
}

void raw1394_iso_shutdown(raw1394_handle* h) {
    Call(h, Op::IsoShutdown);
    h->handler = nullptr;
    UnmapRing(h);
}

// Waits (a bounded time) for packets and hands them to the receive handler; 0, or -1 when the
// handle cannot wait or the bus has gone.
int raw1394_loop_iterate(raw1394_handle* h) {
    pollfd p{h->wake, POLLIN, 0};
    const int ready = poll(&p, 1, kWaitMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    if (ready == 0) return 0;
    std::vector<uint8_t> packets;
    const uint32_t most = w5sim::kFirePacketsPerPass * (4 + h->maxPacket);
    if (Call(h, Op::Iterate, 0, 0, 0, 0, nullptr, 0, &packets, most) != 0) return -1;
    for (size_t at = 0; at + 4 <= packets.size();) {
        uint32_t length;
        std::memcpy(&length, packets.data() + at, 4);
        at += 4;
        if (length > packets.size() - at || h->handler == nullptr || h->bufPackets == 0) break;
        const uint32_t kept = std::min(length, h->maxPacket);
        unsigned char* slot = h->ring + (h->ringPosition++ % h->bufPackets) * h->maxPacket;
        std::memcpy(slot, packets.data() + at, kept);
        at += length;
        h->handler(h, slot, kept, uint8_t(h->channel), 1, 0, 0, 0);
    }
    return 0;
}

} // extern "C"
