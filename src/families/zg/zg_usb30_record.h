// The USB 3.0 device record behind a zg handle. The virtual camera shares the zg table but has
// no such record, so every zg function that talks to the camera's chips asks here first.
#pragma once

#include "device/device_handle.h"
#include "transport/usb30/usb30_transport.h"

// The record, or null for a handle of another transport.
inline Usb30Device* ZgUsb30(DeviceHandle* h) {
    return h->kind == kKindUsb30 && h->record != nullptr ? &Usb30Of(h) : nullptr;
}
