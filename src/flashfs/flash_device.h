// The flash low level of the media manager: sub-arrays of the bound camera's flash, reached
// through the flash operations that the camera glue takes from the transport table.
#pragma once

#include <cstdint>

#include "w5api/w5flash.h"
#include "w5api/w5types.h"

struct DeviceHandle;

namespace flashfs {


inline constexpr uint32_t kSubArrayCount = 3;

struct SubArrayInfo {
    const char* name;
    uint32_t device;
    uint32_t start;
    uint32_t size;
    uint32_t unused1;
    uint32_t unused2;
};

struct FlashInfo {
    uint32_t alignment;
    uint32_t pageSize;
    uint32_t spareSize;
    uint32_t blockSize;
    uint32_t blockCount;
    uint32_t flag;
    uint32_t nand; // 0: NOR-like
    uint32_t start; // where the sub-array lies in the camera flash
    uint32_t size;
};

} // namespace flashfs


[[nodiscard]] int32_t FLASH_DriverInit(const flashfs::SubArrayInfo* table, uint32_t count);
[[nodiscard]] int32_t FLASH_Init(const char* name, uint32_t* device, flashfs::FlashInfo* info);
[[nodiscard]] int32_t FLASH_Read(uint32_t device, void* buffer, uint32_t offset, uint32_t length);
[[nodiscard]] int32_t FLASH_Write(uint32_t device, const void* data, uint32_t offset, uint32_t length);
[[nodiscard]] int32_t FLASH_Erase(uint32_t device, uint32_t offset);
[[nodiscard]] int32_t FLASH_Copy(uint32_t device, uint32_t destination, uint32_t source, uint32_t length, void* buffer,
                   uint32_t bufferSize);
int32_t FLASH_Shutdown(uint32_t device);
[[nodiscard]] int32_t FLASH_DriverShutdown();
// The sub-array table as the glue configured it.
const flashfs::SubArrayInfo* FLASH_SubArrays();
