// The zf family's words in the camera context (plain shared data).
#pragma once

#include <cstdint>

struct ZfState {
    uint32_t gainOffset;   // dB added to the gain for the second fine code; extension 1002
    uint32_t dataBits;     // sensor output bits 0, 8, 10, 12 or 14; extension 1005
    uint32_t resetRequest; // 1: the next compiled mode restarts the timing generator
    uint8_t status[12];    // the status block as last read; every reader refreshes it first
};
static_assert(sizeof(ZfState) == 24);
