// The qv parameters as the model matrix's probes read them: the value, or -1 (an integer) and
// NaN (a float) when the call answers anything but 0.
#pragma once

#include <cmath>
#include <cstdint>

#include "w5api/qv.h"

namespace w5probe {

inline int32_t Int(HANDLE h, const char* name) {
    int32_t v = -1;
    return qvGetParamInt(h, name, &v) == QV_OK ? v : -1;
}

inline float Float(HANDLE h, const char* name) {
    float v = NAN;
    return qvGetParamFloat(h, name, &v) == QV_OK ? v : NAN;
}

} // namespace w5probe
