// What the two USB 2.0 sensor drivers share: register writes that are not checked, the
// timing words, the frame-rate rule and the output format.
#pragma once

#include <bit>
#include <cstdint>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/frame_records.h"
#include "device/sensor_ops.h"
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

// The mode's pixel clock in MHz (profiles give it in Hz), or fallback when it names none.
inline uint32_t ModeClockMHz(int32_t frequencyHz, uint32_t fallback) {
    return frequencyHz >= 1000000 ? uint32_t(frequencyHz / 1000000) : fallback;
}

inline uint32_t AtLeastOne(int32_t v) {
    return v > 1 ? uint32_t(v) : 1;
}

// The six operations of a USB 2.0 sensor driver; the others stay empty.
inline SensorOps Usb20SensorOps(decltype(SensorOps::StartVideoStream) start, decltype(SensorOps::StopVideoStream) stop,
                                decltype(SensorOps::SetMode2Device) setMode, decltype(SensorOps::EnableSensor) enable,
                                decltype(SensorOps::DisableSensor) disable, decltype(SensorOps::DarkSideInfo) dark) {
    SensorOps ops{};
    ops.DarkSideInfo = dark;
    ops.StartVideoStream = start;
    ops.StopVideoStream = stop;
    ops.SetMode2Device = setMode;
    ops.EnableSensor = enable;
    ops.DisableSensor = disable;
    return ops;
}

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

// A timing word: seconds as a float's bits.
inline void StoreSeconds(uint32_t& word, double seconds) {
    word = std::bit_cast<uint32_t>(float(seconds));
}

// 2 x ceil(n / (2 x skip)).
inline uint32_t ActiveCount(uint32_t n, uint32_t skip) {
    return 2 * ((n + 2 * skip - 1) / (2 * skip));
}

// Bits a sample takes on the bus: 14-bit data travel as 12.
inline uint32_t BusBits(const _CAMERA& cam) {
    return cam.sensor.sensorDataBits == 14 ? 12 : cam.sensor.sensorDataBits;
}

// The frame-rate rule once the highest rate F is known: timing words 1 and 3 take its period,
// F is limited by the exposure and word 4 takes the period then; a reset flag or a rate of 0
// asks for F. Returns the frame rate to apply, the context's.
inline double SettleFrameRate(_CAMERA& cam, double& F, double exposure) {
    StoreSeconds(cam.modeTiming[0], 1.0 / F);
    StoreSeconds(cam.modeTiming[2], 1.0 / F);
    if (exposure > 0 && F > 1.0 / exposure) F = 1.0 / exposure;
    StoreSeconds(cam.modeTiming[3], 1.0 / F);
    if (cam.usb20.frameRateReset != 0 || cam.requestedFps == 0.0f) {
        cam.requestedFps = float(F);
        cam.usb20.frameRateReset = 0;
    }
    return cam.requestedFps;
}

// The slowest frame's period into the maximum timing words; word 2 follows word 4.
inline void StoreSlowest(_CAMERA& cam, double seconds) {
    for (uint32_t& word : cam.modeTimingMax)
        StoreSeconds(word, seconds);
    cam.modeTiming[1] = cam.modeTiming[3];
}

// The FPGA's output format: 0 for 8 data bits, 1 for 10, 2 for 12 and 14.
inline uint32_t OutputFormat(uint32_t bits) {
    return bits == 8 ? 0 : bits == 10 ? 1 : 2;
}

// The frame's black level (statistics word 0); its other dark-side statistics are cleared.
inline void SetBlackLevel(tFLW& frame, double level) {
    for (double& word : frame.statistics)
        word = 0;
    frame.statistics[0] = level;
}

} // namespace usb20sensor
