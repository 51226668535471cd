// The USB 3.0 camera's protocol as the camera's controller firmware sees it.
// Kept apart from the library's transport on purpose: a misreading shared by
// both sides would hide itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace w5sim::usb3 {

// Vendor id the maker's cameras enumerate with, and the products they use.
inline constexpr uint16_t kMakerVendorId = 0x2E5A;
inline constexpr uint16_t kCypressVendorId = 0x04B4;
inline constexpr uint16_t kProductCamera = 0x3001;     // listed and opened
inline constexpr uint16_t kProductListedOnly = 0x3000; // listed, refused by the open
inline constexpr uint16_t kProductFixedModel = 0x30B3; // opened, never listed
inline constexpr uint16_t kProductFx3Boot = 0x00F0;    // Cypress boot loader ids 0x00F0-0x00F3

// Endpoints of interface 0.
inline constexpr uint8_t kEpStream = 0x81;
inline constexpr uint8_t kEpTunnelOut = 0x02;
inline constexpr uint8_t kEpTunnelIn = 0x82;

// Vendor requests (bRequest), as control transfers or through the tunnel.
enum Request : uint8_t {
    kReqSpiWrite = 0xB0,
    kReqSpiRead = 0xB1,
    kReqI2cWrite = 0xB4,
    kReqI2cRead = 0xB5,
    kReqInit = 0xB6,
    kReqFlashDeselect = 0xB9,
    kReqFlashSelect = 0xBA,
    kReqFpgaDeselect = 0xBB,
    kReqFpgaSelect = 0xBC,
    kReqSensorDeselect = 0xBD,
    kReqSensorSelect = 0xBE,
    kReqVersion = 0xC0,
    kReqReady = 0xC1,
    kReqStreamStart = 0xD0, // the controller passes the FPGA's image data to 0x81
    kReqStreamStop = 0xD1,
    kReqDataStreamStart = 0xD2,
    kReqDataStreamStop = 0xD3,
    kReqSensorFrame = 0xE2,
    kReqFpgaFrame = 0xE3,
    kReqLoadCommand = 0xE4, // SPI command word, or address block of the microcontroller requests
    kReqSensorAnswer = 0xE5,
    kReqFlashAnswer = 0xE6,
    kReqFpgaAnswer = 0xE7,
    kReqRawRead = 0xE9,
    kReqMcuEnter = 0xEA,
    kReqMcuWrite = 0xEB,
    kReqMcuRead = 0xEC,
    kReqStmGlobalErase = 0xED,
    kReqMcuErase = 0xEE,
    kReqRawWrite = 0xEF,
    kReqStmResetStart = 0xF2,
    kReqCameraReset = 0xFF,
};

// FPGA registers of the image stream.
inline constexpr unsigned kFpgaVideo = 2; // kFpgaVideoOn opens the video path, anything else closes it
inline constexpr uint16_t kFpgaVideoOn = 91;
inline constexpr unsigned kFpgaIo = 3; // the trigger and I/O unit (usb3_trigger.h)
inline constexpr uint16_t kFpgaIoTriggerBusy = 0x0100;
inline constexpr unsigned kFpgaAcquisition = 4; // bit 1: the sensor runs free and fields start
inline constexpr uint16_t kFpgaFreeRunning = 0x0002;
inline constexpr unsigned kFpgaModeSlot = 8; // bits 15-8: mode-ring slot written into the headers

// Request tunnel: a command packet on 0x02, answered by one or more packets on 0x82.
inline constexpr uint32_t kTunnelMagic = 0x55335670;
inline constexpr uint16_t kTunnelTag = 0x003F;
inline constexpr uint16_t kAnswerPending = 0x88;
inline constexpr uint16_t kAnswerFailed = 0x8A;
inline constexpr uint16_t kAnswerDone = 0x00;
enum TunnelDirection : uint16_t { kToDevice = 0, kToHost = 1, kBoth = 2 };

#pragma pack(push, 1)
struct TunnelCommand {
    uint32_t magic;
    uint16_t zero;
    uint16_t tag;
    uint16_t length; // the request block (10 bytes) plus the data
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
static_assert(sizeof(TunnelCommand) == 22 && offsetof(TunnelCommand, direction) == 12);
static_assert(sizeof(TunnelAnswer) == 12 && offsetof(TunnelAnswer, id) == 10);
inline constexpr size_t kTunnelRequestBlock = 10;

// Flash layout.
inline constexpr uint32_t kFlashDescriptorAddress = 0x40000;
inline constexpr uint32_t kInfoPageAddress = 0x50000;
inline constexpr uint32_t kCalibrationAddress = 0x51000;
inline constexpr uint32_t kCalibrationSize = 4096;
inline constexpr uint32_t kSectorSize = 0x10000;
inline constexpr uint32_t kPageSize = 256;

#pragma pack(push, 1)
struct FlashDescriptor {
    uint32_t version; // 1
    uint32_t size;    // 96
    uint32_t reserved0;
    uint32_t flashSize;
    uint32_t reserved1[4];
    uint32_t factoryInfoAddress;
    uint32_t reserved2;
    uint32_t mirrorTestAddress;
    uint32_t reserved3;
    uint32_t reservedSize; // start of the file system volume
    uint32_t volumeSize;
    uint32_t reserved4[10];
};
struct InfoPage {
    uint32_t version; // 1 or 2
    uint32_t size;    // 304
    uint32_t modelCode;
    uint32_t serialNumber;
    uint32_t hardwareNumber;
    uint8_t other0[0x11E - 0x14];
    uint16_t hardwareRevision;
    uint8_t other1[304 - 0x120];
};
#pragma pack(pop)
static_assert(sizeof(FlashDescriptor) == 96 && offsetof(FlashDescriptor, flashSize) == 12 &&
              offsetof(FlashDescriptor, factoryInfoAddress) == 32 &&
              offsetof(FlashDescriptor, mirrorTestAddress) == 40 &&
              offsetof(FlashDescriptor, reservedSize) == 48 && offsetof(FlashDescriptor, volumeSize) == 52);
static_assert(sizeof(InfoPage) == 304 && offsetof(InfoPage, serialNumber) == 0x0C &&
              offsetof(InfoPage, hardwareNumber) == 0x10 && offsetof(InfoPage, hardwareRevision) == 0x11E);

// I2C devices (8-bit bus addresses, as the requests carry them).
inline constexpr uint8_t kI2cEeprom = 0xA0;
inline constexpr uint8_t kI2cTemperature = 0x92;
inline constexpr uint32_t kEepromSize = 32 * 1024;
inline constexpr uint32_t kEepromPage = 64;
inline constexpr uint16_t kUserIdAddress = 0x200;
inline constexpr uint16_t kUserIdMagic = 2013;

#pragma pack(push, 1)
struct UserIdRecord {
    uint16_t magic;
    uint16_t version; // 1
    uint32_t size;    // 64
    char text[56];
};
#pragma pack(pop)
static_assert(sizeof(UserIdRecord) == 64 && offsetof(UserIdRecord, text) == 8);

// Auxiliary microcontrollers behind the controller.
inline constexpr uint32_t kC2MemorySize = 32 * 1024;
inline constexpr uint32_t kC2SectorSize = 512;
inline constexpr uint32_t kStmFlashBase = 0x08000000;
inline constexpr uint32_t kStmFlashSize = 1024 * 1024;

} // namespace w5sim::usb3
