// The simulated PCI Express boards of simcam, one device for every process it runs: the boards
// live in simcam's process, and the preloaded driver of each program (pcie_preload.cpp) forwards
// its calls on their nodes here (pcie_wire.h). A thread serves each connection; a process that
// ends without closing its nodes has them closed and its pinned memory let go.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "pcie/pcie_board.h"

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
    void acceptLoop();
    void serve(int socket);
    void connectionEnded(pid_t client);

    std::string name_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> connections_;
    std::vector<int> sockets_;
    std::map<pid_t, unsigned> connectionsOf_;
};

} // namespace w5sim
