// Context words of the gain, trigger and flash-mode calls and of the USB 3.0 CMOS family's
// extensions beside the sensor layer's own words (SensorCameraWords): the calibration table's
// cursor and layout, the per-clock multipliers of the camera's flash profile and the sensor
// options no layer below reads yet. Plain shared data with a fixed layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/profile.h"

// Settings the low-level calls keep for the families (the trigger source and inversion live
// with the sensor layer's words, which read them).
struct CallSettingWords {
    uint32_t gainCode;    // the last gain code set; 16 significant bits
    uint32_t triggerEdge; // bit 4 of the trigger mode
    uint32_t flashMode;
    uint32_t pad0;
};
static_assert(sizeof(CallSettingWords) == 16);

// Gains and offsets of the four readout quadrants at one sensor clock, as the flash profile
// stores them.
struct ZgClockMultipliers {
    float value[12]; // MULT_LB, _RB, _LT, _RT, OFFSET_LB .. _RT, VGA_GAIN_MULT_LB .. _RT
    uint32_t freq;   // the HS set's clock frequency × 4
};
static_assert(sizeof(ZgClockMultipliers) == 52);

// Which layout the calibration table has: one table at a time, sized by the frequency range.
enum : uint32_t {
    kZgNoTable = 0,
    kZgTableA = 3, // entries of frequency and two values
    kZgTableB = 4, // entries of frequency and three values
};

struct ZgExtensionWords {
    uint16_t selectedFreq; // the entry the value extensions address
    uint16_t pad0;
    uint32_t tableWords; // kZgNoTable, kZgTableA or kZgTableB
    uint32_t frameOverlap;
    uint32_t border[8]; // extra border readout window of the EV76C560
    uint32_t borderEnable;
    uint32_t bplActiveArea;
    uint32_t spiDevice; // sensor register of the register-access extensions
    ZgClockMultipliers multipliers[kProfileTableEntries]; // one per HS set
};
static_assert(offsetof(ZgExtensionWords, multipliers) == 56);
static_assert(sizeof(ZgExtensionWords) == 56 + kProfileTableEntries * sizeof(ZgClockMultipliers));
