// The USB 2.0 device record and its open: one record per opened device handle. The open
// brings a blank camera's controller firmware and an unconfigured FPGA's bitstream in from
// the camera's profile text.
#pragma once

#include <cstdint>

#include <libusb-1.0/libusb.h>

#include "transport/usb/usb_core.h"
#include "transport/usb/usb_stream_ring.h"
#include "w5api/w5types.h"

struct Usb20Device {
    libusb_device_handle* usb; // NoUsbHandle() while not open
    uint16_t deviceId;         // bus << 8 | address
    libusb_device_descriptor descriptor; // bcdDevice: the board and whether its firmware runs
    uint32_t eepromSize;       // 2048 or 16384
    HANDLE lock;               // the device's lock, shared by all its records; the transport lock
    uint32_t largePacket;      // "usb20pktsize": alternate setting 3 and 1024-byte packets, else 4 and 512
    char instancePath[kUsbPathLength];
    UsbStreamRing ring;        // absent until InitResources
};

inline constexpr uint32_t kLargeEepromSize = 16384;
inline constexpr uint32_t kSmallEepromSize = 2048;
// The most buffers of a USB 2.0 streaming ring.
inline constexpr uint32_t kMaxStreamBuffers20 = 2048;

// Up to `maximum` device id words of the attached USB 2.0 cameras; returns the count.
uint32_t GetDeviceListUSB20(uint16_t* ids, uint32_t maximum);
// Opens the camera at bus << 8 | address (low 16 bits): the new record, or all-ones. A blank
// camera gets its firmware and answers all-ones while it re-enumerates; a camera whose FPGA
// is not configured gets its bitstream.
void* OpenDeviceUSB20(uint32_t deviceId);
// Slot CloseDevice: releases the device and frees the record; 1 for the all-ones record, else 0.
int32_t CloseDeviceUSB20(void* record);

// One binary section of a profile text ("//CYPRESS" or "//FPGA"): where its raw bytes start
// in the text, and the decoded and raw lengths its header row gives. False when the text
// holds no such section or its raw bytes run past the text.
struct ProfileSection {
    const uint8_t* raw;
    uint32_t decoded;
    uint32_t rawLength;
};
bool FindSection(const char* text, size_t size, const char* marker, ProfileSection& section);
// Decodes the raw bytes into `out` (room for `capacity` bytes): 0x0A is written DB DC, 0xDB
// DB DE. The decoded length, or -1 for an unknown escape, a cut-off escape or no room.
int64_t DecodeSection(const uint8_t* raw, uint32_t rawLength, uint8_t* out, size_t capacity);

// Selects an alternate setting of interface 0 unless it is the current one already.
bool SelectAlternate(Usb20Device& d, uint8_t alternate);
// The alternate setting that streams: 3 with 1024-byte packets, else 4.
uint8_t StreamingAlternate(const Usb20Device& d);

[[nodiscard]] int32_t u2LoadFW_TXT(Usb20Device& d, const char* text, size_t size);
[[nodiscard]] int32_t u2LoadBit_TXT(Usb20Device& d, const char* text, size_t size, uint8_t variant);
