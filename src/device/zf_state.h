// The zf family's words in the camera context (plain shared data).
#pragma once

#include <cstddef>
#include <cstdint>

// Peltier cooling: the cooler's model and what it last wrote. Written by the cooler on the
// camera status thread and by zf_SetCooling; readers take single words.
struct ZfCooling {
    int32_t on;
    float target;           // degrees Celsius
    int16_t targetHundredths;
    int16_t pad0;
    uint32_t lastLevel;    // Peltier level last written
    uint32_t lastStepMs;   // timeGetTime of the last step
    uint32_t pad1;
    double minimumTarget;
    double housing;        // degrees Celsius
    double chip;
    double difference;     // housing - chip
};

// The family words of the last SETMODE request, as GetModeEx reports them.
struct ZfModeRequest {
    uint32_t cycle;  // 1: a loaded mode stays queued
    uint32_t stage;  // 0 plain, 1 main and 3 preparation mode of a triggered pair
    uint32_t repeat; // low 12 bits go into the timing-generator program
    uint16_t flush;  // 1: drop pending modes and restart the timing generator
    uint16_t triggerA, triggerB;
    uint16_t pad0;
};

struct ZfState {
    uint32_t gainOffset;   // dB added to the gain for the second fine code; extension 1002
    uint32_t dataBits;     // sensor output bits 0, 8, 10, 12 or 14; extension 1005
    uint32_t resetRequest; // 1: the next compiled mode restarts the timing generator
    uint8_t status[12];    // the status block as last read; every reader refreshes it first
    ZfCooling cooling;
    // Unpacking of the field in progress (worker thread): a group may span two packets.
    int32_t lastPacket;  // number of the packet last unpacked; kZfNoPacket when the worker starts
    uint32_t carryCount; // bytes of an incomplete group at the end of that packet
    uint8_t carry[28];   // those bytes; a group holds at most 28
    // The isochronous stream.
    uint32_t chunkSelect; // times 8, as the camera takes it
    uint32_t chunkBytes;  // the transport's packet size
    uint32_t payload;     // chunkBytes less the 16-byte packet header
    ZfModeRequest request;
    uint32_t pad0;
};
inline constexpr int32_t kZfNoPacket = -16;
static_assert(sizeof(ZfModeRequest) == 20);
static_assert(sizeof(ZfCooling) == 56 && sizeof(ZfState) == 152);
static_assert(offsetof(ZfState, request) == 128);
static_assert(offsetof(ZfState, lastPacket) == 80 && offsetof(ZfState, carry) == 88);
