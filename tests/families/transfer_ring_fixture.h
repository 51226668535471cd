// A field ring with a transfer memory laid out as the USB streaming ring lays it out: transfers
// back to back, then a spare area. For the tests of the workers that publish fields in place.
#pragma once

#include <memory>
#include <vector>

#include "device/device_handle.h"
#include "families/ring_fixture.h"
#include "transport/stream_area.h"

struct TransferRingFixture : RingFixture {
    std::unique_ptr<DeviceHandle> h = std::make_unique<DeviceHandle>();
    std::vector<uint8_t> memory;
    StreamArea area{};

    TransferRingFixture(int32_t family, uint32_t slots, bool recentFrame, uint32_t transferSize, uint32_t transfers,
                        uint32_t spare)
        : RingFixture(family, slots, recentFrame), memory(uint64_t(transfers) * transferSize + spare) {
        h->camera = cam.get();
        h->link = &link;
        link.stream = &area;
        area.start = memory.data();
        area.end = memory.data() + memory.size();
        cam->m_maxBufferSize = transferSize;
        cam->transferCount = transfers;
    }
};
