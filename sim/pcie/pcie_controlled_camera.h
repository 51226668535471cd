// The control channel's view of a simulated PCI Express camera (simcam's boards): the board
// leaves the bus and comes back, its DMA engine stalls or loses a frame to an overflow, a driver
// request fails, and its four input and four output lines are driven and read as numbered on
// the camera's connector (1-4).
#pragma once

#include <cstdint>

#include "controlled_camera.h"
#include "pcie/pcie_server.h"

namespace w5sim {

class PcieControlledCamera : public ControlledCamera {
  public:
    PcieControlledCamera(const PcieServer& server, uint32_t minor) : server_(server), minor_(minor) {}

    std::string unplug() override;
    std::string replug() override;
    std::string stallStream(unsigned afterTransfers) override;
    std::string overflowStream(unsigned afterTransfers) override;
    std::string failRequest(unsigned nth) override;
    std::string pendingFaults() override;
    std::string driveInput(unsigned line, bool high) override;
    std::string readOutputs() override;

  private:
    // Runs `change` on the board under the bed's lock; the answer.
    template <typename Change> std::string onBoard(Change change);

    const PcieServer& server_;
    uint32_t minor_;
};

} // namespace w5sim
