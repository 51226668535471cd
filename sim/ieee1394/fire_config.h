// A simulated 1394 camera described as text, as simcam takes it: a list of key=value separated
// by ','. Keys: serial (decimal), model (four characters), flash (bytes: 262144 or 524288),
// packet (bytes), fw (hex), hwnum (decimal).
#pragma once

#include <string>
#include <vector>

#include "ieee1394/fire_bus.h"

namespace w5sim {

// False (with the offending item in *bad) when an item is not understood.
bool ParseFireCamera(const std::string& text, FireCameraConfig& config, std::string* bad);

} // namespace w5sim
