// The USB 2.0 transport's operations on a device handle: the table filler and the slots it
// stores (emulated registers, raw blocks, stream switches, presence, EEPROM).
#pragma once

#include <cstdint>

#include "transport/usb20/usb20_device.h"

struct DeviceHandle;
struct _CAMERA;

// The record of a USB 2.0 device handle.
Usb20Device& Usb20Of(DeviceHandle* h);

DeviceHandle* DUSB20_InitFtbl(DeviceHandle* h);

// Emulated registers: 0; 11 for a null value pointer; 12 for another address; 2 when a
// request they need fails; 21 for a camera whose model cannot be told.
[[nodiscard]] int32_t zaReadQletUSB20(DeviceHandle* h, uint32_t address, uint32_t* value);
[[nodiscard]] int32_t zaWriteQletUSB20(DeviceHandle* h, uint32_t address, uint32_t value);
[[nodiscard]] int32_t zaReadBlockRawUSB20(DeviceHandle* h, uint16_t addressHigh, uint32_t address, uint32_t length,
                            void* buffer);
[[nodiscard]] int32_t zaWriteBlockRawUSB20(DeviceHandle* h, uint16_t addressHigh, uint32_t address, uint32_t length,
                             void* data);
[[nodiscard]] int32_t IsDeviceExistUSB20(DeviceHandle* h);
// The switches: 0, or 3 when one of their FPGA writes failed.
[[nodiscard]] int32_t StartVideoStreamUSB20(DeviceHandle* h, int32_t arg, _CAMERA* cam);
[[nodiscard]] int32_t StopVideoStreamUSB20(DeviceHandle* h);
[[nodiscard]] int32_t StartDataStreamUSB20(DeviceHandle* h, int32_t arg, _CAMERA* cam);
[[nodiscard]] int32_t StopDataStreamUSB20(DeviceHandle* h);
// Streaming (the USB streaming ring on 0x82, eight transfers in flight): packet size 1024
// with the context's large-packet flag, else 512, and the transfer size from its packets per
// transfer (11 when that gives 0 or more than a transfer can carry); the ring of the
// context's transfer count; start (a buffer that cannot be submitted is traced and reads as
// failed at its turn); wait (the platform wait result); take; stop (which also resets the
// video endpoint through alternate setting 0); release.
[[nodiscard]] int32_t CalculateResourcesUSB20(DeviceHandle* h, _CAMERA* cam, uint32_t unused);
[[nodiscard]] int32_t InitResourcesUSB20(DeviceHandle* h, _CAMERA* cam, int32_t unused, uint32_t unused2,
                                         uint32_t unused3);
[[nodiscard]] int32_t StartImageAcquisitionUSB20(DeviceHandle* h, _CAMERA* cam, uint32_t unused);
[[nodiscard]] int32_t WaitForImageUSB20(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds);
[[nodiscard]] int32_t AcquireFirstImageUSB20(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t AcquireImageUSB20(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t StopImageAcquisitionUSB20(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t FreeResourcesUSB20(DeviceHandle* h, _CAMERA* cam);
// EEPROM read in pieces of 16 bytes: 0, or 1 when a piece fails (or no buffer).
[[nodiscard]] int32_t zaReadEEPROMUSB20(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer);
// The flash size word from the EEPROM size: 0, 20 without camera context.
[[nodiscard]] int32_t zaDetectEEPROMsizeUSB20(DeviceHandle* h);
