// The simulated PCI Express boards of simcam, one device for every process it runs: the boards
// live in simcam's process, and the preloaded driver of each program (pcie_preload.cpp) forwards
// its calls on their nodes here (pcie_wire.h). A thread serves each connection (client_door.h).
//
// No client is trusted: only processes of this user connect; a process reaches only the nodes it
// opened (any other descriptor is not open for it, EBADF) and, through them, only the memory it
// locked or allocated; every size it sends is bounded; a request the driver would refuse gets
// the driver's error, and a message that is no request gets EINVAL. When a process has ended,
// its nodes are closed and the memory it locked or allocated is let go.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "client_door.h"
#include "pcie/pcie_board.h"
#include "pcie/pcie_wire.h"

namespace w5sim {

class PcieServer {
  public:
    PcieServer() = default;
    PcieServer(const PcieServer&) = delete;
    PcieServer& operator=(const PcieServer&) = delete;
    // Once started, takes its boards away.
    ~PcieServer();

    // Puts the boards at minors 0, 1, ... (each with the camera of its product) and serves their
    // nodes on an abstract socket named after this process; false with the reason in `error`.
    bool start(const std::vector<PcieBoardConfig>& boards, std::string& error);
    // The socket's name, for kPcieSocketVariable.
    const std::string& name() const { return name_; }
    // The board at a minor; null when there is none.
    PcieBoard* board(uint32_t minor) const;

  private:
    // A node a client opened: closed when the client has closed it and no call on it runs.
    struct NodeFile {
        explicit NodeFile(int node) : fd(node) {}
        NodeFile(const NodeFile&) = delete;
        NodeFile& operator=(const NodeFile&) = delete;
        ~NodeFile();
        int fd;
    };
    using NodeRef = std::shared_ptr<NodeFile>;

    // Serves the calls of process `client` on a connection until it ends.
    void serve(int socket, pid_t client);
    // Makes the register requests of the client's channel until it ends.
    void serveChannel(PcieChannel& channel, int socket, pid_t client);
    // The answer to one call, and the descriptor that goes with it (-1: none; `passedCopy`: a
    // copy made for the answer).
    void answer(const PcieRequest& q, pid_t client, int socket, PcieAnswer& a, int& passFd, bool& passedCopy);
    void connectionEnded(pid_t client);
    // Stops the DMA engines that write for processes other than `opener` that have ended.
    void stopEnginesOfEnded(pid_t opener);
    // The node `node` when `client` opened it; null otherwise.
    NodeRef nodeOf(pid_t client, int node);
    // Waits on a node as ppoll does, in slices, so that a client that has gone holds no thread.
    int ppoll(int fd, short events, int64_t timeoutNs, short& revents, int socket);

    std::string name_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::unique_ptr<ClientDoor> door_;
    std::mutex lock_;
    std::map<pid_t, unsigned> connectionsOf_;
    std::map<pid_t, std::map<int, NodeRef>> nodes_; // by client, by node
    PcieRegisterPage* page_ = nullptr;
    int pageFile_ = -1; // the page, read-only, for the clients
};

} // namespace w5sim
