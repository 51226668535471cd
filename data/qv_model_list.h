// The high-level interface's part of the model catalogue (model_catalogue.h): which models
// have the HDR modes and the large look-up table. Our own data, like the catalogue; see data/README.md.
#pragma once

#include <cstdint>

#include "model_catalogue.h"

namespace w5data {

// Model codes of the USB 3.0 cameras whose sensor has the piecewise-linear HDR modes.
inline constexpr uint32_t kHdrModelCodes[] = {ModelCode("U3C2"), ModelCode("U3C4")};

// Device names of the models whose look-up table has 4096 entries (the others' has 1024).
inline constexpr const char* kLut4096Models[] = {"W5-PX-P5M", "W5-PX-E5M"};

} // namespace w5data
