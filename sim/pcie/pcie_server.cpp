#include "pcie/pcie_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "pcie/pcie_camera.h"
#include "platform/driver_port.h"
#include "usb/client_memory.h"

namespace w5sim {
namespace {

// What one client may hold at once, and all of them: a thread per connection, a descriptor per node.
constexpr unsigned kMostConnectionsOfAClient = 256;
constexpr unsigned kMostConnections = 1024;
constexpr size_t kMostNodesOfAClient = 64;
// A wait on a node, and for a client's next call, is made in slices this long, between which the
// server looks whether its client is still there.
constexpr int kWaitSliceMs = 100;
constexpr int64_t kWaitSliceNs = int64_t(kWaitSliceMs) * 1000000;

bool ReadClient(pid_t pid, uintptr_t address, void* out, size_t length) {
    return readClientMemory(pid, address, {static_cast<uint8_t*>(out), length});
}

bool WriteClient(pid_t pid, uintptr_t address, const void* data, size_t length) {
    return writeClientMemory(pid, address, {static_cast<const uint8_t*>(data), length});
}

// The register page of the running server (one in a process); null while none runs.
PcieRegisterPage* g_page = nullptr;

// Sequentially consistent, as the programs' loads of the page are: the sequence lock needs no fence.
void Store(uint32_t& word, uint32_t value) {
    std::atomic_ref(word).store(value, std::memory_order_seq_cst);
}

// Shows a board's registers on the page as reads give them now. Under the boards' lock, which
// makes the server the page's one writer.
void PublishReads(PcieBoard& board) {
    if (g_page == nullptr) return;
    for (const auto& [minor, b] : pcieBed().boards) {
        if (b != &board || minor >= kPcieRegisterPageBoards) continue;
        PcieBoardRegisters& shown = g_page->boards[minor];
        std::atomic_ref sequence(shown.sequence);
        const uint32_t before = sequence.load(std::memory_order_seq_cst);
        sequence.store(before + 1, std::memory_order_seq_cst);
        uint32_t asRead[kPcieRegisterWords / 32] = {}, asWritten[kPcieRegisterWords / 32] = {};
        for (uint32_t i = 0; i < kPcieRegisterWords; ++i) {
            uint32_t value = 0;
            const bool plain = pcieRegisterAsRead(board, i * 4, value);
            asRead[i / 32] |= uint32_t(plain) << (i % 32);
            asWritten[i / 32] |= uint32_t(plain && pcieRewriteChangesNothing(board, i * 4)) << (i % 32);
            Store(shown.values[i], plain ? value : 0);
        }
        for (uint32_t w = 0; w < kPcieRegisterWords / 32; ++w) {
            Store(shown.asRead[w], asRead[w]);
            Store(shown.asWritten[w], asWritten[w]);
        }
        sequence.store(before + 2, std::memory_order_seq_cst);
    }
}

// True when the client's end of the connection has closed.
bool ClientGone(int socket) {
    pollfd p{socket, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// A connection's channel, mapped here and handed to the client: sealed at its size, so that the
// client cannot cut it short under this process.
PcieChannel* MakeChannel(int& file) {
    file = memfd_create("tolb-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return nullptr;
    void* view = MAP_FAILED;
    if (ftruncate(file, sizeof(PcieChannel)) == 0 &&
        fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        view = mmap(nullptr, sizeof(PcieChannel), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (view != MAP_FAILED) return static_cast<PcieChannel*>(view);
    close(file);
    file = -1;
    return nullptr;
}

// Whether the process has ended (a zombie too: it holds no files any more).
bool ProcessEnded(pid_t client) {
    const int process = int(syscall(SYS_pidfd_open, client, 0));
    if (process < 0) return errno == ESRCH;
    pollfd ended{process, POLLIN, 0};
    const bool gone = poll(&ended, 1, 0) > 0;
    close(process);
    return gone;
}

} // namespace

PcieServer::NodeFile::~NodeFile() {
    PcieBoardPort().close(fd);
}

PcieServer::~PcieServer() {
    stopping_ = true;
    door_.reset();
    if (!started_) return; // never started: the boards are not its own
    nodes_.clear();
    {
        std::lock_guard guard(pcieBed().lock);
        pcieBed().readsChanged = nullptr;
        // Nothing shows as read any more: a program that still maps the page asks, and hears
        // that the board has gone.
        for (PcieBoardRegisters& board : page_->boards) {
            for (uint32_t& word : board.asRead)
                Store(word, 0);
            for (uint32_t& word : board.asWritten)
                Store(word, 0);
        }
        g_page = nullptr;
    }
    munmap(page_, sizeof *page_);
    close(pageFile_);
    pcieDetachAll();
}

bool PcieServer::start(const std::vector<PcieBoardConfig>& boards, std::string& error) {
    PcieBed& bed = pcieBed();
    bed.readClient = ReadClient;
    bed.writeClient = WriteClient;
    bed.clientMapped = clientRangeMapped;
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
    // The register page: sealed at its size, and handed out read-only.
    const int page = memfd_create("tolb-registers", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (page < 0 || ftruncate(page, sizeof(PcieRegisterPage)) != 0 ||
        fcntl(page, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        error = std::string("register page: ") + std::strerror(errno);
        if (page >= 0) close(page);
        return false;
    }
    void* view = mmap(nullptr, sizeof(PcieRegisterPage), PROT_READ | PROT_WRITE, MAP_SHARED, page, 0);
    const std::string readOnly = "/proc/self/fd/" + std::to_string(page);
    pageFile_ = int(syscall(SYS_openat, AT_FDCWD, readOnly.c_str(), O_RDONLY | O_CLOEXEC));
    close(page);
    if (view == MAP_FAILED || pageFile_ < 0) {
        error = std::string("register page: ") + std::strerror(errno);
        if (view != MAP_FAILED) munmap(view, sizeof(PcieRegisterPage));
        return false;
    }
    page_ = static_cast<PcieRegisterPage*>(view);
    {
        std::lock_guard guard(bed.lock);
        g_page = page_;
        bed.readsChanged = PublishReads;
        for (const auto& [minor, board] : bed.boards)
            PublishReads(*board);
    }
    started_ = true;
    name_ = "w5sim-pcie-" + std::to_string(getpid());
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    const socklen_t length = pcieAbstractAddress(name_.c_str(), address);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error = std::string("board socket: ") + std::strerror(errno);
        if (listener >= 0) close(listener);
        return false;
    }
    door_ = std::make_unique<ClientDoor>(
        ClientDoor::Limits{kMostConnectionsOfAClient, kMostConnections},
        [this](int socket, pid_t client) {
            {
                std::lock_guard guard(lock_);
                ++connectionsOf_[client];
            }
            serve(socket, client);
            shutdown(socket, SHUT_RDWR);
            connectionEnded(client);
        },
        // A connection beyond the process's share: refused as an open beyond its descriptors.
        [](int socket) {
            PcieRequest request;
            pcieReceivePacket(socket, &request, sizeof request, nullptr);
            const PcieAnswer refused{-1, EMFILE, 0, 0, 0, 0};
            pcieSendPacket(socket, &refused, sizeof refused, -1);
        });
    if (!door_->open(listener, error)) {
        error = "board socket: " + error;
        return false;
    }
    return true;
}

PcieBoard* PcieServer::board(uint32_t minor) const {
    std::lock_guard guard(pcieBed().lock);
    auto it = pcieBed().boards.find(minor);
    return it == pcieBed().boards.end() ? nullptr : it->second;
}

void PcieServer::serve(int socket, pid_t client) {
    for (;;) {
        alignas(PcieRequest) unsigned char packet[sizeof(PcieRequest) + 1];
        const ssize_t n = pcieReceivePacket(socket, packet, sizeof packet, nullptr);
        if (n <= 0 || stopping_) return;
        PcieRequest request;
        std::memcpy(&request, packet, sizeof request);
        PcieAnswer a{-1, EINVAL, 0, 0, 0, 0}; // a packet that is no request is refused
        int passFd = -1;
        bool passedCopy = false;
        PcieChannel* channel = nullptr;
        if (size_t(n) == sizeof request && PcieCall(request.call) == PcieCall::RegisterChannel) {
            int file = -1;
            channel = MakeChannel(file);
            a.result = channel == nullptr ? -1 : 0;
            a.error = channel == nullptr ? errno : 0;
            passFd = file;
            passedCopy = true;
        } else if (size_t(n) == sizeof request) {
            answer(request, client, socket, a, passFd, passedCopy);
        }
        const bool sent = pcieSendPacket(socket, &a, sizeof a, passFd);
        if (passedCopy && passFd >= 0) close(passFd);
        if (channel != nullptr) { // the connection is the channel's from now on
            if (sent) serveChannel(*channel, socket, client);
            munmap(channel, sizeof *channel);
            return;
        }
        if (!sent) return;
    }
}

void PcieServer::serveChannel(PcieChannel& channel, int socket, pid_t client) {
    for (uint32_t made = 0;;) {
        if (!pcieAwait(channel.placed, made, channel.serverAsleep, channel.serverCpu, channel.clientCpu,
                       kWaitSliceMs)) {
            if (stopping_ || ClientGone(socket)) return;
            continue;
        }
        // One request at a time: a count that jumps is no request of this channel.
        if (std::atomic_ref(channel.placed).load(std::memory_order_acquire) != made + 1) return;
        // The request is copied out once: the program may change the channel at any time.
        PcieSlot slot;
        std::memcpy(&slot, &channel.slot, sizeof slot);
        PcieAnswer a{-1, 0, 0, 0, 0, 0};
        errno = EBADF; // another client's node, or no node
        if (NodeRef node = nodeOf(client, slot.node))
            a.result = pcieRegisterRequest(node->fd, slot.command, slot.record, channel.values);
        a.error = a.result < 0 ? errno : 0;
        a.values = a.result > 0 ? uint32_t(a.result) : 0;
        a.result = std::min<int64_t>(a.result, 0);
        std::memcpy(&channel.reply, &a, sizeof a);
        pcieSignal(channel.made, ++made, channel.clientAsleep);
    }
}

PcieServer::NodeRef PcieServer::nodeOf(pid_t client, int node) {
    std::lock_guard guard(lock_);
    auto mine = nodes_.find(client);
    if (mine == nodes_.end()) return nullptr;
    auto it = mine->second.find(node);
    return it == mine->second.end() ? nullptr : it->second;
}

int PcieServer::ppoll(int fd, short events, int64_t timeoutNs, short& revents, int socket) {
    const DriverPort& port = PcieBoardPort();
    pollfd p{fd, events, 0};
    if (timeoutNs < 0) { // no time-out: the board answers at once
        const int n = port.ppoll(&p, 1, nullptr, nullptr);
        revents = p.revents;
        return n;
    }
    for (int64_t left = timeoutNs;;) {
        const int64_t slice = std::min(left, kWaitSliceNs);
        const timespec span{time_t(slice / 1000000000), long(slice % 1000000000)};
        const int n = port.ppoll(&p, 1, &span, nullptr);
        left -= slice;
        if (n != 0 || left <= 0 || stopping_ || ClientGone(socket)) {
            revents = p.revents;
            return n;
        }
    }
}

void PcieServer::answer(const PcieRequest& q, pid_t client, int socket, PcieAnswer& a, int& passFd,
                        bool& passedCopy) {
    const DriverPort& port = PcieBoardPort();
    errno = 0;
    // The node the call names, held for the call: another client's, or a descriptor that is no
    // node, is not open for this one.
    NodeRef node;
    auto opened = [&] {
        node = nodeOf(client, q.node);
        if (node == nullptr) errno = EBADF;
        return node != nullptr;
    };
    a.result = -1;
    switch (PcieCall(q.call)) {
    case PcieCall::Open: {
        // A kernel driver stops a process's DMA as the process ends, before anyone learns of
        // the end; here a connection's thread may learn of it later than the next program opens.
        stopEnginesOfEnded(client);
        char path[sizeof q.path + 1] = {};
        std::memcpy(path, q.path, sizeof q.path);
        {
            std::lock_guard guard(lock_);
            if (nodes_[client].size() >= kMostNodesOfAClient) {
                errno = EMFILE;
                break;
            }
        }
        const int fd = pcieOpenNodeFor(path, client);
        if (fd < 0) break;
        {
            std::lock_guard guard(lock_);
            nodes_[client][fd] = std::make_shared<NodeFile>(fd);
        }
        a.result = fd;
        passFd = fd; // the node's own file: its lock is the program's
        break;
    }
    case PcieCall::Close: {
        NodeRef closed; // closes the node once no call of the client runs on it
        {
            std::lock_guard guard(lock_);
            if (auto mine = nodes_.find(client); mine != nodes_.end()) {
                if (auto it = mine->second.find(q.node); it != mine->second.end()) {
                    closed = std::move(it->second);
                    mine->second.erase(it);
                }
            }
        }
        if (closed == nullptr)
            errno = EBADF;
        else
            a.result = 0;
        break;
    }
    case PcieCall::Ioctl:
        if (opened())
            a.result = port.ioctl(node->fd, static_cast<unsigned long>(q.a),
                                  reinterpret_cast<void*>(uintptr_t(q.b)));
        break;
    case PcieCall::Mmap:
        if (!opened()) break;
        passFd = pcieKernelMemory(node->fd, off_t(q.a), size_t(q.b));
        passedCopy = true;
        a.result = passFd;
        break;
    case PcieCall::Ppoll:
        if (!opened()) { // as the system's poll answers a descriptor that is not open
            a.result = 1;
            a.revents = POLLNVAL;
            break;
        }
        a.result = ppoll(node->fd, short(q.a), q.timeoutNs, a.revents, socket);
        break;
    case PcieCall::Read:
        if (opened()) a.result = port.read(node->fd, &a.word, size_t(std::min<uint64_t>(q.a, sizeof a.word)));
        break;
    case PcieCall::RegisterPage:
        a.result = 0;
        passFd = pageFile_;
        break;
    default:
        errno = ENOSYS;
    }
    a.error = a.result < 0 ? errno : 0;
}

void PcieServer::stopEnginesOfEnded(pid_t opener) {
    std::vector<pid_t> ended;
    {
        std::lock_guard guard(lock_);
        for (const auto& [client, connections] : connectionsOf_)
            if (client != opener && ProcessEnded(client)) ended.push_back(client);
    }
    for (pid_t client : ended)
        pcieStopEnginesOf(client);
}

// When the last connection of a process ends, the process is watched until it has ended (or
// connects again); then the nodes it left open are closed and the memory it locked or allocated
// is let go: a thread of a live program may have left.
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
    std::map<int, NodeRef> left;
    {
        std::lock_guard guard(lock_);
        if (connectionsOf_[client] > 0) return;
        connectionsOf_.erase(client);
        auto mine = nodes_.find(client);
        if (mine != nodes_.end()) {
            left.swap(mine->second);
            nodes_.erase(mine);
        }
    }
    left.clear();
    pcieForgetProcess(client);
}

} // namespace w5sim
