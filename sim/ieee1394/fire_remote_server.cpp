// The bus's side of the shared 1394 bus: every connection is one handle of this process's bus,
// served by a thread of its own that makes the client's libraw1394 calls here (client_door.h).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "client_door.h"
#include "ieee1394/fire_remote.h"
#include "ieee1394/fire_socket.h"
#include "ieee1394/raw1394_calls.h"

namespace w5sim {

using namespace fireremote;

namespace {

// What one client may hold at once, and all of them: a thread and a handle per connection.
constexpr unsigned kMostConnectionsOfAClient = 64;
constexpr unsigned kMostConnections = 1024;

// The packets a handle received in one pass, each its 32-bit length and its bytes.
int CollectPacket(raw1394_handle* h, unsigned char* data, unsigned int length, unsigned char, unsigned char,
                  unsigned char, unsigned int, unsigned int) {
    auto* out = static_cast<std::vector<uint8_t>*>(raw1394_get_userdata(h));
    const uint32_t n = length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&n);
    out->insert(out->end(), bytes, bytes + 4);
    out->insert(out->end(), data, data + length);
    return 0;
}

// Makes one call of the client's on the handle; the answer's bytes go to `out`.
FireReply Call(raw1394_handle*& h, std::vector<uint8_t>& packets, const FireRequest& q,
               const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int& passed) {
    FireReply r{};
    errno = 0;
    const auto op = Op(q.op);
    if (op != Op::NewHandle && h == nullptr) {
        r.result = -1;
        r.error = EBADF;
        return r;
    }
    switch (op) {
    case Op::NewHandle:
        if (h != nullptr) {
            errno = EBUSY;
            r.result = -1;
            break;
        }
        h = raw1394_new_handle_on_port(q.a);
        if (h == nullptr) {
            r.result = -1;
            break;
        }
        raw1394_set_userdata(h, &packets);
        passed = raw1394_get_fd(h);
        break;
    case Op::BusresetNotify:
        r.result = raw1394_busreset_notify(h, q.a);
        break;
    case Op::Generation:
        r.result = int32_t(raw1394_get_generation(h));
        break;
    case Op::Read:
        if (q.c > kLongestBlock) {
            errno = EINVAL;
            r.result = -1;
            break;
        }
        out.resize(q.c);
        r.result = raw1394_read(h, uint16_t(q.a), q.address, q.c, reinterpret_cast<uint32_t*>(out.data()));
        if (r.result != 0) out.clear();
        break;
    case Op::Write: {
        std::vector<uint8_t> data = in; // the call takes a mutable buffer
        data.resize(std::max<size_t>(data.size(), 4));
        r.result = raw1394_write(h, uint16_t(q.a), q.address, in.size(), reinterpret_cast<uint32_t*>(data.data()));
        break;
    }
    case Op::ChannelModify:
        r.result = raw1394_channel_modify(h, unsigned(q.a), int(q.b));
        break;
    case Op::IsoRecvInit:
        // The client keeps its own ring; here a pass of packets is all the bus hands over at once.
        if (q.b == 0 || q.c == 0 || q.c > kLargestPacket) {
            errno = EINVAL;
            r.result = -1;
        } else if (uint64_t(q.b) * q.c > kMostRingBytes) {
            errno = ENOMEM;
            r.result = -1;
        } else {
            r.result =
                raw1394_iso_recv_init(h, CollectPacket, std::min(q.b, kFirePacketsPerPass), q.c, q.a, 0, 0);
        }
        break;
    case Op::IsoRecvStart:
        r.result = raw1394_iso_recv_start(h, -1, -1, 0);
        break;
    case Op::IsoStop:
        raw1394_iso_stop(h);
        break;
    case Op::IsoShutdown:
        raw1394_iso_shutdown(h);
        break;
    case Op::Iterate:
        packets.clear();
        r.result = FireDeliverPackets(h);
        out.swap(packets);
        break;
    default:
        errno = EINVAL;
        r.result = -1;
    }
    r.error = r.result < 0 ? errno : 0;
    r.length = uint32_t(out.size());
    return r;
}

} // namespace

struct FireBusServer::State {
    std::string name;
    ClientDoor door{{kMostConnectionsOfAClient, kMostConnections}, Serve, Refuse};

    // Serves one connection until the client goes. A request longer than any the library makes
    // is refused, and ends the connection: what follows it cannot be told from its bytes.
    static void Serve(int fd, pid_t) {
        raw1394_handle* h = nullptr;
        std::vector<uint8_t> packets, in, out;
        for (;;) {
            FireRequest q;
            if (!ReceiveAll(fd, &q, sizeof q)) break;
            if (q.length > kLongestBlock) {
                const FireReply refused{-1, EINVAL, 0, 0};
                SendAll(fd, &refused, sizeof refused);
                break;
            }
            in.resize(q.length);
            if (!ReceiveAll(fd, in.data(), in.size())) break;
            out.clear();
            int passed = -1;
            const FireReply r = Call(h, packets, q, in, out, passed);
            if (!SendWithDescriptor(fd, &r, sizeof r, passed) || !SendAll(fd, out.data(), out.size())) break;
        }
        if (h != nullptr) raw1394_destroy_handle(h);
    }

    // A handle beyond the process's share: refused as a process's open beyond its descriptors.
    static void Refuse(int fd) {
        FireRequest q;
        recv(fd, &q, sizeof q, 0);
        const FireReply refused{-1, EMFILE, 0, 0};
        send(fd, &refused, sizeof refused, MSG_NOSIGNAL);
    }
};

FireBusServer::FireBusServer() : state_(std::make_shared<State>()) {}

FireBusServer::~FireBusServer() {
    state_->door.close();
}

bool FireBusServer::start(std::string& error) {
    State& s = *state_;
    static std::atomic<unsigned> servers{0};
    s.name = "w5sim-fire-" + std::to_string(getpid()) + "-" + std::to_string(servers++);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, s.name.data(), s.name.size()); // abstract: leaves no file
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + s.name.size());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        error = std::string("1394 bus socket: ") + std::strerror(errno);
        if (listener >= 0) close(listener);
        return false;
    }
    if (!s.door.open(listener, error)) {
        error = "1394 bus socket: " + error;
        return false;
    }
    return true;
}

const std::string& FireBusServer::name() const {
    return state_->name;
}

} // namespace w5sim
