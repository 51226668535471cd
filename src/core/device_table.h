// The process's table of the cameras found by the last count.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMaxDevices = 128;

// Transport numbers of the table: 1 IEEE 1394, 2 USB 2.0, 3 PCI Express, 4 virtual, 5 USB 3.0.
uint32_t TransportNumber(uint8_t kind);

void ClearDeviceTable();
// Adds a camera; false when the table is full.
bool AddDeviceEntry(uint32_t deviceId, const char* instancePath, const char* userId,
                    uint32_t transportNumber);
uint32_t DeviceCount();
