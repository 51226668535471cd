// The device module's choice of the camera's description.
#pragma once

#include <string_view>

namespace gentl {

// The section of the remote-device description that follows the model's marker
// "<!--Camera model MODEL-->", up to the next model marker or, for the last, the end marker
// "<!--End of file"; empty when the model has no section.
std::string_view ModelSection(std::string_view text, const char* model);

} // namespace gentl
