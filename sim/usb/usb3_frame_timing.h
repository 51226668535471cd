// How often the simulated USB 3.0 camera's sensor delivers a field while it runs free: the
// longer of the exposure and the readout of the window, plus the frame's own overhead, each
// chip by its own registers and clock.
#pragma once

#include <cstdint>

namespace w5sim {

struct Usb3Camera;
// Microseconds from one field to the next; 0 until the registers describe a picture.
uint64_t framePeriodMicros(const Usb3Camera& camera);

} // namespace w5sim
