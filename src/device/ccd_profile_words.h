// The CCD cameras' calibration words that a user's profile can set on top of the model profile:
// the default gain code, the substrate voltage and the temperature-sensor coefficients. Plain
// shared data; the families that drive the AFE, the substrate and the sensors read them.
#pragma once

#include <cstdint>

struct CcdProfileWords {
    int32_t DefGain; // default gain code (AFE register 4)
    float Vsub;      // substrate voltage, volts
    float TCa, TCb;  // chip temperature calibration
    float THa, THb;  // housing temperature calibration
};
static_assert(sizeof(CcdProfileWords) == 24);
