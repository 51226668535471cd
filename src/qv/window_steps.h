// The steps of a camera's window: its offsets and sizes are whole multiples of them. The
// setters refuse other values, and the camera descriptions publish them as the increments.
#pragma once

#include <cstdint>

#include "qv/sensor_class.h"

struct WindowSteps {
    int32_t offsetX, offsetY, width, height;
};

// The steps on a camera of the family (FAMILY) and sensor class.
WindowSteps WindowStepsOf(int32_t family, SensorClass sensor);
