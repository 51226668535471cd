// Words of the camera context that the USB 2.0 CMOS cameras' family and sensor drivers share.
// Plain fixed-width data: the context is shared memory.
#pragma once

#include <cstdint>

struct Usb20CameraWords {
    uint32_t shutterType;    // 1 or 2; the hardware initialisation sets 2
    uint32_t frameRateReset; // the next mode application takes the highest frame rate
    uint32_t lineRepair;     // gap rows and edge columns of the frames are repaired
    uint32_t scramblePrefix; // scrambled bytes of a field's first packet behind its header
    uint32_t hardwareInitialised; // the first hardware initialisation has run
    uint32_t spare;               // keeps the context's later records 8-byte aligned
};
static_assert(sizeof(Usb20CameraWords) == 24);
