// The USB 3.0 device record and its open: one record per opened device handle. The open
// finds out which request path the camera takes (the bulk tunnel from firmware 2.7 on,
// else control transfers), waits for it to be ready and reads its firmware version.
#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

#include "transport/usb/usb_core.h"
#include "transport/usb/usb_stream_ring.h"
#include "transport/usb30/usb30_protocol.h"
#include "w5api/w5types.h"

struct Usb30Device {
    libusb_device_handle* usb; // NoUsbHandle() while not open
    uint16_t deviceId;         // bus << 8 | address
    libusb_device_descriptor descriptor;
    uint32_t bulkCommands;  // 1: every request goes through the tunnel
    uint32_t notSuperSpeed; // 1: smaller tunnel limit and packet size
    HANDLE lock;            // the device's lock, shared by all its records; the transport lock
    uint8_t firmwareMinor;
    uint8_t firmwareMajor;
    char instancePath[kUsbPathLength];
    uint32_t fixedModel; // 1 for the product whose model code is fixed
    UsbStreamRing ring;  // absent until InitResources
};

// The most buffers of a USB 3.0 streaming ring.
inline constexpr uint32_t kMaxStreamBuffers = 1024;

// Up to `maximum` device id words of the attached USB 3.0 cameras; returns the count.
uint32_t GetDeviceListUSB30(uint16_t* ids, uint32_t maximum);
// Opens the camera at bus << 8 | address (low 16 bits); the new record, or all-ones.
void* OpenDeviceUSB30(uint32_t deviceId);
// Slot CloseDevice: releases the device and frees the record; 1 for the all-ones record, else 0.
int32_t CloseDeviceUSB30(void* record);

// Firmware up to 2.6 knows only the generic SPI requests.
inline bool FirmwareUpTo26(const Usb30Device& d) {
    return d.firmwareMajor < 2 || (d.firmwareMajor == 2 && d.firmwareMinor <= 6);
}

// The bus's largest packet: the streaming packet and one tunnel answer.
inline uint32_t MaxPacketSize(const Usb30Device& d) {
    return d.notSuperSpeed ? uint32_t(usb30::kMaxPacketHighSpeed) : uint32_t(usb30::kMaxPacketSuperSpeed);
}
