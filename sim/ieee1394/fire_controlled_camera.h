// The control channel's view of a camera on the simulated 1394 bus (fire_bus.h): the cable, the
// isochronous stream, its transactions, its trigger input and its output line.
#pragma once

#include "controlled_camera.h"

namespace w5sim {

class FireControlledCamera : public ControlledCamera {
  public:
    explicit FireControlledCamera(int port) : port_(port) {}

    std::string unplug() override;
    std::string replug() override;
    // A 1394 camera's transfers are its isochronous packets.
    std::string stallStream(unsigned afterTransfers) override;
    std::string overflowStream(unsigned afterTransfers) override;
    std::string failRequest(unsigned nth) override;
    std::string pendingFaults() override;
    std::string driveInput(unsigned line, bool high) override;
    // The cooled cameras' GPIO 1; the interline camera has no output line.
    std::string readOutputs() override;

  private:
    int port_;
};

} // namespace w5sim
