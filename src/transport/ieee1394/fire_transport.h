// The slots of the IEEE 1394 transport table (registers, blocks, flash, presence, streaming).
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

struct DeviceHandle;
struct _CAMERA;

[[nodiscard]] int32_t zaReadQlet1394(DeviceHandle* h, uint32_t reg, uint32_t* value);
[[nodiscard]] int32_t zaWriteQlet1394(DeviceHandle* h, uint32_t reg, uint32_t value);
[[nodiscard]] int32_t zaReadBlockRaw1394(DeviceHandle* h, uint16_t high, uint32_t low, uint32_t length, void* buffer);
[[nodiscard]] int32_t zaWriteBlockRaw1394(DeviceHandle* h, uint16_t high, uint32_t low, uint32_t length, void* data);
[[nodiscard]] int32_t zaReadBlock1394(DeviceHandle* h, uint32_t reg, uint32_t length, void* buffer);
[[nodiscard]] int32_t zaWriteBlock1394(DeviceHandle* h, uint32_t reg, uint32_t length, void* data);
int32_t IsDeviceExist1394(DeviceHandle* h);
// The version of the 1394 stack: libraw1394's, major << 24 | minor << 16 | micro.
[[nodiscard]] int32_t GetSYSVersion1394(DeviceHandle* h, uint32_t* version);

[[nodiscard]] int32_t zaDetectEEPROMsize1394(DeviceHandle* h);
[[nodiscard]] int32_t zaReadEEPROM1394(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer);
[[nodiscard]] int32_t zaWriteEEPROM1394(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data);
[[nodiscard]] int32_t zaEraseEEPROM1394(DeviceHandle* h, uint32_t address, uint32_t length);

// The same operations exported to applications, under their C++ names, on the handle that
// zaInitialize gave: 1 for a value that is no live handle, 52 when another process drives the
// camera, 12 for a camera on another bus, 11 for a missing buffer; else as above.
W5API_EXPORT int32_t zaReadBlock1394(void* handle, uint32_t reg, uint32_t length, void* buffer);
W5API_EXPORT int32_t zaDetectEEPROMsize1394(void* handle);
W5API_EXPORT int32_t zaReadEEPROM1394(void* handle, uint32_t address, uint32_t length, uint8_t* buffer);
W5API_EXPORT int32_t zaWriteEEPROM1394(void* handle, uint32_t address, uint32_t length, uint8_t* data);
W5API_EXPORT int32_t zaEraseEEPROM1394(void* handle, uint32_t address, uint32_t length);

[[nodiscard]] int32_t CalculateResources1394(DeviceHandle* h, _CAMERA* cam, uint32_t packetsPerBuffer);
[[nodiscard]] int32_t InitResources1394(DeviceHandle* h, _CAMERA* cam, int32_t, uint32_t flags, uint32_t);
[[nodiscard]] int32_t StartImageAcquisition1394(DeviceHandle* h, _CAMERA* cam, uint32_t buffers);
[[nodiscard]] int32_t StartVideoStream1394(DeviceHandle* h, int32_t flag, _CAMERA* cam);
[[nodiscard]] int32_t StopVideoStream1394(DeviceHandle* h);
[[nodiscard]] int32_t WaitForImage1394(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds);
[[nodiscard]] int32_t AcquireFirstImage1394(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t AcquireImage1394(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t StopImageAcquisition1394(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t FreeResources1394(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t ReleaseAllocatedMemory1394(DeviceHandle* h, _CAMERA* cam);
