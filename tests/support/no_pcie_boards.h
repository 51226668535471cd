// A program under umockdev that counts cameras often: each count probes the PCI Express
// driver's nodes, and umockdev keeps a socket open for every node it is asked for and does
// not have, until its table overflows and it aborts the program. The simulated driver without
// boards answers those probes instead (as simcam's preloaded boards do). Link w5_pciesim.
#pragma once

#include "pcie/pcie_board.h"
#include "platform/driver_port.h"

namespace w5test {

class NoPcieBoards {
  public:
    NoPcieBoards() { SetDriverPort(&w5sim::PcieBoardPort()); }
    ~NoPcieBoards() { SetDriverPort(nullptr); }
    NoPcieBoards(const NoPcieBoards&) = delete;
    NoPcieBoards& operator=(const NoPcieBoards&) = delete;
};

} // namespace w5test
