// Simulated 1394 cameras described as text, as simcam takes them and hands them on:
// cameras separated by ';', each a list of key=value separated by ','. Keys: serial
// (decimal), model (four characters), flash (bytes: 262144 or 524288), packet (bytes),
// fw (hex), hwnum (decimal).
#pragma once

#include <string>
#include <vector>

#include "ieee1394/fire_bus.h"

namespace w5sim {

// The environment variable through which simcam hands the cameras to the preloaded bus.
inline constexpr const char* kFireCamerasVariable = "W5SIM_IEEE1394";

// False (with the offending item in *bad) when an item is not understood.
bool ParseFireCamera(const std::string& text, FireCameraConfig& config, std::string* bad);
bool ParseFireCameras(const std::string& text, std::vector<FireCameraConfig>& cameras, std::string* bad);

} // namespace w5sim
