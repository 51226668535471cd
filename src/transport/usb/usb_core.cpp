/*
 * Keeps one libusb context, one event thread and a table of open cameras for the whole process.
 * UsbContextStart must succeed before OpenDevice can find anything; a second open of the same
 * device shares the first one's handle and mutex and only raises the counts. CloseDevice lowers
 * them, and the last use gives the claim back and closes the handle. Once the total is zero,
 * UsbContextStopIfUnused ends the thread and the context. Functions that touch this state without
 * locking expect the caller to hold LockUsbTable over the call.
 */
#include "transport/usb/usb_core.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cinttypes>
#include <new>

#include "platform/pal.h"
#include "platform/trace.h"
#include "transport/usb/usb_claim.h"
#include "w5api/w5status.h"

namespace {

// Each kind has its own block of 16 entries, so a full block of one kind leaves the other's free.
constexpr size_t kEntriesPerKind = 16;

// A stop waits this long for the event thread; libusb wakes it at once unless a callback hangs.
constexpr DWORD kEventThreadJoinMs = 5000;

// One event thread and the context it serves. A stop that gives up waiting leaves both to the
// thread, which exits the context itself should it ever come back.
struct EventThread {
    // Both sides move on from kServing by compare-exchange, so just one of them wins. kEnding
    // means the thread has finished with the context and the stop frees it; kAbandoned means the
    // stop has left and the thread frees it.
    enum State : uint32_t { kServing, kEnding, kAbandoned };
    libusb_context* ctx = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> state{kServing};
};

// Guards the context, the tables and the counts below. It is not recursive. The event loop does
// not take it, so a stop can wait for the thread while its caller holds the lock.
std::mutex usbmutex;
libusb_context* usb_ctx = nullptr;
HANDLE usb_thread = nullptr;
EventThread* usbEvents = nullptr; // the thread behind usb_thread
// Atomic because waits on transfers poll it without the table lock.
std::atomic<bool> usbThreadAlive{false};
int32_t usb_usage = 0;
// The three arrays run in parallel: index i is one open device, its number of uses and its mutex.
// A null handle marks a free entry.
std::array<libusb_device_handle*, 2 * kEntriesPerKind> usbDevs{};
std::array<int32_t, 2 * kEntriesPerKind> usbDevsUsage{};
std::array<HANDLE, 2 * kEntriesPerKind> usbDevsLocks{};

struct UsbId {
    uint16_t vendor;
    uint16_t productFirst;
    uint16_t productLast;
};
constexpr UsbId kUsb20Ids[] = {
    {kCypressVendorId, 0x8613, 0x8613}, // an FX2 controller before its firmware is loaded
    {kMakerUsbVendorId, 0xA003, 0xA003},
    {kPrivateVendorId, 0xA003, 0xA003},
};
constexpr UsbId kUsb30Ids[] = {
    {kCypressVendorId, 0x00F0, 0x00F3}, // FX3 boot loader
    {kMakerUsbVendorId, 0x3000, 0x3001},
};

// Bus 1, address 5 gives 0x0105, which WritePath turns into /dev/bus/usb/001/005. The address
// changes when a camera is plugged in again, so the id names a connection, not a camera.
uint16_t DeviceIdOf(libusb_device* device) {
    return uint16_t(libusb_get_bus_number(device) << 8 | libusb_get_device_address(device));
}

void WritePath(char (&path)[kUsbPathLength], uint16_t deviceId) {
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", deviceId >> 8, deviceId & 0xFF);
}

// Handles events until asked to stop. An interrupted poll (a signal) is not an error.
DWORD process_usb(void* parameter) {
    auto* events = static_cast<EventThread*>(parameter);
    while (!events->stop.load()) {
        int result = libusb_handle_events(events->ctx);
        if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_INTERRUPTED) continue;
        W5_TRACE(4, "USB events processing thread ended abnormally!\n");
        break;
    }
    uint32_t serving = EventThread::kServing;
    if (events->state.compare_exchange_strong(serving, EventThread::kEnding)) {
        usbThreadAlive.store(false);
        return 0;
    }
    // The stop gave up on this thread: the context is no longer anyone else's.
    libusb_exit(events->ctx);
    delete events;
    return 0;
}

// Undoes one use of entry i; true when it was the last one and the device was released.
bool ReleaseEntry(size_t i, HANDLE& lock) {
    --usb_usage;
    if (usbDevsUsage[i]-- >= 2) return false;
    libusb_device_handle* usb = usbDevs[i];
    usbDevs[i] = nullptr;
    usbDevsLocks[i] = nullptr;
    // The id is read from the open handle, so this has to come before libusb_close.
    ReleaseCamera(usb, DeviceIdOf(libusb_get_device(usb)));
    libusb_close(usb);
    if (lock != nullptr) {
        if (CloseHandle(lock))
            W5_TRACE(0, "%d: Mutex deleted %08" PRIXPTR "\r\n", int(timeGetTime()), uintptr_t(lock));
        else
            W5_TRACE(3, "%d: Mutex deleted %08" PRIXPTR " %d\r\n", int(timeGetTime()), uintptr_t(lock),
                     errno);
        lock = nullptr;
    }
    if (usbDevsUsage[i] != 0) W5_TRACE(1, "USB device usage count went below zero!\n");
    return true;
}

} // namespace

std::unique_lock<std::mutex> LockUsbTable() {
    return std::unique_lock<std::mutex>(usbmutex);
}

// The vendor and the inclusive product range must both match: 0x00F2 under the Cypress vendor is
// accepted for kUsbKind30 and refused for kUsbKind20. An unknown kind matches nothing.
int is_ourUSBid(uint16_t vendor, uint16_t product, int kind) {
    auto matches = [&](const auto& ids) {
        for (const UsbId& id : ids)
            if (vendor == id.vendor && product >= id.productFirst && product <= id.productLast) return 1;
        return 0;
    };
    if (kind == kUsbKind20) return matches(kUsb20Ids);
    if (kind == kUsbKind30) return matches(kUsb30Ids);
    return 0;
}

namespace {

// Ids of the attached devices of the kind, up to `maximum`, in libusb's list order; `ids` may
// be null to count only. A null context makes a private one for the walk.
uint32_t ListOurDevices(libusb_context* ctx, uint16_t* ids, uint32_t maximum, int kind) {
    libusb_context* own = nullptr;
    if (ctx == nullptr) {
        if (libusb_init(&own) != LIBUSB_SUCCESS) return 0;
        ctx = own;
    }
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    uint32_t found = 0;
    // A failed listing gives a negative n, so the loop is skipped and the count is 0.
    for (ssize_t i = 0; i < n && found < maximum; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (!is_ourUSBid(descriptor.idVendor, descriptor.idProduct, kind)) continue;
        if (ids != nullptr) ids[found] = DeviceIdOf(list[i]);
        ++found;
    }
    if (list != nullptr) libusb_free_device_list(list, 1);
    if (own != nullptr) libusb_exit(own);
    return found;
}

} // namespace

// Walks with a private context, so it needs neither the table lock nor a started shared context.
uint32_t GetDeviceList(uint16_t* ids, uint32_t maximum, int kind) {
    if (ids == nullptr) return 0;
    return ListOurDevices(nullptr, ids, maximum, kind);
}

int DeviceCountUSB(int kind) {
    auto table = LockUsbTable();
    return DeviceCountLocked(kind);
}

// For callers that already hold the table lock, where DeviceCountUSB would deadlock. Before the
// context is started usb_ctx is null and the walk makes its own.
int DeviceCountLocked(int kind) {
    return int(ListOurDevices(usb_ctx, nullptr, UINT32_MAX, kind));
}

bool UsbContextStart() {
    if (usb_ctx != nullptr) return true;
    if (libusb_init(&usb_ctx) != LIBUSB_SUCCESS) {
        usb_ctx = nullptr;
        return false;
    }
    usbEvents = new (std::nothrow) EventThread;
    if (usbEvents != nullptr) {
        usbEvents->ctx = usb_ctx;
        // Set before the thread exists: a thread that ended at once would store false, and setting
        // true afterwards would hide that.
        usbThreadAlive.store(true);
        usb_thread = CreateThread(nullptr, 0, process_usb, usbEvents, 0, nullptr);
    }
    if (usb_thread == nullptr) {
        usbThreadAlive.store(false);
        delete usbEvents;
        usbEvents = nullptr;
        libusb_exit(usb_ctx);
        usb_ctx = nullptr;
        return false;
    }
    return true;
}

void UsbContextStopIfUnused() {
    if (usb_usage >= 1 || usb_ctx == nullptr) return;
    if (usb_usage != 0) W5_TRACE(1, "USB usage count went below zero!\n");
    CloseClaimMarks();
    // A flag and a wake-up end the thread between two passes, never inside libusb.
    usbEvents->stop.store(true);
    // The flag must be set first. Woken before it, the thread could see stop still false and go
    // back to waiting for events.
    libusb_interrupt_event_handler(usb_ctx);
    if (WaitForSingleObject(usb_thread, kEventThreadJoinMs) != WAIT_OBJECT_0) {
        uint32_t serving = EventThread::kServing;
        if (usbEvents->state.compare_exchange_strong(serving, EventThread::kAbandoned)) {
            W5_TRACE(3, "USB events processing thread did not end; it is left to end by itself\n");
            usbThreadAlive.store(false);
        } else {
            WaitForSingleObject(usb_thread, kEventThreadJoinMs); // it is returning, done with the context
        }
    }
    // Unless the thread was abandoned, it no longer uses the context, and both objects are freed
    // here.
    if (usbEvents->state.load() != EventThread::kAbandoned) {
        libusb_exit(usb_ctx);
        delete usbEvents;
    }
    CloseHandle(usb_thread);
    usb_thread = nullptr;
    usbEvents = nullptr;
    usb_ctx = nullptr;
    usb_usage = 0;
}

// Returns 1 with the outputs filled, or 0. The device id alone is not enough: the descriptor must
// also belong to the kind. A first open may wait inside ClaimCamera for a process that is going.
int OpenDevice(uint16_t deviceId, libusb_device_handle** usb, libusb_device_descriptor* descriptor,
               HANDLE* lock, char (&path)[kUsbPathLength], int kind) {
    if (usb_ctx == nullptr || (kind != kUsbKind20 && kind != kUsbKind30)) return 0;
    // The kind is used as a block number: kind 1 covers entries 16 to 31.
    const size_t first = size_t(kind) * kEntriesPerKind;
    size_t empty = usbDevs.size();
    for (size_t i = first; i < first + kEntriesPerKind; ++i) {
        if (usbDevs[i] == nullptr) {
            // Only remembers the first free entry; the search goes on, because the device may be
            // open in a later one.
            if (empty == usbDevs.size()) empty = i;
            continue;
        }
        libusb_device* device = libusb_get_device(usbDevs[i]);
        if (DeviceIdOf(device) != deviceId) continue;
        if (libusb_get_device_descriptor(device, descriptor) != LIBUSB_SUCCESS) return 0;
        *usb = usbDevs[i];
        *lock = usbDevsLocks[i];
        WritePath(path, deviceId);
        ++usbDevsUsage[i];
        ++usb_usage;
        return 1;
    }
    if (empty == usbDevs.size()) return 0;

    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(usb_ctx, &list);
    if (n < 0) return 0;
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n && found == nullptr; ++i) {
        if (DeviceIdOf(list[i]) != deviceId) continue;
        if (libusb_get_device_descriptor(list[i], descriptor) != LIBUSB_SUCCESS) continue;
        if (is_ourUSBid(descriptor->idVendor, descriptor->idProduct, kind)) found = list[i];
    }
    libusb_device_handle* opened = nullptr;
    // The open comes before the list is freed, since the list holds the reference that keeps found
    // valid. The opened handle then keeps its own.
    bool ok = found != nullptr && libusb_open(found, &opened) == LIBUSB_SUCCESS;
    libusb_free_device_list(list, 1);
    if (!ok) return 0;
    if (!ClaimCamera(opened, deviceId)) {
        libusb_close(opened);
        return 0;
    }
    usbDevs[empty] = opened;
    // Counted before the mutex is made, so that ReleaseEntry can undo the open if CreateMutex
    // fails.
    usbDevsUsage[empty] = 1;
    ++usb_usage;
    HANDLE created = CreateMutex(nullptr, 0, nullptr);
    if (created == nullptr) {
        W5_TRACE(3, "Couldn't create resource lock mutex\r\n");
        ReleaseEntry(empty, created);
        return 0;
    }
    usbDevsLocks[empty] = created;
    *usb = opened;
    *lock = created;
    WritePath(path, deviceId);
    return 1;
}

void CloseDevice(libusb_device_handle*& usb, uint16_t deviceId, HANDLE& lock, int kind) {
    if (usb == NoUsbHandle() || usb == nullptr || (kind != kUsbKind20 && kind != kUsbKind30)) return;
    const size_t first = size_t(kind) * kEntriesPerKind;
    for (size_t i = first; i < first + kEntriesPerKind; ++i) {
        if (usbDevs[i] != usb || DeviceIdOf(libusb_get_device(usb)) != deviceId) continue;
        // The caller's handle is reset even when other users keep the device open, so a second
        // close with the same variable does nothing.
        usb = NoUsbHandle();
        ReleaseEntry(i, lock);
        return;
    }
}

// Takes the table lock itself, as UsbContext does; calling either with the lock held would
// deadlock.
int32_t UsbUsage() {
    std::lock_guard<std::mutex> guard(usbmutex);
    return usb_usage;
}

bool UsbEventThreadRunning() {
    return usbThreadAlive.load();
}

libusb_context* UsbContext() {
    std::lock_guard<std::mutex> guard(usbmutex);
    return usb_ctx;
}

// Despite the name, 0 means present and 1 gone. A device that answers but has a configuration
// other than 1 active counts as disconnected.
int32_t UsbDeviceExists(libusb_device_handle* usb) {
    W5_TRACE(1, "IsDeviceExist\r\n");
    int configuration = 0;
    if (libusb_get_configuration(usb, &configuration) == LIBUSB_SUCCESS && configuration == 1) {
        W5_TRACE(1, "exit\r\n");
        return 0;
    }
    W5_TRACE(4, "IsDeviceExist: disconnected\r\n");
    return 1;
}

// Reports version 0 with success; the handle is not used.
int32_t GetSYSVersionUSB(DeviceHandle*, uint32_t* version) {
    if (version == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *version = 0;
    return ZA_OK;
}
