// What a streaming transport keeps of one camera in this process: where its buffers lie and
// the buffer a take handed out last. Linked from the camera's side-table entry, since
// addresses belong to one process.
#pragma once

#include <cstdint>

#include "device/dev_link.h"
#include "device/device_handle.h"
#include "transport/pcie/pcie_stream.h"

struct StreamArea {
    uint8_t* currentImage;  // null when the last take handed out nothing
    uint32_t currentLength; // bytes the camera sent into it
    uint8_t* start;         // the first buffer
    uint8_t* end;           // behind the reserve that follows the last buffer
    PcieStream pcie;        // PCI Express cameras only
};

// The stream area of the handle's camera; null before the handle has a context.
inline StreamArea* StreamOf(const DeviceHandle* h) {
    return h->link != nullptr ? h->link->stream : nullptr;
}
