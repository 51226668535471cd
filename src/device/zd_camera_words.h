// Words of the camera context that the PCI Express CMOS cameras' family (zd) and sensor
// drivers share. Plain fixed-width data: the context is shared memory.
#pragma once

#include <cstdint>

struct ZdCameraWords {
    uint32_t framesInBuffer; // frames the driver's buffer holds for the mode in force
    // The next mode change's sequence words (zd_SetModeEx).
    uint32_t nextFlag;       // a loaded node hands over to the following one
    uint32_t sequenceWord;
    uint32_t repeatCount;    // loads of a node before it is passed
    uint32_t replacePending; // the change replaces every pending node
    uint32_t appendFlag;     // the change goes behind the pending nodes
    uint32_t sequenceMode;   // the camera steps the sequence itself: the loader stays idle
    uint32_t setModeCounter; // number of the next request
    uint32_t setModePending; // requests not loaded yet
    uint32_t ledMode[2];
    uint32_t debounceInput;  // the input the debounce extensions address
    uint32_t registerWrite;  // FPGA register of extension 4001
    uint32_t registerRead;   // FPGA register of extension 4003
    uint32_t dmaBufferSize;  // bytes
    uint32_t packetSize;     // the chunk size word of the stream
    uint32_t lutEnable;      // the FPGA applies its look-up table
    uint32_t pad0;
};
static_assert(sizeof(ZdCameraWords) == 72);
