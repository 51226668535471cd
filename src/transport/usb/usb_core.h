// What both USB transports share: one libusb context and one event thread per
// process, the table of open USB devices (several device records share one libusb
// handle and one lock, with a use count), the listing of attached cameras and the
// shared open and close of a device by bus and address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <libusb-1.0/libusb.h>

#include "w5api/w5types.h"

// Vendor ids: the maker's own, Cypress's, and the private one of camera firmware.
inline constexpr uint16_t kMakerUsbVendorId = 0x2E5A;
inline constexpr uint16_t kCypressVendorId = 0x04B4;
inline constexpr uint16_t kPrivateVendorId = 0xDEDA;

// Which transport's devices: it picks the accepted ids and the half of the device table.
enum UsbKind : int { kUsbKind20 = 0, kUsbKind30 = 1 };

inline constexpr size_t kUsbPathLength = 4096;

// The value of a record's libusb handle field while it holds no device.
inline libusb_device_handle* NoUsbHandle() {
    return reinterpret_cast<libusb_device_handle*>(intptr_t{-1});
}

// Guards the device table, the context and the event thread. The transports' opens hold it
// across their whole open; it is never taken on the streaming path.
std::unique_lock<std::mutex> LockUsbTable();

// 1 when (vendor, product) is in the listing set of the kind.
int is_ourUSBid(uint16_t vendor, uint16_t product, int kind);

// Up to `maximum` device id words (bus << 8 | address) of the attached devices of the kind,
// in libusb's list order; returns how many were written.
uint32_t GetDeviceList(uint16_t* ids, uint32_t maximum, int kind);
// Number of attached devices of the kind (0 when the device list cannot be had), on the
// process's context, or on a private one while there is none. Takes the table lock.
int DeviceCountUSB(int kind);
// The same with the table lock held.
int DeviceCountLocked(int kind);

// With the table lock held: makes the context and starts the event thread when there is
// none. False when either fails (nothing is left behind).
bool UsbContextStart();
// With the table lock held: when no USB device record is open any more, stops the event
// thread, joins it and destroys the context.
void UsbContextStopIfUnused();

// Shared open (table lock held): shares the device's libusb handle and lock when it is open
// already, else opens it and claims interface 0. Writes the handle, the 18-byte device
// descriptor, the lock and "/dev/bus/usb/BBB/DDD" into the outputs; 1 on success, 0 with
// nothing counted on failure.
int OpenDevice(uint16_t deviceId, libusb_device_handle** usb, libusb_device_descriptor* descriptor,
               HANDLE* lock, char (&path)[kUsbPathLength], int kind);
// Shared close of one use (table lock held). Sets the handle field to all-ones; the last
// user releases the interface, closes the device and the lock and nulls the lock field.
void CloseDevice(libusb_device_handle*& usb, uint16_t deviceId, HANDLE& lock, int kind);

struct DeviceHandle;

// Slot IsDeviceExist of both USB transports: 0 while libusb reports the device's active
// configuration as 1, else 1 (the device is gone).
int32_t UsbDeviceExists(libusb_device_handle* usb);
// Slot GetSYSVersion of both USB transports: no driver of ours stands between, so 0.
[[nodiscard]] int32_t GetSYSVersionUSB(DeviceHandle* h, uint32_t* version);

// True from the start of the event thread until it ends, by the last close or by an error;
// waits for transfers fail once it is false. Never takes the table lock.
bool UsbEventThreadRunning();
// The open USB device records and the context, for tests and diagnostics.
[[nodiscard]] int32_t UsbUsage();
libusb_context* UsbContext();
