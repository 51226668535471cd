// What the families keep of one camera in this process: the family table built from the
// context, the field ring, the pending mode changes and the acquisition threads. Linked from
// the camera's side-table entry.
#pragma once

#include <cstdint>

#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_table.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "families/mode_ring.h"
#include "w5api/za.h"

// What this process built its family table from; rebuilt when the context changes it.
struct FamilyTableKey {
    uint32_t modelCode;
    int32_t family;
    uint32_t sensorLayer;
    uint32_t virtualCamera;
    bool operator==(const FamilyTableKey&) const = default;
};

struct FamilyRuntime {
    FamilyFunctionTable family; // built by this process from the context (family_selection.h)
    FamilyTableKey familyKey;
    FieldRing field;      // blocks, current-field copy, events and frame of the acquisition
    PendingMode* pending; // current node of the pending mode changes
    AcquisitionThreads acquisition;
    BADPIXELSTATISTICS badPixels; // the camera's own list; its entries are this process's memory
};

// The family table this process built for the handle's camera; null before it is built.
inline const FamilyFunctionTable* FamilyOf(const DeviceHandle* h) {
    return h != nullptr && h->link != nullptr && h->link->runtime != nullptr ? &h->link->runtime->family
                                                                               : nullptr;
}
