#include "core/enumeration.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "core/device_table.h"
#include "core/model_identification.h"
#include "core/process_locks.h"
#include "families/sensor_hooks.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/pcie/pcie_sensors.h"
#include "sensors/usb20/usb20_sensors.h"
#include "sensors/usb30/sal.h"
#include "transport/ieee1394/fire_device.h"
#include "transport/pcie/pcie_device.h"
#include "transport/pcie/pcie_transport.h"
#include "transport/usb20/usb20_device.h"
#include "transport/usb20/usb20_transport.h"
#include "transport/usb30/usb30_device.h"
#include "transport/usb30/usb30_transport.h"
#include "transport/virtual/virtual_camera.h"
#include "w5api/za.h"
#include "core/camera_context_calls.h"
#include "transport/transport_calls.h"

namespace {

struct Enumeration {
    const char* name;
    bool open;
    uint32_t wantedId;
    uint32_t limit;      // entries the current bus may add
    DeviceHandle* match; // the probed device that carries the wanted serial number
};

bool HasSensorTables(uint8_t kind) {
    return kind == kKindUsb20 || kind == kKindUsb30 || kind == kKindPcie;
}

// Makes a handle of an opened device, reads its serial number and counts it, keeps it as
// the match, or closes it. True when the walk ends here.
bool ProbeDevice(Enumeration& e, DeviceHandle* h, void* record, uint8_t kind, HANDLE lock, const char* path,
                 DeviceHandle* (*fill)(DeviceHandle*)) {
    h->record = record;
    h->signature = kHandleSignature;
    h->kind = kind;
    h->transportLock = lock;
    std::snprintf(h->instancePath, sizeof h->instancePath, "%s", path);
    fill(h);
    uint32_t serial = 0;
    if (TransportReadQlet(h, kRegSerialNumber, &serial) != ZA_OK) {
        if (HasSensorTables(kind)) W5_TRACE(3, "Could not read camera serial number\r\n");
        CloseDeviceHandle(h);
        return false;
    }
    if (!e.open) {
        char userId[kInstancePathLength] = "";
        if (kind == kKindUsb30) GetDeviceUserIdUSB30(h, userId, sizeof userId);
        AddDeviceEntry(serial, h->instancePath, userId, TransportNumber(kind));
        CloseDeviceHandle(h);
        return false;
    }
    if (serial != e.wantedId) {
        CloseDeviceHandle(h);
        return false;
    }
    h->deviceId = serial;
    e.match = h;
    return true;
}

// ProbeDevice on a new handle; a record without one is closed again.
bool ProbeRecord(Enumeration& e, void* record, int32_t (*close)(void*), uint8_t kind, HANDLE lock,
                 const char* path, DeviceHandle* (*fill)(DeviceHandle*)) {
    DeviceHandle* h = NewDeviceHandle();
    if (h == nullptr) {
        close(record);
        return false;
    }
    return ProbeDevice(e, h, record, kind, lock, path, fill);
}

void WalkVirtual(Enumeration& e) {
    void* record = OpenDeviceVIRT(e.name);
    if (record == INVALID_HANDLE_VALUE) return;
    char path[40];
    std::snprintf(path, sizeof path, "Virtual camera SN:%08X", VirtualSerialNumber(record));
    ProbeRecord(e, record, CloseDeviceVIRT, kKindVirtual, nullptr, path, DVIRT_InitFtbl);
}

// Ports 0-127 as the bus numbers them; the transport sets up ports below 16 only.
void WalkIeee1394(Enumeration& e) {
    constexpr uint32_t kProbedPorts = 128;
    for (uint32_t port = 0; port < kProbedPorts; ++port) {
        void* record = OpenDevice1394(port);
        if (record == INVALID_HANDLE_VALUE) continue;
        const auto* d = static_cast<const Fire1394Device*>(record);
        if (ProbeRecord(e, record, CloseDevice1394, kKindIeee1394, d->lock, d->path, D1394_InitFtbl)) return;
    }
}

// Two passes: the first opens and closes every camera so that a blank one gets its firmware
// (it then re-enumerates) and an unconfigured FPGA its bitstream; the second lists them again
// and probes each.
void WalkUsb20(Enumeration& e) {
    uint16_t ids[kMaxDevices];
    uint32_t count = GetDeviceListUSB20(ids, std::min(e.limit, kMaxDevices));
    for (uint32_t i = 0; i < count; ++i) {
        void* record = OpenDeviceUSB20(ids[i]);
        if (record != INVALID_HANDLE_VALUE) CloseDeviceUSB20(record);
    }
    count = GetDeviceListUSB20(ids, std::min(e.limit, kMaxDevices));
    for (uint32_t i = 0; i < count; ++i) {
        void* record = OpenDeviceUSB20(ids[i]);
        if (record == INVALID_HANDLE_VALUE) continue;
        const auto* d = static_cast<const Usb20Device*>(record);
        const uint32_t listed = DeviceCount();
        if (ProbeRecord(e, record, CloseDeviceUSB20, kKindUsb20, d->lock, d->instancePath, DUSB20_InitFtbl))
            return;
        if (DeviceCount() != listed) W5_TRACE(1, "List #%d ID %08X\r\n", int(listed), unsigned(ids[i]));
    }
}

void WalkUsb30(Enumeration& e) {
    uint16_t ids[kMaxDevices];
    const uint32_t count = GetDeviceListUSB30(ids, std::min(e.limit, kMaxDevices));
    for (uint32_t i = 0; i < count; ++i) {
        void* record = OpenDeviceUSB30(ids[i]);
        if (record == INVALID_HANDLE_VALUE) continue;
        const auto* d = static_cast<const Usb30Device*>(record);
        if (ProbeRecord(e, record, CloseDeviceUSB30, kKindUsb30, d->lock, d->instancePath, DUSB30_InitFtbl))
            return;
    }
}

// Minors 0 to L-1; the driver makes nodes for minors below 16 only.
void WalkPcie(Enumeration& e) {
    const uint32_t minors = std::min(e.limit, kPcieMinors);
    for (uint32_t minor = 0; minor < minors; ++minor) {
        void* record = OpenDevicePCIE(minor);
        if (record == INVALID_HANDLE_VALUE) continue;
        const auto* d = static_cast<const PcieDevice*>(record);
        if (ProbeRecord(e, record, CloseDevicePCIE, kKindPcie, d->boardLock, d->path, DPCIE_InitFtbl)) return;
    }
}

// The buses in the order they are walked: virtual (only when named), IEEE 1394, USB 2.0,
// USB 3.0, PCI Express. A bus joins the walk with one line here.
struct Bus {
    uint8_t kind;
    void (*walk)(Enumeration&);
};
constexpr Bus kBuses[] = {
    {kKindVirtual, WalkVirtual},
    {kKindIeee1394, WalkIeee1394},
    {kKindUsb20, WalkUsb20},
    {kKindUsb30, WalkUsb30},
    {kKindPcie, WalkPcie},
};

w5data::Bus CatalogueBus(uint8_t kind) {
    switch (kind) {
    case kKindUsb20:
        return w5data::Bus::Usb20;
    case kKindPcie:
        return w5data::Bus::Pcie;
    default:
        return w5data::Bus::Usb30;
    }
}

// The sensor behind the model code of a USB or PCI Express camera; 0, or 21 for a model
// code without one. The sensor drivers fill h->sensorOps from it.
int32_t SelectSensorTables(DeviceHandle* h) {
    if (!HasSensorTables(h->kind)) return ZA_OK;
    uint32_t modelCode = 0;
    const int32_t read = TransportReadQlet(h, kRegModelCode, &modelCode);
    if (read != ZA_OK) return read; // a camera gone since it was counted
    const w5data::ModelCodeRow* row = FindModelCode(modelCode);
    if (row == nullptr || row->bus != CatalogueBus(h->kind) || row->sensor == w5data::Sensor::Ccd) {
        W5_TRACE(4, "ERROR: Unknown device sensor dwModel:x%08x\r\n", modelCode);
        return ZA_ERR_UNKNOWN_HARDWARE;
    }
    if (h->kind == kKindUsb20 && row->sensor == w5data::Sensor::MT9P031) ZE_MT9P_InitFtbl(h);
    if (h->kind == kKindUsb20 && row->sensor == w5data::Sensor::MT9J003) ZE_MT9J_InitFtbl(h);
    if (h->kind == kKindPcie && row->sensor == w5data::Sensor::MT9P031) ZD_MT9P_InitFtbl(h);
    if (h->kind == kKindPcie && row->sensor == w5data::Sensor::MT9V034) ZD_MT9V_InitFtbl(h);
    if (h->kind == kKindPcie && row->sensor == w5data::Sensor::EV76C560) ZD_EV_InitFtbl(h);
    uint32_t salType = 0;
    if (h->kind == kKindUsb30 && SalSensorTypeOf(row->sensor, salType)) {
        SAL_w5API_InitFtbl(h, salType);
        FillSensorFamilyHooks(h->familyHooks);
    }
    return ZA_OK;
}

// The IEEE 1394 transport reports the libraw1394 it runs on; it needs the 2.x interface
// (channel allocation and isochronous reception on the firewire-cdev stack).
bool DriverVersionAccepted(DeviceHandle* h) {
    DWORD version = 0;
    zaGetSYSVersion(h, &version);
    return (version >> 24) >= 2;
}

int32_t OpenMatchedDevice(DeviceHandle* h, void** handle) {
    if (h->kind == kKindIeee1394 && !DriverVersionAccepted(h)) {
        W5_TRACE(3, "Installed IEEE 1394 library must have version 2 or later\r\n");
        CloseDeviceHandle(h);
        return ZA_ERR_DRIVER_VERSION;
    }
    if (zaCreateCameraContext(h, h->deviceId) != ZA_OK) {
        W5_TRACE(3, "Could not create or open Camera Context\r\n");
        CloseDeviceHandle(h);
        return ZA_ERR_CONTEXT;
    }
    if (int32_t result = SelectSensorTables(h); result != ZA_OK) {
        CloseDeviceHandle(h);
        return result;
    }
    _CAMERA* cam = zaAcquireCameraContext(h, 0);
    if (cam == nullptr) {
        CloseDeviceHandle(h);
        return ZA_ERR_NO_CONTEXT;
    }
    h->link->handles++;
    PublishOpenHandles(h);
    if (h->kind == kKindVirtual) cam->virtualCamera = 1;
    zaReleaseCameraContext(h, cam, 0);
    *handle = h;
    return ZA_OK;
}

} // namespace

int32_t zaEnumerateDevices(const char* name, uint32_t* count, int32_t open, uint32_t deviceId, void** handle,
                           uint8_t mask) {
    EnumerationLock lock;
    if (!lock.held()) return ZA_ERR_NO_MEMORY;
    W5_TRACE(1, "zaEnumerateDevices enter PID %08X DID %08X\r\n", static_cast<unsigned>(getpid()), deviceId);
    if (!open) ClearDeviceTable();

    Enumeration e{name, open != 0, deviceId, 0, nullptr};
    for (const Bus& bus : kBuses) {
        if (!(mask & bus.kind)) continue;
        e.limit = e.open ? kMaxDevices : kMaxDevices - DeviceCount();
        bus.walk(e);
        if (e.match) break;
    }

    int32_t result = ZA_OK;
    if (e.open)
        result = e.match ? OpenMatchedDevice(e.match, handle) : ZA_ERR_NOT_FOUND;
    else if (count != nullptr)
        *count = DeviceCount();
    W5_TRACE(1, "zaEnumerateDevices exit PID %08X\r\n", static_cast<unsigned>(getpid()));
    return result;
}

int32_t zaGetNumberDevices(const char* name, DWORD* count) {
    if (count == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    return zaEnumerateDevices(name, count, 0, 0, nullptr, kAllTransports);
}

int32_t zaInitialize(const char* name, DWORD deviceId, HANDLE* handle) {
    if (handle == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    *handle = W5_NO_DEVICE;
    return zaEnumerateDevices(name, nullptr, 1, deviceId, handle, kAllTransports);
}
