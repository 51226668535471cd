// A 1394 camera as it leaves the factory, for programs that simcam runs: it transmits a packet
// every bus cycle while the host has it stream, and its sensor sees the test chart below
// through its AFE's gain (and, on the colour model F1ZJ, through an RGGB mosaic).
#pragma once

#include <cstdint>

#include "ieee1394/fire_bus.h"

namespace w5sim {

// The chart at sensor coordinates: patches of kChartPatch pixels, each of its own brightness
// (monochrome models) or colour (F1ZJ), as a fraction of full scale at the AFE's lowest gain.
inline constexpr uint32_t kChartPatch = 64;
struct ChartColour {
    double red, green, blue;
};
ChartColour ChartPatch(uint32_t line, uint32_t column);
// What a sensor pixel under the mosaic colour of (line, column) sees (colour), or the patch's
// brightness (the mean of its three channels, monochrome).
double ChartSample(uint32_t line, uint32_t column, bool colour);
// The sensor's masked pixels (its dark reference) give only the black pedestal.
inline constexpr double kPedestal = 0.02;
// The AFE's linear gain relative to its lowest setting.
double AfeGainFactor(double gainDb, double lowestDb);

// Adds the camera to the bus; returns its port.
int AttachFactoryCamera(FireCameraConfig config);

} // namespace w5sim
