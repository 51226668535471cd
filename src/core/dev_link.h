// The per-process side table of camera contexts, keyed by serial number: the mapping of
// each context this process has attached, and everything of that camera that is a
// pointer or a handle and so belongs to this process alone.
#pragma once

#include <cstdint>

#include "core/camera_status.h"
#include "families/family_table.h"
#include "families/field_ring.h"
#include "families/field_worker.h"
#include "families/mode_ring.h"
#include "device/sensor_ops.h"
#include "device/transport_table.h"
#include "w5api/w5types.h"

struct _CAMERA;

inline constexpr uint32_t kMaxDevLinks = 128;

// Locks of a camera; made by the owner process only, null elsewhere.
struct CameraLocks {
    HANDLE cameraMutex; // recursive; the locking form of the context lock
    HANDLE fieldQueueMutex;
    HANDLE timingGeneratorMutex;
    HANDLE vectorFifoMutex;
    HANDLE setModeEvent; // manual reset
};

// What this process built its family table from; rebuilt when the context changes it.
struct FamilyTableKey {
    uint32_t modelCode;
    int32_t family;
    uint32_t sensorLayer;
    uint32_t virtualCamera;
    bool operator==(const FamilyTableKey&) const = default;
};

struct DevLinkEntry {
    uint32_t deviceId;
    uint32_t inUse;
    HANDLE mapping;
    _CAMERA* camera;
    CameraLocks locks;
    FamilyFunctionTable family; // built by this process from the context (family_selection.h)
    FamilyTableKey familyKey;
    SalHandlerTable* salHandlers; // the sensor layer's handlers (USB 3.0 cameras)
    FieldRing field;              // blocks, current-field copy, events and frame of the acquisition
    PendingMode* pending;         // current node of the pending mode changes
    CameraStatus status;
    StreamArea stream; // the transport's streaming buffers
    AcquisitionThreads acquisition;
    uint32_t handles; // open device handles of the camera in this process
};

// The entry in use for a camera, or null.
DevLinkEntry* FindDevLink(uint32_t deviceId);
// A free entry, or null when all are in use.
DevLinkEntry* FreeDevLink();
