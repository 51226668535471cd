#include "usb/usb3_scene.h"

#include <algorithm>
#include <cmath>

#include "sensor_window.h"
#include "usb/usb3_camera.h"

namespace w5sim {

// Six greys on the first row, then saturated and mixed colours.
const Rgb kChartPatches[kChartColumns * kChartRows] = {
    {1.00, 1.00, 1.00}, {0.60, 0.60, 0.60}, {0.36, 0.36, 0.36}, {0.20, 0.20, 0.20}, {0.09, 0.09, 0.09},
    {0.03, 0.03, 0.03}, {0.80, 0.05, 0.05}, {0.05, 0.70, 0.05}, {0.05, 0.05, 0.75}, {0.80, 0.80, 0.05},
    {0.80, 0.05, 0.80}, {0.05, 0.75, 0.75}, {0.40, 0.20, 0.10}, {0.70, 0.45, 0.35}, {0.15, 0.25, 0.45},
    {0.30, 0.40, 0.10}, {0.35, 0.30, 0.60}, {0.20, 0.60, 0.50}, {0.85, 0.40, 0.05}, {0.10, 0.15, 0.50},
    {0.75, 0.20, 0.25}, {0.20, 0.08, 0.30}, {0.45, 0.70, 0.10}, {0.90, 0.60, 0.05},
};

double sensorClockMHz(const uint16_t* fpga) {
    return (fpga[32] + 157) / 256.0;
}

namespace {

// FPGA: the sensor clock of register 32.
double clockMHz(const uint16_t* fpga) {
    return sensorClockMHz(fpga);
}

// FPGA register 9's data format code decides how the samples travel; register 8's low byte is
// only what the FPGA writes into each header (byte 8; its high byte, the mode slot, in byte 9).
// The 8 data bits of a deeper mode travel in 16-bit words, the value in the low byte: the host
// widens 8-bit samples to words that way and scales a frame by the header's depth.
bool dataFormat(const uint16_t* fpga, SceneSettings& s) {
    struct Code {
        uint16_t code;
        unsigned bits;
        bool packed, words;
    };
    constexpr Code kCodes[] = {
        {17, 8, false, false}, // a mode of 8-bit samples
        {1, 8, false, true},   // 8 data bits of a deeper mode
        {2, 10, false, true},  {34, 10, true, false}, {3, 12, false, true},
    };
    for (const Code& c : kCodes) {
        if (c.code != fpga[9]) continue;
        s.bitsPerSample = c.bits, s.packed = c.packed, s.wordSamples = c.words;
        s.headerFormat = uint8_t(fpga[8]);
        return true;
    }
    return false;
}

uint32_t bytes(const uint16_t* r, unsigned first, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= uint32_t(r[first + i] & 0xFF) << (8 * i);
    return v;
}

// The pixel array each chip reads, from its datasheet: the VITA1300 1280 x 1024 (SXGA, whose rows
// its 10-bit row registers 257 and 258 address exactly), the EV76C560 1280 x 1024 (1.3 Mpixel),
// the EV76C570 1600 x 1200 (2 Mpixel), the CMV2000 2048 x 1088 and the CMV4000 2048 x 2048 (whose
// columns the FPGA's 11-bit column registers 50 and 51 address exactly), the CMV300 648 x 488.
void sensorSize(SensorChip chip, SceneSettings& s) {
    struct Size {
        SensorChip chip;
        uint32_t width, height;
    };
    constexpr Size kSizes[] = {{SensorChip::Vita1300, 1280, 1024}, {SensorChip::Ev76c560, 1280, 1024},
                               {SensorChip::Ev76c570, 1600, 1200}, {SensorChip::Cmv2000, 2048, 1088},
                               {SensorChip::Cmv4000, 2048, 2048},  {SensorChip::Cmv300, 648, 488}};
    for (const Size& size : kSizes)
        if (size.chip == chip) s.sensorWidth = size.width, s.sensorHeight = size.height;
}

// Samples of a window from sensor column (or row) `first` that lie on an array of `size`: the
// chip reads no column or row it does not have, so its lines and its frame end there.
uint32_t readable(uint32_t first, uint32_t count, uint32_t step, bool pairs, uint32_t size) {
    if (count == 0 || sensorAt(first, count - 1, step, pairs) < size) return count;
    uint32_t n = 0;
    while (sensorAt(first, n, step, pairs) < size)
        ++n;
    return n;
}

// EV76C5x0: window of register 21 x 19 sensor pixels from column 20 and row 18, every second
// pixel with register 10's subsampling on; exposure in rows (register 14) of a line of
// register 4 clocks of eight sequencer cycles (57 MHz on the EV76C560, 70 MHz on the EV76C570),
// gain as analog stage and digital byte (register 17).
void ev76(SensorChip chip, const uint16_t* sensor, SceneSettings& s) {
    s.step = (sensor[10] & 0x201) == 0x201 ? 2 : 1;
    s.x0 = sensor[20], s.y0 = sensor[18];
    s.width = sensor[21] / s.step;
    s.height = sensor[19] / s.step;
    double sequencerMHz = chip == SensorChip::Ev76c570 ? 70.0 : 57.0;
    s.exposureUs = sensor[14] * (sensor[4] & 0x7FF) * 8.0 / sequencerMHz;
    constexpr double kStage[] = {1, 1.5, 2, 3, 4, 6, 8, 8};
    unsigned digital = sensor[17] & 0xFF;
    s.gain = kStage[(sensor[17] >> 8) & 7] * double(1u << (digital >> 6)) * (1 + (digital & 63) / 64.0);
}

// CMV sensors: columns cropped by FPGA registers 50 and 51 (first and last), rows from 3/4 for
// 1/2, exposure in 42-44. They neither skip nor bin.
void cmv(SensorChip chip, const uint16_t* fpga, const uint16_t* sensor, SceneSettings& s) {
    uint32_t first = fpga[50] & 0x7FF, last = fpga[51] & 0x7FF;
    s.x0 = first;
    s.width = last >= first ? last - first + 1 : 0;
    s.y0 = bytes(sensor, 3, 2);
    s.height = bytes(sensor, 1, 2);
    double f = clockMHz(fpga);
    uint32_t e = bytes(sensor, 42, 3);
    if (chip == SensorChip::Cmv300) {
        s.exposureUs = (e * 325.0 + 650.0) / f;
        constexpr double kGain[] = {0.7, 0.85, 1.0, 1.15, 1.4, 1.65, 2.0, 2.4};
        s.gain = kGain[sensor[80] & 7];
    } else {
        s.exposureUs = e * 129.0 / f;
        constexpr double kCode[] = {1.0, 1.2, 1.4, 1.6};
        s.gain = kCode[sensor[102] & 3] * (sensor[121] & 1 ? 2.0 : 1.0);
    }
}

// VITA1300: columns in groups of eight (register 256), rows 257 to 258, every second column
// and row with register 192's 2 x 2 skipping; exposure in units of register 199 clock cycles
// (register 201), gain as analog base and digital factor / 128.
void vita(const uint16_t* fpga, const uint16_t* sensor, SceneSettings& s) {
    s.step = sensor[192] & 0x80 ? 2 : 1;
    uint32_t first = (sensor[256] & 0xFF) * 8u, end = ((sensor[256] >> 8) + 1u) * 8u;
    uint32_t top = sensor[257] & 0x3FF, bottom = sensor[258] & 0x3FF;
    s.x0 = first, s.y0 = top;
    s.width = end > first ? (end - first) / s.step : 0;
    s.height = bottom >= top ? (bottom - top + 1) / s.step : 0;
    s.exposureUs = sensor[201] * double(sensor[199]) / clockMHz(fpga);
    struct Code {
        uint16_t code;
        double base;
    };
    constexpr Code kCodes[] = {{0x1E3, 0.66}, {0xE3, 0.7524}, {0x63, 0.8778}, {0x1E2, 1}, {0xE2, 1.14},
                               {0x62, 1.33},  {0xA2, 1.6},    {0x22, 2},      {0xE1, 2.29}, {0x61, 2.67},
                               {0xA1, 3.2},   {0x21, 4},      {0xC1, 5.33},   {0x41, 8}};
    double base = 1;
    for (const Code& c : kCodes)
        if (c.code == sensor[204]) base = c.base;
    s.gain = base * sensor[205] / 128.0;
}

} // namespace

bool sceneSettings(SensorChip chip, const uint16_t* fpga, const uint16_t* sensor, bool colour, SceneSettings& out) {
    SceneSettings s;
    s.colour = colour;
    if (!dataFormat(fpga, s)) return false;
    switch (chip) {
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570:
        ev76(chip, sensor, s);
        break;
    case SensorChip::Cmv2000:
    case SensorChip::Cmv4000:
    case SensorChip::Cmv300:
        cmv(chip, fpga, sensor, s);
        break;
    case SensorChip::Vita1300:
        vita(fpga, sensor, s);
        break;
    default:
        return false;
    }
    sensorSize(chip, s);
    s.width = readable(s.x0, s.width, s.step, colour, s.sensorWidth);
    s.height = readable(s.y0, s.height, s.step, colour, s.sensorHeight);
    if (s.width == 0 || s.height == 0) return false;
    out = s;
    return true;
}

Rgb sceneRadiance(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) return {0, 0, 0};
    uint32_t chartHeight = height * 2 / 3;
    if (y >= chartHeight) {
        double v = width > 1 ? double(x) / (width - 1) : 0;
        return {v, v, v};
    }
    uint32_t column = std::min(x * kChartColumns / width, kChartColumns - 1);
    uint32_t row = std::min(y * kChartRows / std::max(chartHeight, 1u), kChartRows - 1);
    return kChartPatches[row * kChartColumns + column];
}

void sceneLine(const SceneSettings& s, uint32_t line, std::span<uint16_t> samples) {
    double full = double((1u << s.bitsPerSample) - 1);
    double scale = s.exposureUs * s.gain * kSceneResponse * full;
    const uint32_t width = s.sensorWidth ? s.sensorWidth : uint32_t(samples.size());
    const uint32_t height = s.sensorHeight ? s.sensorHeight : s.height;
    const uint32_t y = sensorAt(s.y0, line, s.step, s.colour);
    for (uint32_t i = 0; i < samples.size(); ++i) {
        const uint32_t x = sensorAt(s.x0, i, s.step, s.colour);
        Rgb rgb = x < width && y < height ? sceneRadiance(x, y, width, height) : Rgb{0, 0, 0};
        for (unsigned c = 0; c < 3; ++c)
            rgb[c] *= s.light[c];
        // RGGB on the sensor: red at even row and column, blue at odd row and column.
        unsigned channel = !s.colour ? 1 : (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
        double value = s.colour ? rgb[channel] : (rgb[0] + rgb[1] + rgb[2]) / 3;
        samples[i] = uint16_t(std::clamp(std::floor(value * scale), 0.0, full));
    }
}

bool sceneBlank(const Usb3Camera& c) {
    SceneSettings s;
    return c.model.clockProgrammed && c.model.chip != SensorChip::Unknown &&
           !sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), c.model.colour, s);
}

void sceneApply(Usb3Camera& c, double exposureUs) {
    SceneSettings s;
    if (!c.model.clockProgrammed ||
        !sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), c.model.colour, s))
        return;
    s.light = c.sceneLight;
    if (exposureUs > 0) s.exposureUs = exposureUs;
    StreamFormat f = c.stream.format;
    f.width = s.width, f.height = s.height, f.bitsPerSample = s.bitsPerSample, f.packed = s.packed;
    f.wordSamples = s.wordSamples, f.headerFormat = s.headerFormat;
    if (!streamFormatValid(f)) return;
    c.stream.format = f;
    // The same settings draw the same picture: the stream keeps the one it has.
    if (c.stream.stillPicture && c.stream.content == StreamContent::Generator && c.picture == s) return;
    c.picture = s;
    c.stream.content = StreamContent::Generator;
    c.stream.generator = [s](uint32_t, uint32_t line, std::span<uint16_t> samples) { sceneLine(s, line, samples); };
    c.stream.stillPicture = true;
    ++c.stream.pictureId;
}

} // namespace w5sim
