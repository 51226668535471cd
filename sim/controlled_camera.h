// One simulated camera as simcam's control channel sees it, whatever its bus: the faults a test
// injects and the lines it drives and reads. Each answer is one line, "ok ..." or "error: ...";
// a camera answers "error: not on this camera" for what its bus or model does not have.
#pragma once

#include <string>

namespace w5sim {

inline const std::string kNotOnThisCamera = "error: not on this camera";

// The answer of pendingFaults(): "ok" and the names of the armed faults.
inline std::string pendingText(bool stall, bool overflow, bool fail) {
    return std::string("ok") + (stall ? " stall" : "") + (overflow ? " overflow" : "") +
           (fail ? " fail" : "");
}

class ControlledCamera {
  public:
    virtual ~ControlledCamera() = default;

    // Pulls the cable, and plugs it in again (same settings, new address).
    virtual std::string unplug() { return kNotOnThisCamera; }
    virtual std::string replug() { return kNotOnThisCamera; }
    // The stream halts (or overflows) at the data transfer after the next `afterTransfers`.
    virtual std::string stallStream(unsigned afterTransfers) {
        (void)afterTransfers;
        return kNotOnThisCamera;
    }
    virtual std::string overflowStream(unsigned afterTransfers) {
        (void)afterTransfers;
        return kNotOnThisCamera;
    }
    // The `nth` request from now fails (1: the next).
    virtual std::string failRequest(unsigned nth) {
        (void)nth;
        return kNotOnThisCamera;
    }
    // "ok", then " stall", " overflow" and " fail" for each of those faults that is armed and
    // has not hit yet: a program waits on it to know its fault has come.
    virtual std::string pendingFaults() { return kNotOnThisCamera; }

    // Drives input line `line` (numbered from 1, as the camera's connector) to a level; an edge
    // acts on the camera at once, as a wire would.
    virtual std::string driveInput(unsigned line, bool high) {
        (void)line;
        (void)high;
        return kNotOnThisCamera;
    }
    // The output lines (numbered from 1): "ok" then, for each, " LINE:LEVEL:PULSES:WIDTH", with
    // LEVEL 0 or 1 now, PULSES the high pulses completed since the camera was plugged in and WIDTH
    // the last one's length in microseconds (0 before the first).
    virtual std::string readOutputs() { return kNotOnThisCamera; }
};

} // namespace w5sim
