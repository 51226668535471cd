// The device handle: one per opened device and process. Clients hold it as an opaque
// pointer; the value -1 (W5_NO_DEVICE) means "no device".
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/sensor_ops.h"
#include "device/transport_table.h"
#include "w5api/w5types.h"

struct _CAMERA;
struct DevLinkEntry;

inline constexpr uint32_t kHandleSignature = 0xdedababa;
inline constexpr size_t kInstancePathLength = 4096;

// Ownership flag of a handle.
enum : uint32_t {
    kOwnedHere = 0,
    kOwnedElsewhere = 2, // another live process owns the camera context
};

struct DeviceHandle {
    void* record;         // the transport's own device record; all-ones once closed
    uint32_t signature;   // kHandleSignature while valid
    HANDLE transportLock; // taken around every register and block transfer; null for the virtual camera
    TransportTable ops;
    uint32_t deviceId;  // serial number
    uint8_t kind;       // TransportKind
    uint32_t acquiring; // 1 while an acquisition started through this handle runs
    uint32_t measuring; // 1 from a bus-speed start through this handle until a stop has joined its thread
    DevLinkEntry* link; // this process's side of the camera context
    _CAMERA* camera;
    uint32_t ownership;
    char instancePath[kInstancePathLength];
    SensorOps sensorOps;
    PcieBusOps pcieBus; // PCI Express cameras only
    SAL_ctx_t sal;
    SalHandlerTable salHandlers;
    SensorFamilyHooks familyHooks;
};

// A zero-filled handle, live from now until CloseDeviceHandle; null without memory.
DeviceHandle* NewDeviceHandle();
// A live handle of this process that carries the signature. Any other value (-1, null,
// closed, made up or another process's) is false without being read.
bool IsValidHandle(const void* handle);
// The handle and ownership checks: 1 for a value that is not a live handle, 52 when another
// live process owns the camera, else 0. Reads nothing behind an own handle but its flag.
[[nodiscard]] int32_t CheckHandle(HANDLE handle);
// A live handle of this process on the camera whose context is mapped at cam, or null: the
// calls that name a camera by its context alone reach it through one.
DeviceHandle* LiveHandleOf(const _CAMERA* cam);
// Closes the transport device and frees the handle; its value is no longer live.
void CloseDeviceHandle(DeviceHandle* h);

// The caller's opaque handle as a device handle (the value -1 stays recognisable).
inline DeviceHandle* ToDevice(HANDLE handle) {
    return static_cast<DeviceHandle*>(handle);
}
inline bool IsNoDevice(const void* handle) {
    return handle == W5_NO_DEVICE;
}
