// What the two USB 2.0 sensor drivers share: register writes that are not checked, the
// timing words, the frame-rate rule and the output format.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/frame_records.h"
#include "device/sensor_ops.h"
#include "sensors/cmos_sensor_common.h"
#include "transport/usb20/usb20_requests.h"

namespace usb20sensor {

inline constexpr uint8_t kFpgaSensorControl = 1;
inline constexpr uint8_t kFpgaOutputFormat = 4;
inline constexpr uint8_t kFpgaModeSlot = 7;
inline constexpr uint8_t kFpgaTrigger = 8;
inline constexpr uint8_t kFpgaHold = 14;
inline constexpr uint8_t kFpgaClockWord = 15;

// Writes to the FPGA and to the sensor at `device`; the drivers do not check them.
struct Bus {
    Usb20Device& d;
    uint8_t device;
    void fpga(uint8_t reg, uint32_t value) const { static_cast<void>(ze_WriteWordAx(d, reg, uint16_t(value))); }
    void sensor(uint16_t reg, uint32_t value) const {
        static_cast<void>(WriteWordI2C(d, device, reg, uint16_t(value)));
    }
    uint16_t read(uint16_t reg) const { return ReadWordI2C(d, device, reg); }
};

using cmossensor::ActiveCount;
using cmossensor::AtLeastOne;
using cmossensor::ModeClockMHz;
using cmossensor::SetBlackLevel;
using cmossensor::SettleFrameRate;
using cmossensor::StoreSeconds;
using cmossensor::StoreLeastExposure;
using cmossensor::StoreSlowest;
using cmossensor::CmosSensorOps;

// What a mode application takes from the mode state: the direct-update flag, binning and
// skipping (0 counts as 1) and the sensor window: columns from the mode's first active
// column, rows from the family's first readout line.
struct ModeInputs {
    bool direct;
    uint32_t binX, binY, skipX, skipY;
    uint32_t x0, W, y0, H;
};
inline ModeInputs InputsOf(const tXMODE& e) {
    const tMODE& m = e.mode;
    return {e.familyWords[kCmosDirectUpdate] != 0,
            AtLeastOne(m.dwBinX),
            AtLeastOne(m.dwBinY),
            AtLeastOne(m.dwSkpX),
            AtLeastOne(m.dwSkpY),
            m.HactvStart > 0 ? uint32_t(m.HactvStart) : 0,
            e.sensorWidth,
            e.readoutWord,
            e.sensorHeight};
}

// Bits a sample takes on the bus: 14-bit data travel as 12.
inline uint32_t BusBits(const _CAMERA& cam) {
    return cam.sensor.sensorDataBits == 14 ? 12 : cam.sensor.sensorDataBits;
}

// The exposure the sensor integrates, in seconds, into the mode state before its ring slot goes
// to the FPGA: the fields name it, and the family reports it (to the nearest microsecond).
inline void StoreIntegration(tXMODE& e, double seconds) {
    e.exposure = seconds;
    e.exposureUs = uint32_t(std::clamp(std::round(seconds * 1e6), 0.0, double(UINT32_MAX)));
}

// The FPGA's output format: 0 for 8 data bits, 1 for 10, 2 for 12 and 14.
inline uint32_t OutputFormat(uint32_t bits) {
    return bits == 8 ? 0 : bits == 10 ? 1 : 2;
}

} // namespace usb20sensor
