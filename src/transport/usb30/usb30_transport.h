// The USB 3.0 transport's operations on a device handle: the table filler and the slots it
// stores (emulated registers, raw blocks, streams, presence, flash), the device info page
// and the user id kept in the camera's EEPROM.
#pragma once

#include <cstdint>

#include "transport/usb30/usb30_device.h"

struct DeviceHandle;
struct _CAMERA;
struct _SINGLE_TRANSFER;
struct UsbOverlapped;

// The record of a USB 3.0 device handle.
Usb30Device& Usb30Of(DeviceHandle* h);

DeviceHandle* DUSB30_InitFtbl(DeviceHandle* h);

[[nodiscard]] int32_t zaReadQletUSB30(DeviceHandle* h, uint32_t address, uint32_t* value);
[[nodiscard]] int32_t zaWriteQletUSB30(DeviceHandle* h, uint32_t address, uint32_t value);
[[nodiscard]] int32_t zaReadBlockRawUSB30(DeviceHandle* h, uint16_t addressHigh, uint32_t address, uint32_t length,
                            void* buffer);
[[nodiscard]] int32_t zaWriteBlockRawUSB30(DeviceHandle* h, uint16_t addressHigh, uint32_t address, uint32_t length,
                             void* data);
[[nodiscard]] int32_t IsDeviceExistUSB30(DeviceHandle* h);

// Streaming (the USB streaming ring on 0x81): packet and transfer size from the context's
// packets per transfer (11 when that gives 0 or more than a transfer can carry), the ring of
// the context's transfer count, start, wait (the platform wait result), take, stop, release.
[[nodiscard]] int32_t CalculateResourcesUSB30(DeviceHandle* h, _CAMERA* cam, uint32_t unused);
[[nodiscard]] int32_t InitResourcesUSB30(DeviceHandle* h, _CAMERA* cam, int32_t unused, uint32_t unused2, uint32_t unused3);
[[nodiscard]] int32_t StartImageAcquisitionUSB30(DeviceHandle* h, _CAMERA* cam, uint32_t unused);
[[nodiscard]] int32_t WaitForImageUSB30(DeviceHandle* h, _CAMERA* cam, uint32_t milliseconds);
[[nodiscard]] int32_t AcquireFirstImageUSB30(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t AcquireImageUSB30(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t StopImageAcquisitionUSB30(DeviceHandle* h, _CAMERA* cam);
[[nodiscard]] int32_t FreeResourcesUSB30(DeviceHandle* h, _CAMERA* cam);
// Cancels the busy transfers of the ring on that endpoint and waits for them; 0.
[[nodiscard]] int32_t Abort30(DeviceHandle* h, uint32_t endpoint);
// Submits one bulk transfer into `buffer` on the record's endpoint; `overlapped` must be the
// record's own. 1 submitted, 0 failed.
[[nodiscard]] int32_t BeginDataXfer30(DeviceHandle* h, _SINGLE_TRANSFER* record, uint8_t* buffer, int32_t length,
                        UsbOverlapped* overlapped);
// Does nothing.
void Reset30(DeviceHandle* h, uint32_t endpoint);
[[nodiscard]] int32_t StartVideoStreamUSB30(DeviceHandle* h, int32_t arg, _CAMERA* cam);
[[nodiscard]] int32_t StopVideoStreamUSB30(DeviceHandle* h);
[[nodiscard]] int32_t StartDataStreamUSB30(DeviceHandle* h, int32_t arg, _CAMERA* cam);
[[nodiscard]] int32_t StopDataStreamUSB30(DeviceHandle* h);

// Flash: 0, or 2 for a failed read, 3 for a failed program or erase.
[[nodiscard]] int32_t zaReadEEPROMUSB30(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* buffer);
[[nodiscard]] int32_t zaWriteEEPROMUSB30(DeviceHandle* h, uint32_t address, uint32_t length, uint8_t* data);
// Erases the 64 KB sector that holds the address.
[[nodiscard]] int32_t zaEraseEEPROMUSB30(DeviceHandle* h, uint32_t address, uint32_t length);
// Fills the flash layout words of the camera context from the flash descriptor: 0, 2 when the
// descriptor is invalid, 20 without camera context.
[[nodiscard]] int32_t zaDetectEEPROMsizeUSB30(DeviceHandle* h);

// Reads the device info page's version and size: 0 when they mark an intact page, 21 when
// the page is missing or damaged, 2 when the flash read fails.
[[nodiscard]] int32_t CheckInfoPage(Usb30Device& d, uint32_t& version, uint32_t& size);
// Reads `length` bytes at `offset` of the device info page after checking its version and
// size: 0, 21 when the page is missing or damaged, 2 when a flash read fails.
[[nodiscard]] int32_t Read_ZG_EEINFOPAGE_Value(Usb30Device& d, uint32_t offset, void* buffer, int length);

// Copies the user id text from the camera's EEPROM into `text` (at most `maximum` bytes,
// always NUL-terminated, the rest of the maximum cleared); 1 when the record is valid, else 0.
int32_t GetDeviceUserIdUSB30(DeviceHandle* h, char* text, int maximum);
