// simcam's control channel: a UNIX socket through which a program running under simcam (or
// anyone else of the same user) takes the simulated cameras through faults and drives their
// lines. One command a line, one answer a line ("ok ..." or "error: ..."); cameras are numbered
// in the order of simcam's camera options, every bus alike, from 0, and keep their number when
// re-plugged.
//   unplug N          pull the cable
//   replug N          plug an unplugged camera in again (same settings, new address)
//   stall N [K]       the stream halts at the data transfer after the next K (default 0)
//   overflow N [K]    that transfer overflows instead
//   fail N K          the K-th request from now fails (1: the next)
//   input N L high|low   drive input line L (from 1) to a level
//   pulse N L [US]    a high pulse of US microseconds (default 100) on input line L
//   outputs N         the output lines: "ok" and " LINE:LEVEL:PULSES:WIDTH" for each
//                     (controlled_camera.h)
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_door.h"
#include "controlled_camera.h"

namespace w5sim {

// The socket's file name inside the directory given to --control.
inline constexpr const char* kControlSocketName = "simcam.sock";
// The longest command line taken; a longer one is refused.
inline constexpr size_t kControlLineMax = 128;
// The longest pulse taken, in microseconds.
inline constexpr unsigned long kControlPulseMax = 1000000;

class SimcamControl {
  public:
    // `cameras`: each camera, in option order.
    explicit SimcamControl(std::vector<std::unique_ptr<ControlledCamera>> cameras);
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
    void serveClient(int fd);

    std::vector<std::unique_ptr<ControlledCamera>> cameras_;
    std::mutex camerasLock_; // one command at a time on the cameras
    std::string path_;
    // Every client is served in a thread of its own: one that says nothing holds up no other.
    ClientDoor door_;
};

} // namespace w5sim
