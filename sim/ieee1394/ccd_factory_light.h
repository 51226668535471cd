// What a factory camera's timing generator knows of its own patterns, so that its sensor
// integrates light for the time the program it runs gives: the patterns' codes and lengths
// as the factory declared them in the model's profile text (a "/NAME words period" row per
// pattern, laid out one after another from pattern address 256), and the camera's clock.
#pragma once

#include <optional>
#include <string>

#include "ieee1394/ccd_light.h"

namespace w5sim {

// The light of a camera of this model code whose scene shows its own values after
// `fullScale` seconds of light; none for a model without a profile here.
std::optional<CcdLight> FactoryCcdLight(const std::string& modelCode, double fullScale);

} // namespace w5sim
