// The zj camera's register traffic: eight small writers, each one raw block transfer of the
// transport (address high word 0xFFFF). They are plain functions: the same for every camera.
#pragma once

#include <cstdint>

struct DeviceHandle;

namespace zj {

inline constexpr uint32_t kBitCommand = 0x830000;
inline constexpr uint32_t kM51 = 0xFF0000;
inline constexpr uint32_t kX51 = 0xFF8000;
inline constexpr uint32_t kFram = 0x800000;
inline constexpr uint32_t kFr18 = 0xC00000;

// Offsets in the M51 space, and pages of the two timing windows.
inline constexpr uint32_t kCoolerStatus = 0x24; // 20 bytes
inline constexpr uint32_t kCoolerStatusBytes = 20;
inline constexpr uint32_t kChunkSelect = 0x3C;
inline constexpr uint32_t kArPage = 6; // of the FRAM window: sixteen 128-byte AFE pages
inline constexpr uint32_t kTgPage = 8; // of the FR18 window: program entries, patterns at 0x400

// Bit commands.
inline constexpr uint32_t kTgRamLoaded = 1;
inline constexpr uint32_t kLoadingTiming = 3;
inline constexpr uint32_t kTriggerOn = 4;
inline constexpr uint32_t kTriggerPiv = 5;
inline constexpr uint32_t kTgRamWrite = 7;
inline constexpr uint32_t kShutterBit = 8;

} // namespace zj

// One AFE serial word, bytes in the given order.
int32_t xAFE_Write(DeviceHandle* h, const uint8_t word[5]);
// Bit command: bit in bits 0-6, the value's low bit in bit 7.
int32_t xBit_Write(DeviceHandle* h, uint32_t bit, uint32_t value);
// Field command: 4-bit value, bit 4 set, 3-bit field number in bits 5-7.
int32_t xB4_Write(DeviceHandle* h, uint32_t field, uint32_t value);
int32_t xM51_Read(DeviceHandle* h, uint32_t address, uint32_t length, void* buffer);
int32_t xM51_Write(DeviceHandle* h, uint32_t address, uint32_t length, const void* buffer);
int32_t xX51_Write(DeviceHandle* h, uint32_t address, uint32_t length, const void* buffer);
// A page of the timing windows: (page << 16) | 0x800000 or 0xC00000, plus the offset.
int32_t xFRAM_Write(DeviceHandle* h, uint32_t page, uint32_t offset, uint32_t length, const void* buffer);
int32_t xFR18_Write(DeviceHandle* h, uint32_t page, uint32_t offset, uint32_t length, const void* buffer);
