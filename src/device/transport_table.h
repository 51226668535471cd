// The transport function table of a device handle: the bus operations that the core and
// the families call without naming a transport. A filler stores the operations its
// transport has; an empty slot means "not supported" and its callers answer 12.
#pragma once

#include <cstdint>

#include "w5api/w5types.h"

struct DeviceHandle;
struct _CAMERA;

// Transport kind byte of a device handle; also the bits of the enumeration mask.
enum TransportKind : uint8_t {
    kKindIeee1394 = 0x01,
    kKindUsb20 = 0x02,
    kKindPcie = 0x04,
    kKindVirtual = 0x08,
    kKindUsb30 = 0x10,
};
inline constexpr uint8_t kAllTransports = 0x1F;

// Emulated quadlet registers that every transport answers through zaReadQlet.
enum EmulatedRegister : uint32_t {
    kRegVersionWord = 0x000A,
    kRegControllerVersion = 0x000C,
    kRegSecondFirmwareVersion = 0x000D,
    kRegHardwareRevision = 0x000E,
    kRegModelCode = 0x4830,
    kRegFirmwareVersion = 0x4834,
    kRegSerialNumber = 0x4858,
    kRegHardwareNumber = 0x485A,
    kRegPacketSize = 0x48BC,
    kRegZero = 0xA000,
};

struct TransportTable {
    int32_t (*CloseDevice)(void* record) = nullptr;
    int32_t (*zaReadQlet)(DeviceHandle* h, uint32_t address, uint32_t* value) = nullptr;
    int32_t (*zaWriteQlet)(DeviceHandle* h, uint32_t address, uint32_t value) = nullptr;
    int32_t (*zaReadBlockRaw)(DeviceHandle* h, uint16_t addressHigh, uint32_t address, uint32_t length,
                              void* buffer) = nullptr;
    int32_t (*zaWriteBlockRaw)(DeviceHandle* h, uint16_t addressHigh, uint32_t address, uint32_t length,
                               void* data) = nullptr;
    int32_t (*zaReadBlock)(DeviceHandle* h, uint32_t address, uint32_t length, void* buffer) = nullptr;
    int32_t (*zaWriteBlock)(DeviceHandle* h, uint32_t address, uint32_t length, void* data) = nullptr;
    int32_t (*StopImageAcquisition)(DeviceHandle* h, _CAMERA* cam) = nullptr;
    int32_t (*StartImageAcquisition)(DeviceHandle* h, _CAMERA* cam, uint32_t arg) = nullptr;
    int32_t (*AcquireFirstImage)(DeviceHandle* h, _CAMERA* cam) = nullptr;
    int32_t (*AcquireImage)(DeviceHandle* h, _CAMERA* cam) = nullptr;
    int32_t (*FreeResources)(DeviceHandle* h, _CAMERA* cam) = nullptr;
    int32_t (*InitResources)(DeviceHandle* h, _CAMERA* cam, int32_t arg, uint32_t count,
                             uint32_t size) = nullptr;
    int32_t (*IsDeviceExist)(DeviceHandle* h) = nullptr;
    int32_t (*GetSYSVersion)(DeviceHandle* h, uint32_t* version) = nullptr;
    int32_t (*CalculateResources)(DeviceHandle* h, _CAMERA* cam, uint32_t arg) = nullptr;
    int32_t (*StartVideoStream)(DeviceHandle* h, int32_t arg, _CAMERA* cam) = nullptr;
    int32_t (*StopVideoStream)(DeviceHandle* h) = nullptr;
    int32_t (*StartDataStream)(DeviceHandle* h, int32_t arg, _CAMERA* cam) = nullptr;
    int32_t (*StopDataStream)(DeviceHandle* h) = nullptr;
    int32_t (*zaReadEEPROM)(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer) = nullptr;
    int32_t (*zaWriteEEPROM)(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data) = nullptr;
    int32_t (*zaEraseEEPROM)(DeviceHandle* h, uint32_t address, uint32_t length) = nullptr;
    int32_t (*zaDetectEEPROMsize)(DeviceHandle* h) = nullptr;
    int32_t (*WaitForImage)(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds) = nullptr;
    int32_t (*ReleaseAllocatedMemory)(DeviceHandle* h, _CAMERA* cam) = nullptr;
};
static_assert(sizeof(TransportTable) == 26 * sizeof(void (*)()), "one pointer per slot");

// Flash layout words of a camera context, written by the transport's zaDetectEEPROMsize
// and read by the camera flash file system. Byte counts and flash addresses.
struct FlashLayout {
    uint32_t flashSize; // 0 until detected
    uint32_t sectorSize;
    uint32_t reservedSize; // also the start of volume 1
    uint32_t volume1Size;
    uint32_t volume2Start;
    uint32_t volume2Size; // 0: no second volume
    uint32_t lowestWritableAddress;
    uint32_t mirrorTestAddress;
    uint32_t factoryInfoAddress;
    uint32_t secondFactoryAddress;
};
static_assert(sizeof(FlashLayout) == 40);
