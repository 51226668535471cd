// Numbering of mode changes: each state put into the mode ring carries the number of its change,
// and the acquisition workers tell fields of the newest change by comparing with the newest
// number issued. Whoever fills the ring (the sensor layer or a family) numbers through here.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/camera_context.h"

// The number of a new mode change, the newest issued from now on (0 after an empty ring; wraps
// to 0, never to the empty-entry mark).
[[nodiscard]] inline int32_t NextModeSequence(_CAMERA* cam) {
    std::atomic_ref<int32_t> newest(cam->modeSequence);
    const int32_t next = newest.load() == INT32_MAX ? 0 : newest.load() + 1;
    newest.store(next);
    return next;
}
