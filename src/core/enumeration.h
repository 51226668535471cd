// Enumeration and open: one walk over the buses that either counts the cameras into the
// device table or opens the one camera whose serial number was asked for.
#pragma once

#include <cstdint>

// open 0: counts (count receives the number when not null). open nonzero: opens deviceId and
// writes the handle only on success; 56 when no device matched, or 16, 20, 21, 42.
[[nodiscard]] int32_t zaEnumerateDevices(const char* name, uint32_t* count, int32_t open, uint32_t deviceId, void** handle,
                           uint8_t mask);
