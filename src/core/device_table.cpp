/*
 * Keeps the list of cameras that a counting walk finds and answers index queries from it. The walk
 * clears the table, then appends a row for each camera whose serial number it could read; the
 * queries later read the rows without touching a device. One mutex guards rows and count, but only
 * within a single call, so an index holds only until the next count.
 */
#include "core/device_table.h"

#include <array>
#include <cstring>
#include <mutex>

#include "device/transport_table.h"
#include "w5api/za.h"

namespace {

struct DevInfo {
    uint32_t deviceId;
    char instancePath[ZA_MAX_PATH];
    char userId[ZA_MAX_PATH];
    uint32_t transportNumber;
};

// A counting rebuilds the table while other threads may read it.
std::mutex tableMutex;
std::array<DevInfo, kMaxDevices> devInfo{}; // guarded by tableMutex
uint32_t iDevices = 0;                      // guarded by tableMutex

void CopyText(char* out, const char* text) {
    // Stops one byte short of the field, so the last byte stays 0 from the cleared row and ends a
    // long text.
    if (text != nullptr) std::strncpy(out, text, ZA_MAX_PATH - 1);
}

// Copies length bytes of a text field of entry index.
int32_t CopyField(DWORD index, char* buffer, DWORD length, char (DevInfo::*field)[ZA_MAX_PATH]) {
    if (buffer == nullptr || length == 0 || length > ZA_MAX_PATH) return ZA_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(tableMutex);
    // Valid indexes run from 0 to iDevices - 1: with three cameras, index 3 is refused.
    if (index >= iDevices) return ZA_ERR_INVALID_HANDLE;
    std::memcpy(buffer, devInfo[index].*field, length);
    return ZA_OK;
}

} // namespace

uint32_t TransportNumber(uint8_t kind) {
    switch (kind) {
    case kKindIeee1394:
        return 1;
    case kKindUsb20:
        return 2;
    case kKindPcie:
        return 3;
    case kKindVirtual:
        return 4;
    case kKindUsb30:
        return 5;
    default:
        return 0;
    }
}

void ClearDeviceTable() {
    std::lock_guard lock(tableMutex);
    devInfo.fill(DevInfo{});
    iDevices = 0;
}

bool AddDeviceEntry(uint32_t deviceId, const char* instancePath, const char* userId,
                    uint32_t transportNumber) {
    std::lock_guard lock(tableMutex);
    // With 128 rows in use the camera is dropped and the table stays unchanged.
    if (iDevices >= kMaxDevices) return false;
    DevInfo& entry = devInfo[iDevices++];
    entry.deviceId = deviceId;
    CopyText(entry.instancePath, instancePath);
    CopyText(entry.userId, userId);
    entry.transportNumber = transportNumber;
    return true;
}

// Locks tableMutex, which is not recursive, so code already holding it must read iDevices
// directly.
uint32_t DeviceCount() {
    std::lock_guard lock(tableMutex);
    return iDevices;
}

int32_t zaGetNumberDevicesWithoutEnumeration(const char*, DWORD* count) {
    if (count == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *count = DeviceCount();
    return ZA_OK;
}

int32_t zaGetDevice(DWORD index, DWORD* deviceId) {
    if (deviceId == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(tableMutex);
    if (index >= iDevices) return ZA_ERR_INVALID_HANDLE;
    *deviceId = devInfo[index].deviceId;
    return ZA_OK;
}

int32_t zaGetDeviceInstancePathById(DWORD index, char* buffer, DWORD length) {
    return CopyField(index, buffer, length, &DevInfo::instancePath);
}

int32_t zaGetDeviceUserIDById(DWORD index, char* buffer, DWORD length) {
    return CopyField(index, buffer, length, &DevInfo::userId);
}

// Hands out the bus number from TransportNumber, such as 5 for USB 3.0, not a model code.
int32_t zaGetModelFamilyById(DWORD index, DWORD* transportNumber) {
    std::lock_guard lock(tableMutex);
    if (index >= iDevices) return ZA_ERR_INVALID_HANDLE;
    if (transportNumber == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *transportNumber = devInfo[index].transportNumber;
    return ZA_OK;
}
