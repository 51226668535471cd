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

// EV76C5x0 running free: a frame lasts the longer of the exposure and the window's rows plus
// twelve, in rows of register 4 clocks of eight sequencer cycles.
double ev76Period(SensorChip chip, const uint16_t* sensor, const SceneSettings& s) {
    const double sequencerMHz = chip == SensorChip::Ev76c570 ? 70.0 : 57.0;
    const double row = (sensor[4] & 0x7FF) * 8.0 / sequencerMHz;
    const double rows = std::max<double>(sensor[14] + 1.0, s.height * s.step + 12.0);
    return rows * row;
}

} // namespace

uint64_t framePeriodMicros(const Usb3Camera& c) {
    SceneSettings s;
    if (!c.model.clockProgrammed || !sceneSettings(c.model.chip, c.fpga.data(), c.sensor.data(), c.model.colour, s))
        return 0;
    double period = 0;
    switch (c.model.chip) {
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570:
        period = ev76Period(c.model.chip, c.sensor.data(), s);
        break;
    case SensorChip::Vita1300:
    case SensorChip::Cmv2000:
    case SensorChip::Cmv4000:
    case SensorChip::Cmv300: {
        const Readout r = c.model.chip == SensorChip::Vita1300 ? vita(c.fpga.data(), c.sensor.data(), s)
                                                               : cmv(c.model.chip, c.fpga.data(), s);
        period = std::max(s.exposureUs, r.rows) + r.overhead;
        break;
    }
    default:
        return 0;
    }
    return std::isfinite(period) && period >= 1 ? uint64_t(std::llround(period)) : 0;
}

} // namespace w5sim
