// What a streaming transport keeps of one camera in this process: where its buffers lie and
// the buffer a take handed out last. Linked from the camera's side-table entry, since
// addresses belong to one process.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "transport/pcie/pcie_stream.h"

struct StreamArea {
    uint8_t* currentImage;  // null when the last take handed out nothing
    uint32_t currentLength; // bytes the camera sent into it
    uint8_t* start;         // the first buffer
    uint8_t* end;           // behind the reserve that follows the last buffer
    PcieStream pcie;        // PCI Express cameras only
    // The buffer bytes a reader still reads (a field it took, in place): offset from `start`
    // in the high word, length in the low word; 0 when none. A take gives none of these
    // buffers back to the camera, which would write the next fields over them.
    uint64_t held;
    uintptr_t holder; // the thread that holds them (ThisThreadTag)
    // Auto reset: set whenever the hold changes or goes, and by a stop, so that a worker whose
    // take left a buffer to the hold looks again. Made with the camera's locks in its owner.
    HANDLE holdChanged;
    bool heldBack; // the last take took nothing: its buffer is held
    // When the last start asked the camera to send (clock milliseconds): it sends nothing
    // before, its transfers and buffers are all in place by then.
    uint64_t switchedOnMs;
};

// A tag of the calling thread, unique among the threads that run.
inline uintptr_t ThisThreadTag() {
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
}

// The hold's event, for the life of the camera in its owner process: false when it cannot be made.
inline bool OpenStreamArea(StreamArea& area) {
    area.holdChanged = CreateEvent(nullptr, 0, 0, nullptr);
    return area.holdChanged != nullptr;
}
inline void CloseStreamArea(StreamArea& area) {
    if (area.holdChanged != nullptr) CloseHandle(area.holdChanged);
    area.holdChanged = nullptr;
}

// Wakes a worker that waits for the hold to change: a stop.
inline void WakeHoldWaiter(StreamArea& area) {
    if (area.holdChanged != nullptr) SetEvent(area.holdChanged);
}

// Waits until the hold changes or a stop wakes the waiter, at most milliseconds.
inline void WaitForHoldChange(StreamArea& area, DWORD milliseconds) {
    if (area.holdChanged != nullptr) WaitForSingleObject(area.holdChanged, milliseconds);
}

// Holds the buffer bytes [from, to) for a reader; what lies outside the buffers is not held.
inline void HoldStreamBytes(StreamArea& area, const uint8_t* from, const uint8_t* to) {
    uint64_t held = 0;
    if (area.start != nullptr && from < area.end && to > area.start && to > from) {
        const uint8_t* first = std::max<const uint8_t*>(from, area.start);
        const uint8_t* last = std::min<const uint8_t*>(to, area.end);
        held = uint64_t(first - area.start) << 32 | uint32_t(std::min<uint64_t>(last - first, UINT32_MAX));
    }
    std::atomic_ref<uintptr_t>(area.holder).store(ThisThreadTag());
    std::atomic_ref<uint64_t>(area.held).store(held);
    WakeHoldWaiter(area);
}

inline void ReleaseStreamBytes(StreamArea& area) {
    std::atomic_ref<uint64_t>(area.held).store(0);
    WakeHoldWaiter(area);
}

// Lets go of what the calling thread holds; another thread's hold stays.
inline void ReleaseOwnStreamBytes(StreamArea& area) {
    if (std::atomic_ref<uintptr_t>(area.holder).load() == ThisThreadTag()) ReleaseStreamBytes(area);
}

// Forgets the buffers. The reader's hold is let go atomically: a reader's thread stores it while
// the worker frees the buffers at a stop.
inline void ForgetStreamBuffers(StreamArea& area) {
    area.currentImage = nullptr;
    area.currentLength = 0;
    area.start = area.end = nullptr;
    area.pcie = PcieStream{};
    area.heldBack = false;
    ReleaseStreamBytes(area);
}

// Whether a reader holds any of the length bytes of the buffer.
inline bool StreamBytesHeld(StreamArea& area, const uint8_t* buffer, uint64_t length) {
    const uint64_t held = std::atomic_ref<uint64_t>(area.held).load();
    if (held == 0 || area.start == nullptr) return false;
    const uint64_t first = held >> 32, last = first + (held & UINT32_MAX);
    const uint64_t at = uint64_t(buffer - area.start);
    return at < last && at + length > first;
}

// The stream area of the handle's camera; null before the handle has a context.
inline StreamArea* StreamOf(const DeviceHandle* h) {
    return h->link != nullptr ? h->link->stream : nullptr;
}
