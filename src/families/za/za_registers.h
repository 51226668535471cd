// The register space of the za cameras (interline CCD on IEEE 1394) as the family uses it:
// quadlet registers written as host integers, the timing generator's memory windows written
// with the transport's register block write, and the camera's raw 24-bit space reached with
// the raw block operations at high part 0xFFFF.
#pragma once

#include <cstdint>

struct DeviceHandle;

namespace za {

// Quadlet registers.
inline constexpr uint32_t kRegControl = 0x48C0; // 1 stops the timing generator; else the trigger-mode word
inline constexpr uint32_t kRegAfe = 0x48C4;     // one AFE word: bits 0-7 register, 8-31 value
inline constexpr uint32_t kRegVsub = 0x4880;    // substrate-voltage code 0-255
inline constexpr uint32_t kRegLed = 0x48CC;
inline constexpr uint32_t kRegReset = 0x48FC; // any write resets the camera

inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlTrigger = 0x40; // pulsed for a software trigger

// The trigger modes whose frames wait for a trigger (1, 2 and 4); the others run free.
inline bool TriggeredMode(uint32_t mode) {
    return mode == 1 || mode == 2 || mode == 4;
}

// Timing-generator memory (16-bit address units: 8 per 16-byte program entry).
inline constexpr uint32_t kTgProgram = 0x5000;                 // entry i at kTgProgram + 8 * i
inline constexpr uint32_t kBankStart[2] = {0x5808, 0x5908};    // 16-byte start record of each bank
inline constexpr uint32_t kTgPatternRam = 0x5400;              // pattern word i at + 2 * i

// Raw space.
inline constexpr uint16_t kRawHigh = 0xFFFF;
inline constexpr uint32_t kRawAddressMask = 0xFFFFFF;
inline constexpr uint32_t kFirmwareRegister = 0xCD0000;

// AFE registers.
inline constexpr uint32_t kAfeGain = 1;
inline constexpr uint32_t kAfeDefaultGain = 4;
inline constexpr uint32_t kMaxGainCode = 1023;

} // namespace za

// One AFE word to the AFE register; the transport's status.
int32_t ZA_WRITE_AFE(DeviceHandle* h, uint32_t word);
// The substrate-voltage code of volts to the Vsub register; the transport's status.
int32_t ZA_SET_VSUB(DeviceHandle* h, double volts);
