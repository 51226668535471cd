// What the high-level layer keeps of one camera in this process: the device mutex, the bitmap
// of the last conversion and the image buffers the library allocated for the caller. They are
// addresses and handles of this process, so they never enter the shared camera context; the
// camera's side-table entry links them, and they are freed only in this process.
#pragma once

#include <cstdint>

#include "device/dev_link.h"
#include "device/device_handle.h"
#include "w5api/za.h"

// A buffer the library allocated for a copy of an image (buffer policy 1). The record comes from
// GlobalAlloc and goes back with free; the data is a stream block (made by whichever thread
// takes images, freed by the close).
struct QvImageBuffer {
    QvImageBuffer* previous; // null for the first
    uint8_t* data;
    QvImageBuffer* next;
    uint32_t size; // bytes
};

struct QvRuntime {
    HANDLE deviceMutex;     // serialises parameter setting and mode application; null once closed
    ZAGETBITMAP bitmap;     // of the last converted image, reused by every conversion
    QvImageBuffer* buffers; // the first library-owned image buffer, or null
};

// The runtime of the handle's camera in this process; null for a handle without one.
QvRuntime* QvRuntimeOf(HANDLE handle);
// The runtime of the handle's camera, made and linked when this process has none yet, with a
// device mutex when it has none; null without memory. Called under the qv sync mutex.
QvRuntime* AttachQvRuntime(DeviceHandle* h);
// Frees every library-owned image buffer and its record; the list is empty afterwards.
void ReleaseBuffers(QvRuntime& runtime);
// What the last high-level close gives back: the bitmap's memory, the image buffers and the
// device mutex. The runtime stays linked, empty.
void ReleaseQvResources(QvRuntime& runtime);
