// The virtual camera: a transport without hardware that answers its identification like a
// USB 3.0 EV76C560 camera while every acquisition step succeeds and produces nothing.
// Only an enumeration or open that names its model reaches it.
#pragma once

#include <cstdint>

struct DeviceHandle;

// The virtual device record: its information block and nothing else. No sensor
// operation lives here; the handle's sensor operations stay empty.
struct VirtualDevice {
    uint32_t serialNumber;
    uint32_t modelCode;
};

// A new record when name is exactly the virtual model name; all-ones otherwise.
void* OpenDeviceVIRT(const char* name);
// Frees the record unless it is all-ones; 0.
int32_t CloseDeviceVIRT(void* record);
// Fills the handle's transport table with the virtual camera's operations.
DeviceHandle* DVIRT_InitFtbl(DeviceHandle* h);
// The serial number in a record that OpenDeviceVIRT made.
uint32_t VirtualSerialNumber(const void* record);
