// The USB 3.0 camera protocol from the host's side: vendor request codes, the request
// tunnel's packets, the SPI flash layout and the I2C devices. Little-endian on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace usb30 {

inline constexpr uint16_t kProductCamera = 0x3001;
inline constexpr uint16_t kProductFixedModel = 0x30B3;

inline constexpr uint8_t kEpStream = 0x81;
inline constexpr uint8_t kEpTunnelOut = 0x02;
inline constexpr uint8_t kEpTunnelIn = 0x82;

// Vendor requests (bRequest).
enum Request : uint8_t {
    kSpiWrite = 0xB0,
    kSpiRead = 0xB1,
    kI2cWrite = 0xB4,
    kI2cRead = 0xB5,
    kInit = 0xB6,
    kFlashDeselect = 0xB9,
    kFlashSelect = 0xBA,
    kFpgaDeselect = 0xBB,
    kFpgaSelect = 0xBC,
    kSensorDeselect = 0xBD,
    kSensorSelect = 0xBE,
    kVersion = 0xC0,
    kReady = 0xC1,
    kDataStreamStart = 0xD2,
    kDataStreamStop = 0xD3,
    kSensorFrame = 0xE2,
    kFpgaFrame = 0xE3,
    kLoadCommand = 0xE4,
    kSensorAnswer = 0xE5,
    kFlashAnswer = 0xE6,
    kFpgaAnswer = 0xE7,
    kRawRead = 0xE9,
    kMcuEnter = 0xEA,
    kMcuWrite = 0xEB,
    kMcuRead = 0xEC,
    kStmGlobalErase = 0xED,
    kMcuErase = 0xEE,
    kRawWrite = 0xEF,
    kStmResetStart = 0xF2,
    kCameraReset = 0xFF,
};

// Request tunnel: a command on endpoint 0x02, answered by packets on 0x82.
inline constexpr uint32_t kTunnelMagic = 0x55335670;
inline constexpr uint16_t kTunnelTag = 0x003F;
inline constexpr uint16_t kAnswerPending = 0x88;
inline constexpr uint16_t kAnswerFailed = 0x8A;
enum TunnelDirection : uint16_t { kHostToDevice = 0, kDeviceToHost = 1, kBothWays = 2 };
inline constexpr size_t kTunnelRequestBlock = 10;
inline constexpr size_t kTunnelLimitSuperSpeed = 1014; // data bytes per command
inline constexpr size_t kTunnelLimitHighSpeed = 502;
inline constexpr size_t kMaxPacketSuperSpeed = 1024;
inline constexpr size_t kMaxPacketHighSpeed = 512;

#pragma pack(push, 1)
struct TunnelCommand {
    uint32_t magic;
    uint16_t zero;
    uint16_t tag;
    uint16_t length; // request block plus data
    uint16_t id;
    uint16_t direction;
    uint16_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
};
struct TunnelAnswer {
    uint32_t magic;
    uint16_t status;
    uint16_t tag;
    uint16_t length; // data bytes; in a pending answer the milliseconds to wait
    uint16_t id;
};
#pragma pack(pop)
static_assert(sizeof(TunnelCommand) == 22 && offsetof(TunnelCommand, length) == 8 &&
              offsetof(TunnelCommand, direction) == 12 && offsetof(TunnelCommand, wLength) == 20);
static_assert(sizeof(TunnelAnswer) == 12 && offsetof(TunnelAnswer, length) == 8 &&
              offsetof(TunnelAnswer, id) == 10);
static_assert(sizeof(TunnelCommand) == 12 + kTunnelRequestBlock);

// SPI NOR flash commands.
enum FlashCommand : uint8_t {
    kFlashPageProgram = 0x02,
    kFlashRead = 0x03,
    kFlashWriteDisable = 0x04,
    kFlashReadStatus = 0x05,
    kFlashWriteEnable = 0x06,
    kFlashChipErase = 0xC7,
    kFlashSectorErase = 0xD8,
};
inline constexpr uint8_t kFlashWriteInProgress = 0x01;
inline constexpr uint32_t kFlashPageSize = 256;
inline constexpr uint32_t kFlashSectorSize = 0x10000;
inline constexpr uint32_t kFlashAddressLimit = 1u << 24; // three address bytes

// Flash layout.
inline constexpr uint32_t kFlashDescriptorAddress = 0x40000;
inline constexpr uint32_t kInfoPageAddress = 0x50000;

#pragma pack(push, 1)
struct FlashDescriptor {
    uint32_t version; // 1
    uint32_t size;    // 96
    uint32_t unused0;
    uint32_t flashSize;
    uint32_t unused1[4];
    uint32_t factoryInfoAddress;
    uint32_t unused2;
    uint32_t mirrorTestAddress;
    uint32_t unused3;
    uint32_t reservedSize; // start of the flash file system volume
    uint32_t volumeSize;
    uint32_t unused4[10];
};
#pragma pack(pop)
static_assert(sizeof(FlashDescriptor) == 96 && offsetof(FlashDescriptor, flashSize) == 12 &&
              offsetof(FlashDescriptor, factoryInfoAddress) == 32 &&
              offsetof(FlashDescriptor, mirrorTestAddress) == 40 &&
              offsetof(FlashDescriptor, reservedSize) == 48 && offsetof(FlashDescriptor, volumeSize) == 52);

// Device info page: offsets of the fields this transport reads.
inline constexpr uint32_t kInfoVersion = 0x000;
inline constexpr uint32_t kInfoSize = 0x004;
inline constexpr uint32_t kInfoModelCode = 0x008;
inline constexpr uint32_t kInfoSerialNumber = 0x00C;
inline constexpr uint32_t kInfoHardwareNumber = 0x010;
inline constexpr uint32_t kInfoHardwareRevision = 0x11E;
inline constexpr uint32_t kInfoPageSize = 304;

// I2C EEPROM and its user id record.
inline constexpr uint8_t kI2cEeprom = 0xA0;
inline constexpr uint16_t kUserIdAddress = 0x200;
inline constexpr uint16_t kUserIdMagic = 2013;
// Temperature sensor: register 0 holds the reading, 12 bits from bit 4, 1/16 °C per step.
inline constexpr uint8_t kI2cTemperature = 0x92;

#pragma pack(push, 1)
struct UserIdRecord {
    uint16_t magic;
    uint16_t version; // 1
    uint32_t size;    // 64; not read by the library
    char text[56];
};
#pragma pack(pop)
static_assert(sizeof(UserIdRecord) == 64 && offsetof(UserIdRecord, text) == 8);

} // namespace usb30
