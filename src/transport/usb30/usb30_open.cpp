#include <cstdlib>

#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb30/usb30_device.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "transport/usb30/usb30_spi.h"

using namespace usb30;

namespace {

constexpr DWORD kReadyWaitMs = 10000;
constexpr DWORD kReadyPollMs = 10;

void* const kNoRecord = INVALID_HANDLE_VALUE;

// With the table lock held: gives the device back and frees the record.
void CloseRecordLocked(Usb30Device* d) {
    CloseDevice(d->usb, d->deviceId, d->lock, kUsbKind30);
    std::free(d);
    UsbContextStopIfUnused();
}

bool AcceptedByOpen(const libusb_device_descriptor& descriptor) {
    return descriptor.idVendor == kMakerUsbVendorId &&
           (descriptor.idProduct == kProductCamera || descriptor.idProduct == kProductFixedModel);
}

bool SuperSpeed(libusb_device_handle* usb) {
    int speed = libusb_get_device_speed(libusb_get_device(usb));
    return speed == LIBUSB_SPEED_SUPER || speed == LIBUSB_SPEED_SUPER_PLUS;
}

// Polls the ready byte for up to 10 s; a camera that never gets ready is still opened.
bool WaitReady(Usb30Device& d) {
    const uint64_t start = w5clock::MonotonicMs();
    uint8_t ready = 0;
    while (ready == 0 && w5clock::MonotonicMs() - start < kReadyWaitMs) {
        if (u3VrReq(d, kReady, 0, 0, &ready, 1, false, true) != 0) return false;
        if (ready == 0) Sleep(kReadyPollMs);
    }
    return true;
}

} // namespace

uint32_t GetDeviceListUSB30(uint16_t* ids, uint32_t maximum) {
    return GetDeviceList(ids, maximum, kUsbKind30);
}

void* OpenDeviceUSB30(uint32_t deviceIdWord) {
    const auto deviceId = uint16_t(deviceIdWord);
    W5_TRACE(1, "OpenDeviceUSB30 Windows --> %d\r\n", deviceId);
    auto* d = static_cast<Usb30Device*>(GlobalAlloc(GMEM_ZEROINIT, sizeof(Usb30Device)));
    if (d == nullptr) return kNoRecord;
    auto table = LockUsbTable();
    if (!UsbContextStart()) {
        std::free(d);
        return kNoRecord;
    }
    d->usb = NoUsbHandle();
    // Known before any check, so that a refused device is released again.
    d->deviceId = deviceId;
    if (!OpenDevice(deviceId, &d->usb, &d->descriptor, &d->lock, d->instancePath, kUsbKind30)) {
        std::free(d);
        UsbContextStopIfUnused();
        return kNoRecord;
    }
    if (!AcceptedByOpen(d->descriptor)) {
        W5_TRACE(1, "USB30: Found no devices\n");
        CloseRecordLocked(d);
        return kNoRecord;
    }
    // A process that died in the middle of an exchange may have left its answers behind.
    u3DrainAnswers(*d);
    // Firmware that answers the tunnel probe takes every request through the tunnel.
    if (u3VrReqBulk(*d, kInit, 0, 0, nullptr, 0, true, true) == 0) d->bulkCommands = 1;
    if (u3VrReq(*d, kInit, 0, 0, nullptr, 0, true, true) != 0 || !WaitReady(*d)) {
        CloseRecordLocked(d);
        return kNoRecord;
    }
    uint8_t version[2] = {0, 0}; // minor, major
    u3VrReq(*d, kVersion, 0, 0, version, sizeof version, false, true);
    d->firmwareMinor = version[0];
    d->firmwareMajor = version[1];
    d->notSuperSpeed = SuperSpeed(d->usb) ? 0 : 1;
    d->fixedModel = d->descriptor.idProduct == kProductFixedModel ? 1 : 0;
    // Or a chip selected, or the flash busy with a program or erase.
    EndSPITransactions(*d);
    return d;
}

int32_t CloseDeviceUSB30(void* record) {
    if (record == kNoRecord || record == nullptr) return 1;
    // Nothing may stay in flight on a device that is closed.
    UsbRingFree(static_cast<Usb30Device*>(record)->ring, nullptr);
    auto table = LockUsbTable();
    CloseRecordLocked(static_cast<Usb30Device*>(record));
    return 0;
}
