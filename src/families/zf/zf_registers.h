// The register space of the cooled interline CCD cameras (zf, zb, zj) as their families
// use it. "Raw" addresses are the low 32 bits of a raw block address whose high part is
// 0xFFFF; one transaction carries at most 128 bytes. Everything goes through the
// transport table of the device handle.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

namespace zf {

inline constexpr uint16_t kRawHigh = 0xFFFF;

// Raw addresses.
inline constexpr uint32_t kBitCommand = 0x830000;  // 1 byte: bits 0-6 the control bit, bit 7 its value
inline constexpr uint32_t kArPages = 0x860000;     // 16 pages of 128 bytes
inline constexpr uint32_t kTgRam = 0xC80000;       // program entries at 8 * s, pattern words at 1024 + 2 * i
inline constexpr uint32_t kAfeWord = 0xFD001C;     // 5 bytes: one AFE serial word
inline constexpr uint32_t kLinkWord = 0xFE0001;    // 4 bytes: low 6 bits the default isochronous chunk
inline constexpr uint32_t kStatusBlock = 0xFF0024; // 12 bytes
inline constexpr uint32_t kChunkSelect = 0xFF003C; // 1 byte: chunk select * 8
inline constexpr uint32_t kCycleTimer = 0x8C000C;  // 4 bytes
inline constexpr uint32_t kFirmware = 0x8D0000;    // 4 bytes
inline constexpr uint32_t kPeltier = 0x9F0000;     // 1 byte: drive level

// Quadlet registers.
inline constexpr uint32_t kRegLed = 0x48CC;
inline constexpr uint32_t kRegCameraReset = 0x48FC;

// Control bits of the bit command register.
inline constexpr uint8_t kBitSet = 0x80;
inline constexpr uint8_t kPeltierDisabled = 0;
inline constexpr uint8_t kTgLoading = 3;
inline constexpr uint8_t kSoftwareTrigger = 5;
inline constexpr uint8_t kPatternWrite = 7;

inline constexpr uint32_t kStatusBytes = 12;
inline constexpr uint32_t kAfeWordBytes = 5;

// Switches one control bit; the transport's status.
int32_t WriteBitCommand(DeviceHandle* h, uint8_t bit, bool on);
// Refreshes the context's copy of the status block; the transport's status.
int32_t ReadStatusBlock(DeviceHandle* h, _CAMERA* cam);
// Writes a whole command byte (bit number, 0x80 to set it) to the bit command register.
int32_t WriteCommandByte(DeviceHandle* h, uint8_t command);
// Selects the isochronous chunk (written as select * 8) and takes the stream's chunk size and
// payload from the transport; the first error.
int32_t SelectChunk(DeviceHandle* h, _CAMERA* cam, uint32_t select);
// The chunk select the camera's link suggests: fewer chunks for a faster link; 24 when the
// link word cannot be read.
uint32_t LinkChunkSelect(DeviceHandle* h);
// Reads the camera's cycle timer and keeps host time minus camera time as the context's
// offset, which the frame path adds to the fields' stamps. Read failures are not examined.
void SetCycleTimerOffset(DeviceHandle* h, _CAMERA* cam);
// Bit 4 or bit 6 of status byte 0.
bool StatusReady(const _CAMERA* cam);

} // namespace zf
