// What the PCI Express transport keeps of a streaming camera in this process: the pinned
// acquisition buffer, its page list and descriptor ring, and where the frames lie in it.
// Part of the camera's stream area (transport/stream_area.h).
#pragma once

#include <cstdint>

#include "transport/pcie/pcie_driver.h"
#include "w5api/w5types.h"

struct DeviceHandle;
struct _CAMERA;

inline constexpr uint32_t kPcieVectors = 512;    // vectors taken from the FIFO at once
inline constexpr uint32_t kPcieTailPages = 3000; // pages behind the ring for a frame that wraps

struct PcieStream {
    HANDLE transferEvent; // manual reset; handed to the driver
    uint8_t* buffer;      // driver memory, bufferSize bytes
    uint32_t bufferSize;
    LOCK_USER_MODE_MEMORY_INPARAMS lock;    // copied into driver memory by each command
    LOCK_USER_MODE_MEMORY_OUTPARAMS* pages; // driver memory, pageEntries entries
    uint32_t pageEntries;
    PcieKernelMemory kernelRequest;
    PcieKernelMemory kernelAnswer; // userAddress: the library's mapping of the descriptors
    uint32_t descriptorStart[2];   // low and high word of descriptor 1's bus address
    uint8_t* frameBase;            // the first full page of the buffer: ring page 0
    uint32_t ringPages;            // pages of the ring; the tail follows them
    uint32_t tailPages;            // pages behind the ring, for the copy of a wrapped frame
    // Ring page indices: the next frame's start, the current frame's start and its end
    // (the ring page count added when the frame wrapped).
    uint32_t nextStart;
    uint32_t currentStart;
    uint32_t endIndex;
    uint32_t savedVectors; // of the last batch, not yet looked at
    uint32_t batchSize;
    uint32_t vectors[kPcieVectors];
    bool dmaHeld; // the DMA engine waits: its next frames could reach a field the reader holds
    // A vector reported the external input: the layer above that owns the snapshot events
    // fills it while it acquires; null: nothing to tell.
    void (*externalInput)(DeviceHandle* h, _CAMERA* cam);
};
