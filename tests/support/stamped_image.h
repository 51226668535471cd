// An image through qvGetImage with its camera time stamp, for tests that judge timing by the
// camera's clock.
#pragma once

#include <cstdint>
#include <utility>

#include "w5api/qv.h"

namespace w5test {

// An image within `ms`: its status and camera time stamp in microseconds.
inline std::pair<int32_t, uint64_t> StampedImage(HANDLE handle, DWORD ms) {
    QV_IMG img{};
    img.size = sizeof img;
    const int32_t status = qvGetImage(handle, ms, &img);
    return {status, uint64_t(img.tsSec) * 1000000 + img.tsUSec};
}

} // namespace w5test
