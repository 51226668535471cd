#include "usb/usb3_frame_timing.h"

#include <algorithm>
#include <cmath>

#include "usb/usb3_camera.h"
#include "usb/usb3_scene.h"

namespace w5sim {
namespace {

// Readout and overhead of a frame in microseconds.
struct Readout {
    double rows, overhead;
};

// VITA1300: a row reads its samples four a clock after a fixed part and the row overhead time of
// register 193 (high byte); three more rows and 7100 clocks end a frame.
Readout vita(const uint16_t* fpga, const uint16_t* sensor, const SceneSettings& s) {
    const double f = sensorClockMHz(fpga);
    const double row = ((sensor[193] >> 8) + 74.4 + s.width / 4) / f;
    return {(s.height + 3) * row, 7100 / f};
}

// CMV2000 and CMV4000: 258 clocks a row and 3096 a frame; the CMV300 reads two rows in 325
// clocks and needs 4225 a frame.
Readout cmv(SensorChip chip, const uint16_t* fpga, const SceneSettings& s) {
    const double f = sensorClockMHz(fpga);
    if (chip == SensorChip::Cmv300) return {325.0 * s.height / 2 / f, 4225 / f};
    return {258.0 * s.height / f, 3096 / f};
}

// EV76C5x0: a row of register 4 clocks of eight sequencer cycles; a frame reads the window's rows
// plus twelve.
double ev76RowUs(SensorChip chip, const uint16_t* sensor) {
    const double sequencerMHz = chip == SensorChip::Ev76c570 ? 70.0 : 57.0;
    return (sensor[4] & 0x7FF) * 8.0 / sequencerMHz;
}

// FPGA registers 99 (bit 0: fixed period) and 100/101 (the period in 10 ns ticks).
double fixedPeriodUs(const uint16_t* fpga) {
    if (!(fpga[99] & 1)) return 0;
    return double(uint32_t(fpga[101] & 0x7FF) << 16 | fpga[100]) / 100.0;
}

} // namespace

bool frameTiming(const Usb3Camera& c, FrameTiming& out) {
    SceneSettings s;
    if (!c.model.clockProgrammed || !sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), c.model.colour, s))
        return false;
    Readout r{};
    switch (c.model.chip) {
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570: {
        const double row = ev76RowUs(c.model.chip, c.sensor.data());
        r = {(s.height * s.step + 12.0) * row, 0};
        // Running free, a frame is one row longer than its exposure.
        out.periodUs = std::max(s.exposureUs + row, r.rows);
        break;
    }
    case SensorChip::Vita1300:
        r = vita(c.fpga.data(), c.sensor.data(), s);
        out.periodUs = std::max(s.exposureUs, r.rows) + r.overhead;
        break;
    case SensorChip::Cmv2000:
    case SensorChip::Cmv4000:
    case SensorChip::Cmv300:
        r = cmv(c.model.chip, c.fpga.data(), s);
        out.periodUs = std::max(s.exposureUs, r.rows) + r.overhead;
        break;
    default:
        return false;
    }
    out.exposureUs = s.exposureUs;
    out.readoutUs = r.rows + r.overhead;
    out.periodUs = std::max(out.periodUs, fixedPeriodUs(c.fpga.data()));
    return std::isfinite(out.periodUs) && out.periodUs >= 1;
}

uint64_t framePeriodMicros(const Usb3Camera& c) {
    FrameTiming t;
    return frameTiming(c, t) ? uint64_t(std::llround(t.periodUs)) : 0;
}

} // namespace w5sim
