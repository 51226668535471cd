#include "pcie/pcie_server.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "pcie/pcie_camera.h"
#include "pcie/pcie_wire.h"
#include "platform/driver_port.h"
#include "usb/client_memory.h"

namespace w5sim {
namespace {

bool ReadClient(pid_t pid, uintptr_t address, void* out, size_t length) {
    return readClientMemory(pid, address, {static_cast<uint8_t*>(out), length});
}

bool WriteClient(pid_t pid, uintptr_t address, const void* data, size_t length) {
    return writeClientMemory(pid, address, {static_cast<const uint8_t*>(data), length});
}

sockaddr_un AbstractAddress(const std::string& name, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 2));
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof address.sun_path - 2));
    return address;
}

// One call on a node, as the driver answers it in the client's stead.
PcieAnswer Answer(const PcieRequest& q, pid_t client, int& passFd) {
    const DriverPort& port = PcieBoardPort();
    PcieAnswer a{};
    errno = 0;
    switch (PcieCall(q.call)) {
    case PcieCall::Open: {
        char path[sizeof q.path + 1] = {};
        std::memcpy(path, q.path, sizeof q.path);
        a.result = pcieOpenNodeFor(path, client);
        passFd = int(a.result);
        break;
    }
    case PcieCall::Close:
        a.result = port.close(q.node);
        break;
    case PcieCall::Ioctl:
        a.result = port.ioctl(q.node, static_cast<unsigned long>(q.a), reinterpret_cast<void*>(uintptr_t(q.b)));
        break;
    case PcieCall::Mmap:
        passFd = pcieKernelMemory(q.node, off_t(q.a), size_t(q.b));
        a.result = passFd;
        break;
    case PcieCall::Ppoll: {
        pollfd p{q.node, short(q.a), 0};
        const timespec span{time_t(q.timeoutNs / 1000000000), long(q.timeoutNs % 1000000000)};
        a.result = port.ppoll(&p, 1, q.timeoutNs < 0 ? nullptr : &span, nullptr);
        a.revents = p.revents;
        break;
    }
    case PcieCall::Read:
        a.result = port.read(q.node, &a.word, std::min<uint64_t>(q.a, sizeof a.word));
        break;
    default:
        a.result = -1;
        errno = ENOSYS;
    }
    a.error = a.result < 0 ? errno : 0;
    return a;
}

} // namespace

PcieServer::~PcieServer() {
    stopping_ = true;
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard guard(lock_);
        for (int socket : sockets_)
            shutdown(socket, SHUT_RDWR);
    }
    for (std::thread& t : connections_)
        if (t.joinable()) t.join();
    for (int socket : sockets_)
        close(socket);
    if (listener_ < 0) return; // never started: the boards are not its own
    close(listener_);
    pcieDetachAll();
}

bool PcieServer::start(const std::vector<PcieBoardConfig>& boards, std::string& error) {
    PcieBed& bed = pcieBed();
    bed.readClient = ReadClient;
    bed.writeClient = WriteClient;
    for (size_t minor = 0; minor < boards.size(); ++minor) {
        // The flash's SPI engine moves a word in well under a microsecond: done before the
        // host's next register access reaches the board.
        PcieBoardConfig config = boards[minor];
        config.spiBusyReads = 0;
        PcieSensorChip chip;
        if (pcieSensorOfBoard(config, chip))
            pcieAttachCamera(uint32_t(minor), chip, config);
        else
            pcieAttach(uint32_t(minor), config);
    }
    name_ = "w5sim-pcie-" + std::to_string(getpid());
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = AbstractAddress(name_, length);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0) {
        error = std::string("board socket: ") + std::strerror(errno);
        return false;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

PcieBoard* PcieServer::board(uint32_t minor) const {
    std::lock_guard guard(pcieBed().lock);
    auto it = pcieBed().boards.find(minor);
    return it == pcieBed().boards.end() ? nullptr : it->second;
}

void PcieServer::acceptLoop() {
    while (!stopping_) {
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard guard(lock_);
        sockets_.push_back(socket);
        connections_.emplace_back([this, socket] { serve(socket); });
    }
}

void PcieServer::serve(int socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
    {
        std::lock_guard guard(lock_);
        ++connectionsOf_[peer.pid];
    }
    PcieRequest request;
    while (!stopping_ && pcieReceivePacket(socket, &request, sizeof request, nullptr)) {
        int passFd = -1;
        const PcieAnswer answer = Answer(request, peer.pid, passFd);
        const bool sent = pcieSendPacket(socket, &answer, sizeof answer, passFd);
        // The node's own file stays the server's; kernel memory went with the answer.
        if (passFd >= 0 && PcieCall(request.call) == PcieCall::Mmap) close(passFd);
        if (!sent) break;
    }
    {
        std::lock_guard guard(lock_);
        std::erase(sockets_, socket);
        close(socket);
    }
    connectionEnded(peer.pid);
}

// When the last connection of a process ends, the process is watched until it has ended (or
// connects again), then its nodes are closed: a thread of a live program may have left.
void PcieServer::connectionEnded(pid_t client) {
    {
        std::lock_guard guard(lock_);
        if (--connectionsOf_[client] > 0) return;
    }
    const int process = int(syscall(SYS_pidfd_open, client, 0));
    while (process >= 0 && !stopping_) {
        pollfd ended{process, POLLIN, 0};
        if (poll(&ended, 1, 200) > 0) break;
        std::lock_guard guard(lock_);
        if (connectionsOf_[client] > 0) {
            close(process);
            return;
        }
    }
    if (process >= 0) close(process);
    pcieForgetProcess(client);
}

} // namespace w5sim
