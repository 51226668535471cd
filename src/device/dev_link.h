// The per-process side table of camera contexts, keyed by serial number: the mapping of
// each context this process has attached, the camera's locks, and links to what each layer
// keeps of that camera in this process. Those parts hold pointers and handles, so they never
// enter the shared context; the table links them without knowing their insides.
#pragma once

#include <cstdint>

#include "w5api/w5types.h"

struct _CAMERA;
struct StreamArea;    // the transports' streaming buffers (transport/stream_area.h)
struct FamilyRuntime; // the families' runtime of the camera (families/family_runtime.h)
struct CameraStatus;  // the camera status thread (core/camera_status.h)
struct ColourTransform; // the colour-management transform (image/colour_transform.h)
struct QvRuntime;       // the high-level layer's part (qv/qv_runtime.h)

inline constexpr uint32_t kMaxDevLinks = 128;

// Locks of a camera; made by the owner process only, null elsewhere.
struct CameraLocks {
    HANDLE cameraMutex; // recursive; the locking form of the context lock
    HANDLE fieldQueueMutex;
    HANDLE timingGeneratorMutex;
    HANDLE vectorFifoMutex;
    HANDLE setModeEvent; // manual reset
    HANDLE statusWake;   // auto reset: the camera status thread polls at once (a queued mode loads)
};

struct DevLinkEntry {
    uint32_t deviceId = 0;
    uint32_t inUse = 0;
    HANDLE mapping = nullptr;
    _CAMERA* camera = nullptr;
    CameraLocks locks{};
    uint32_t handles = 0; // open device handles of the camera in this process
    // Each layer's part of the camera; linked once for the life of the process.
    StreamArea* stream = nullptr;
    FamilyRuntime* runtime = nullptr;
    CameraStatus* status = nullptr;
    ColourTransform* colour = nullptr;
    // Made by the high-level layer at its first open of the camera in this process, which
    // also sets the release that the last close of the camera here calls.
    QvRuntime* qv = nullptr;
    void (*releaseQv)(QvRuntime*) = nullptr;
};
