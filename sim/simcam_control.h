// simcam's control channel: a UNIX socket through which a program running under simcam (or
// anyone else of the same user) takes the simulated cameras through faults. One command a line,
// one answer a line ("ok" or "error: ..."); cameras are numbered in the order of simcam's
// --usb30 options, from 0, and keep their number when re-plugged.
//   unplug N          pull the cable
//   replug N          plug an unplugged camera in again (same settings, new address)
//   stall N [K]       the stream endpoint halts at the data transfer after the next K (default 0)
//   overflow N [K]    that transfer overflows instead
//   fail N K          the K-th request from now fails (1: the next)
#pragma once

#include <string>
#include <vector>

#include "usb/usb_testbed.h"

namespace w5sim {

// The socket's file name inside the directory given to --control.
inline constexpr const char* kControlSocketName = "simcam.sock";
// The longest command line taken; a longer one is refused.
inline constexpr size_t kControlLineMax = 128;

class SimcamControl {
  public:
    // `cameras`: the test bed index of each camera, in option order.
    SimcamControl(UsbTestbed& bed, std::vector<int> cameras);
    ~SimcamControl();
    SimcamControl(const SimcamControl&) = delete;
    SimcamControl& operator=(const SimcamControl&) = delete;

    // Listens on DIRECTORY/simcam.sock (mode 0600; the directory must exist and belong to the
    // user, and the socket must not exist yet) and serves it from a thread. False with a message
    // in `error` when it cannot.
    bool start(const std::string& directory, std::string& error);
    const std::string& path() const { return path_; }

    // Runs one command line; the answer without its newline.
    std::string run(const std::string& line);

  private:
    void serve();
    void serveClient(int fd);

    UsbTestbed& bed_;
    std::vector<int> cameras_;
    std::string path_;
    int listen_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace w5sim
