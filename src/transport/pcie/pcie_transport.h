// The PCI Express transport: the transport table of a PCI Express camera, its emulated
// identification registers, the SPI NOR flash behind the FPGA's SPI engine, the sensor's SPI
// bridge on the same engine, and DMA streaming through the vector FIFO.
#pragma once

#include <cstdint>

struct DeviceHandle;
struct _CAMERA;

// Fills the handle's transport table with the PCI Express operations.
DeviceHandle* DPCIE_InitFtbl(DeviceHandle* h);

[[nodiscard]] int32_t zaReadQletPCIE(DeviceHandle* h, uint32_t address, uint32_t* value);
int32_t zaWriteQletPCIE(DeviceHandle* h, uint32_t address, uint32_t value);
int32_t zaReadBlockRawPCIE(DeviceHandle* h, uint16_t high, uint32_t address, uint32_t length, void* buffer);
int32_t zaWriteBlockRawPCIE(DeviceHandle* h, uint16_t high, uint32_t address, uint32_t length, void* data);
int32_t IsDeviceExistPCIE(DeviceHandle* h);
int32_t GetSYSVersionPCIE(DeviceHandle* h, uint32_t* version);

// Flash: 0, 1 (no device), 2 (register read), 3 (register write), 10 (busy too long),
// 11 (no buffer, no length, or beyond the 4 MB flash).
[[nodiscard]] int32_t zaReadEEPROMPCIE(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer);
[[nodiscard]] int32_t zaWriteEEPROMPCIE(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data);
[[nodiscard]] int32_t zaEraseEEPROMPCIE(DeviceHandle* h, uint32_t address, uint32_t length);
[[nodiscard]] int32_t zaDetectEEPROMsizePCIE(DeviceHandle* h);

// One transfer of the sensor's SPI bridge: the command word out (register << 24 for a read,
// (0x80 | register) << 24 | value << 8 for a write) and, for a read, the 16 bits that came
// back. Holds the board for the whole transfer, so transfers of several threads or processes
// never mix. 0, 1, 2, 3 or 10 as the flash.
[[nodiscard]] int32_t PcieSpiBridgeTransfer(DeviceHandle* h, uint32_t command, uint16_t* value);

[[nodiscard]] int32_t CalculateResourcesPCIE(DeviceHandle* h, _CAMERA* cam, uint32_t arg);
[[nodiscard]] int32_t InitResourcesPCIE(DeviceHandle* h, _CAMERA* cam, int32_t arg, uint32_t count,
                                        uint32_t size);
[[nodiscard]] int32_t StartImageAcquisitionPCIE(DeviceHandle* h, _CAMERA* cam, uint32_t arg);
[[nodiscard]] int32_t StartVideoStreamPCIE(DeviceHandle* h, int32_t arg, _CAMERA* cam);
[[nodiscard]] int32_t WaitForImagePCIE(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds);
[[nodiscard]] int32_t AcquireFirstImagePCIE(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t AcquireImagePCIE(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t StopVideoStreamPCIE(DeviceHandle* h);
[[nodiscard]] int32_t StopImageAcquisitionPCIE(DeviceHandle* h, _CAMERA* cam);
int32_t FreeResourcesPCIE(DeviceHandle* h, _CAMERA* cam);
int32_t ReleaseAllocatedMemoryPCIE(DeviceHandle* h, _CAMERA* cam);

// Drains the vector FIFO before a mode change (the sensor drivers call it): every pending
// vector moves the ring indices on. 0, or 2 when a register read fails.
[[nodiscard]] int32_t ResetVFifo(DeviceHandle* h, _CAMERA* cam);
