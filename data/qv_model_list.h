// The high-level interface's part of the model catalogue (model_catalogue.h): which models
// have the HDR modes. Our own data, like the catalogue; see data/README.md.
#pragma once

#include <cstdint>

#include "model_catalogue.h"

namespace w5data {

// Model codes of the USB 3.0 cameras whose sensor has the piecewise-linear HDR modes.
inline constexpr uint32_t kHdrModelCodes[] = {ModelCode("U3C2"), ModelCode("U3C4")};

} // namespace w5data
