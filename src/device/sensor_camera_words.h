// The words of the camera context that the USB 3.0 sensor layer reads and writes beside the
// mode ring: the current and previous mode copies, the trigger and digital I/O settings, the
// sensor options the extensions set, the calibration values from the camera's profile and
// the temperature cache of the dark-side estimators. Plain data with a fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/mode_state.h"

// Calibration table: up to this many entries of four 16-bit words (CMV2000 entries use three).
inline constexpr uint32_t kCalibEntries = 64;
inline constexpr uint32_t kGpioPorts = 4;

struct SensorCameraWords {
    tXMODE currentMode;  // the newest mode-ring entry
    tXMODE previousMode; // the entry before it
    double userGainDb;   // stored by the family before it sets the gain
    uint32_t sensorDataBits; // 8, 10, 12 or 14 (extension 1005)
    uint32_t bitsPerPixel;   // 8 or 16, set by each mode change
    uint32_t directUpdate;   // extension 1100: live changes without stopping the stream
    uint32_t firstMode;
    uint32_t newModePending;
    uint32_t originX, originY; // Horigin and Vorigin of the mode in force

    // Triggers and digital I/O.
    uint32_t triggerMode; // 1 and 2 hardware input, 4 software, else free run
    uint32_t triggerInverted;
    uint32_t inputInverted;
    uint32_t burstCount; // frames per trigger of the PCI Express sensors
    uint32_t gpiMode[kGpioPorts]; // indexed from port 1
    uint32_t gpoMode[kGpioPorts];

    // Sensor options (extensions 1012 to 1014 and 1070 to 1075).
    uint32_t hdrEnable;
    uint8_t hdrSlope1, hdrSlope2; // percent
    uint16_t kneePoint1, kneePoint2;
    uint16_t linLog;
    uint32_t verticalFlip, horizontalFlip;
    uint32_t capability; // capability bits the enable sequence reads from the FPGA

    // Calibration from the camera's profile.
    uint16_t calibFreq[4]; // minimum, maximum, maximum for 16-bit data, step (MHz)
    uint32_t calibCount;   // entries in calibTable; 0: no table
    uint16_t calibTable[kCalibEntries][4];
    uint16_t darkOffset1088, darkOffset1089, darkOffset1150, darkOffset1099;
    uint32_t exposureThreshold; // extension 1094, microseconds
    uint32_t blackLevelOffset;  // extension 1098, 7 bits
    float calibFloat[4];        // extensions 1090 to 1093
    uint32_t calibFloatMask;    // one bit per present value
    uint32_t pad1;

    // Temperature cache of the dark-side estimators.
    uint64_t temperatureStamp; // microseconds of the field time stamps
    float temperature;         // degrees Celsius
    uint32_t pad0;
};

static_assert(offsetof(SensorCameraWords, userGainDb) == 2 * sizeof(tXMODE));
static_assert(offsetof(SensorCameraWords, calibTable) % 2 == 0);
static_assert(offsetof(SensorCameraWords, temperatureStamp) == 2 * sizeof(tXMODE) + 672);
static_assert(sizeof(SensorCameraWords) == 2 * sizeof(tXMODE) + 688);
