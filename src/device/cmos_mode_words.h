// The family words of a USB 2.0 CMOS mode state (tXMODE::familyWords), written by the
// family's mode change and read by the sensor drivers when they apply the state.
#pragma once

#include <cstdint>

enum CmosModeWord : uint32_t {
    kCmosTriggerInverted = 0, // the trigger input's polarity is inverted
    kCmosDirectUpdate = 1,    // only exposure or gain changed: geometry, clock and trigger stay
    kCmosFirstColumn = 2,     // zd: the sensor's first readout column
};
