// What the CMOS sensor drivers of the USB 2.0 and PCI Express cameras share: the timing
// words of the context, the frame-rate rule, the active counts and the black-level record.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "device/camera_context.h"
#include "device/frame_records.h"
#include "device/sensor_ops.h"

namespace cmossensor {

// The operations of a CMOS sensor driver; the others stay empty (the look-up table and the
// pre-processing only the PCI Express drivers have).
inline SensorOps CmosSensorOps(decltype(SensorOps::StartVideoStream) start, decltype(SensorOps::StopVideoStream) stop,
                               decltype(SensorOps::SetMode2Device) setMode, decltype(SensorOps::EnableSensor) enable,
                               decltype(SensorOps::DisableSensor) disable, decltype(SensorOps::DarkSideInfo) dark,
                               decltype(SensorOps::SetLUT) lut = nullptr,
                               decltype(SensorOps::PreProcess) preProcess = nullptr) {
    SensorOps ops{};
    ops.DarkSideInfo = dark;
    ops.StartVideoStream = start;
    ops.StopVideoStream = stop;
    ops.SetMode2Device = setMode;
    ops.EnableSensor = enable;
    ops.DisableSensor = disable;
    ops.SetLUT = lut;
    ops.PreProcess = preProcess;
    return ops;
}

// The mode's pixel clock in MHz (profiles give it in Hz), or fallback when it names none.
inline uint32_t ModeClockMHz(int32_t frequencyHz, uint32_t fallback) {
    return frequencyHz >= 1000000 ? uint32_t(frequencyHz / 1000000) : fallback;
}

inline uint32_t AtLeastOne(int32_t v) {
    return v > 1 ? uint32_t(v) : 1;
}

// A timing word: seconds as a float's bits.
inline void StoreSeconds(uint32_t& word, double seconds) {
    word = std::bit_cast<uint32_t>(float(seconds));
}

// 2 x ceil(n / (2 x skip)).
inline uint32_t ActiveCount(uint32_t n, uint32_t skip) {
    return 2 * ((n + 2 * skip - 1) / (2 * skip));
}

// The frame-rate rule once the highest rate F is known: timing words 1 and 3 take its period,
// F is limited by the exposure and word 4 takes the period then; a reset flag or a rate of 0
// asks for F, and so does takeHighest (triggered PCI Express modes run at the highest rate).
// Returns the frame rate to apply, the context's.
inline double SettleFrameRate(_CAMERA& cam, double& F, double exposure, bool takeHighest = false) {
    StoreSeconds(cam.modeTiming[0], 1.0 / F);
    StoreSeconds(cam.modeTiming[2], 1.0 / F);
    if (exposure > 0 && F > 1.0 / exposure) F = 1.0 / exposure;
    StoreSeconds(cam.modeTiming[3], 1.0 / F);
    const auto rate = SharedRate(cam.requestedFps);
    if (takeHighest) rate.store(float(F));
    if (cam.usb20.frameRateReset != 0 || rate.load() == 0.0f) {
        rate.store(float(F));
        cam.usb20.frameRateReset = 0;
    }
    return rate.load();
}

// The shortest exposure the mode integrates, in seconds, as the camera's least exposure: to the
// nearest microsecond, as the exposure in force is reported, so that asking for it reads it back.
inline void StoreLeastExposure(_CAMERA& cam, double seconds) {
    cam.minExposure = uint32_t(std::clamp(std::round(seconds * 1e6), 0.0, double(UINT32_MAX)));
}

// The slowest frame's period into the maximum timing words; word 2 follows word 4.
inline void StoreSlowest(_CAMERA& cam, double seconds) {
    for (uint32_t& word : cam.modeTimingMax)
        StoreSeconds(word, seconds);
    cam.modeTiming[1] = cam.modeTiming[3];
}

// The frame's black level (statistics word 0); its other dark-side statistics are cleared.
inline void SetBlackLevel(tFLW& frame, double level) {
    for (double& word : frame.statistics)
        word = 0;
    frame.statistics[0] = level;
}

} // namespace cmossensor
