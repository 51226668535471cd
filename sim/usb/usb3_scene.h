// What the simulated USB 3.0 camera looks at, and how its sensor renders it.
//
// The scene (linear RGB, 0 to 1) lies on the whole sensor, whatever the window:
// - the upper two thirds hold a chart of 6 x 4 patches, row by row from the top left, with
//   the linear RGB values of kChartPatches below;
// - the lower third is a grey ramp from 0 at the left edge to 1 at the right edge.
// A window crops it at sensor coordinates; skipping samples every second sensor column and
// row (on a colour sensor every second pair, which keeps the mosaic).
// A sample is radiance x exposure (microseconds) x gain x kSceneResponse x full scale, cut
// at full scale: a white patch reaches half scale at 10 ms and gain 1, so brightness
// follows exposure x gain and an automatic exposure can converge on it. Colour models see
// the scene through an RGGB mosaic (red at even row and even column). The light falling on
// the scene scales each channel (white light by default; a tinted one gives a colour cast).
//
// The rendering reads back what the driver programmed, each chip by its own registers: the
// window, skipping, exposure and gain of the sensor, the depth and packing of FPGA register 9's
// data format code. A window reaches no further than the chip's pixel array: the lines and the
// frame end with the columns and rows the chip has.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "usb/usb3_sensor_model.h"

namespace w5sim {

inline constexpr double kSceneResponse = 0.5 / 10000.0;
inline constexpr unsigned kChartColumns = 6, kChartRows = 4;

using Rgb = std::array<double, 3>;
extern const Rgb kChartPatches[kChartColumns * kChartRows];

struct SceneSettings {
    uint32_t width = 0, height = 0;
    unsigned bitsPerSample = 0;
    bool packed = false;
    double exposureUs = 0;
    double gain = 1;
    bool colour = false;
    Rgb light = {1, 1, 1};
    // Where the picture lies on the sensor: the sensor's size (0 x 0: the picture is the whole
    // sensor), the first column and row, and the sensor pixels from one sample to the next.
    uint32_t sensorWidth = 0, sensorHeight = 0;
    uint32_t x0 = 0, y0 = 0;
    uint32_t step = 1;
    bool wordSamples = false; // 8-bit samples in 16-bit words
    uint8_t headerFormat = 0; // what the headers report (FPGA register 8's low byte)
    bool operator==(const SceneSettings&) const = default;
};

// The sensor clock the FPGA gives the chip (FPGA register 32), in MHz.
double sensorClockMHz(const uint16_t* fpga);
// The picture the chip's registers describe; false when they describe none (no window on the
// pixel array, no data format).
bool sceneSettings(SensorChip chip, const uint16_t* fpga, const uint16_t* sensor, bool colour, SceneSettings& out);
// Linear RGB at column x, row y of a width x height sensor.
Rgb sceneRadiance(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
// One line of the picture (line 0 its first) as the sensor renders it.
void sceneLine(const SceneSettings& s, uint32_t line, std::span<uint16_t> samples);

struct Usb3Camera;
// The sensor layer has programmed the chip (its clock), but the registers describe no picture:
// the FPGA has nothing to send and forms no fields.
bool sceneBlank(const Usb3Camera& camera);
// Between fields: once the sensor layer has programmed the chip (its clock and a picture),
// the next field shows the scene in the format the registers give, exposed `exposureUs` when
// that is given (a trigger's active time) or as the registers say.
void sceneApply(Usb3Camera& camera, double exposureUs = 0);

} // namespace w5sim
