// The USB 3.0 cameras' sensor classes, from the model code: several parameters depend on the
// sensor behind a USB 3.0 camera.
#pragma once

#include <cstdint>

struct QV_DEVICE_SETUP;

enum class SensorClass {
    None, // not a USB 3.0 camera, or a model code of no known sensor
    Cmv,  // CMV2000, CMV4000, CMV300
    Vita, // VITA1300
    Ev76c560,
    Ev76c570,
};

SensorClass SensorClassOf(const QV_DEVICE_SETUP* setup);
// The same for a camera of the family (FAMILY) and four-character model code.
SensorClass SensorClassOfCode(int32_t family, uint32_t modelCode);
