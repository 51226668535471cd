// The control channel's view of the cameras on the USB test bed.
#pragma once

#include "controlled_camera.h"
#include "usb/usb_testbed.h"

namespace w5sim {

class Usb3ControlledCamera : public ControlledCamera {
  public:
    // `camera`: the test bed's index of the camera.
    Usb3ControlledCamera(UsbTestbed& bed, int camera) : bed_(bed), camera_(camera) {}

    std::string unplug() override;
    std::string replug() override;
    std::string stallStream(unsigned afterTransfers) override;
    std::string overflowStream(unsigned afterTransfers) override;
    std::string failRequest(unsigned nth) override;
    std::string pendingFaults() override;
    // One isolated input and one output (line 1 each).
    std::string driveInput(unsigned line, bool high) override;
    std::string readOutputs() override;

  private:
    UsbTestbed& bed_;
    int camera_;
};

class Usb2ControlledCamera : public ControlledCamera {
  public:
    // `camera`: the camera's index among the test bed's USB 2.0 cameras.
    Usb2ControlledCamera(UsbTestbed& bed, int camera) : bed_(bed), camera_(camera) {}

    std::string unplug() override;
    std::string replug() override;
    std::string stallStream(unsigned afterTransfers) override;
    std::string overflowStream(unsigned afterTransfers) override;
    std::string failRequest(unsigned nth) override;
    std::string pendingFaults() override;
    // The camera's four ports: input lines 1 to 4 and output lines 1 to 4 (usb/usb2_trigger.h).
    // An edge answers "ok TIME": when it came on the camera's clock, the one of its output lines.
    std::string driveInput(unsigned line, bool high) override;
    std::string readOutputs() override;

  private:
    UsbTestbed& bed_;
    int camera_;
};

} // namespace w5sim
