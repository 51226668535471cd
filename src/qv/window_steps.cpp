#include "qv/window_steps.h"

#include "qv/qv_state.h"

// Every sensor reads its window in whole colour cells (two columns, two rows); the USB 3.0
// sensors read columns in groups of four, the VITA1300 in kernels of sixteen, and every
// camera but those sends whole groups of four columns.
WindowSteps WindowStepsOf(int32_t family, SensorClass sensor) {
    const bool vita = sensor == SensorClass::Vita;
    const int32_t columns = family == FAMILY_ZG ? (vita ? 16 : 4) : 2;
    return {columns, 2, vita ? 16 : 4, 2};
}
