// How often the simulated USB 3.0 camera's sensor delivers a field while it runs free: the
// longer of the exposure and the readout of the window, plus the frame's own overhead, each
// chip by its own registers and clock; and how long a triggered frame exposes and reads out.
#pragma once

#include <cstdint>

namespace w5sim {

struct Usb3Camera;

// One frame as the registers give it, in microseconds: its exposure, the readout of its window
// and the period from one frame to the next (the fixed period of FPGA registers 99 to 101 when
// that is longer).
struct FrameTiming {
    double exposureUs = 0, readoutUs = 0, periodUs = 0;
};
// False until the registers describe a picture.
bool frameTiming(const Usb3Camera& camera, FrameTiming& out);
// Microseconds from one field to the next; 0 until the registers describe a picture.
uint64_t framePeriodMicros(const Usb3Camera& camera);

} // namespace w5sim
