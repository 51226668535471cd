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
// EEPROM read in pieces of 16 bytes: 0, or 1 when a piece fails (or no buffer).
[[nodiscard]] int32_t zaReadEEPROMUSB20(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer);
// The flash size word from the EEPROM size: 0, 20 without camera context.
[[nodiscard]] int32_t zaDetectEEPROMsizeUSB20(DeviceHandle* h);
