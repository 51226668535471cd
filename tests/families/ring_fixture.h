// A camera context and its side-table entry without a camera: what the field ring needs.
#pragma once

#include <memory>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "platform/pal.h"

// Ties a camera context, a runtime and a link entry together and creates the two mutexes, then
// takes the ring down on destruction. The ring itself is not opened; tests do that.
struct RingFixture {
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    FamilyRuntime runtime{};
    DevLinkEntry link{.runtime = &runtime};

    RingFixture(int32_t family, uint32_t slots, bool recentFrame = false) {
        cam->family = family;
        cam->fieldSlots = slots;
        cam->recentFrame = recentFrame ? 1 : 0;
        link.camera = cam.get();
        link.locks.cameraMutex = CreateMutex(nullptr, 0, nullptr);
        link.locks.fieldQueueMutex = CreateMutex(nullptr, 0, nullptr);
    }
    ~RingFixture() {
        // The ring calls work on the link, so its mutexes are closed after them.
        CloseFieldRing(link);
        ReleaseFieldRing(link);
        CloseHandle(link.locks.cameraMutex);
        CloseHandle(link.locks.fieldQueueMutex);
    }
    // A copied link would still point at the first fixture's runtime, and both would close the
    // same handles.
    RingFixture(const RingFixture&) = delete;
    RingFixture& operator=(const RingFixture&) = delete;
};
