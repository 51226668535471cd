#include "core/camera_context_calls.h"

#include <array>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/camera_status.h"
#include "core/library_version.h"
#include "core/process_locks.h"
#include "device/context_use.h"
#include "device/device_handle.h"
#include "families/bad_pixel_slots.h"
#include "families/family_runtime.h"
#include "image/colour_transform.h"
#include "platform/environment.h"
#include "platform/pal.h"
#include "platform/process_state.h"
#include "platform/shared_object.h"
#include "platform/trace.h"
#include "transport/stream_area.h"

namespace {

// How long the close waits for a worker that ended by itself to finish its last steps.
constexpr DWORD kEndedThreadWaitMs = 10000;
// The lock value of the form that takes the inter-process mutex after the camera mutex; any
// other nonzero value takes the camera mutex alone.
constexpr int32_t kProcessWideLock = 1;

// What each layer keeps of a camera in this process, at the place of its side-table entry.
struct CameraParts {
    StreamArea stream;
    FamilyRuntime runtime;
    CameraStatus status;
    ColourTransform colour;
};
std::array<CameraParts, kMaxDevLinks> parts{};
std::array<DevLinkEntry, kMaxDevLinks> devLink{};

// An unused entry and its parts, all cleared; the links to the parts stay.
void ClearDevLink(DevLinkEntry& entry) {
    CameraParts& part = parts[size_t(&entry - devLink.data())];
    part = CameraParts{};
    entry = DevLinkEntry{
        .stream = &part.stream, .runtime = &part.runtime, .status = &part.status, .colour = &part.colour};
}

// Links every entry to its parts before any is used.
[[maybe_unused]] const bool linked = [] {
    for (DevLinkEntry& entry : devLink)
        ClearDevLink(entry);
    return true;
}();

// "w5api_%08X": the name of a camera's shared object, before the namespace is added.
std::array<char, 16> ContextName(uint32_t deviceId) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "w5api_%08X", deviceId);
    return name;
}

uint32_t ThisProcess() {
    return static_cast<uint32_t>(getpid());
}

// A live process of another user (EPERM) still owns its cameras. A killed one never drives
// them again: the system may still find it while it tears down and, as a zombie, until it is
// reaped, which a supervisor that restarts the program at once does later or never.
bool ProcessIsAlive(uint32_t pid) {
    return StateOfProcess(pid) == ProcessState::Alive;
}

bool IsSingleKind(uint8_t kind) {
    return kind == kKindIeee1394 || kind == kKindUsb20 || kind == kKindPcie || kind == kKindVirtual ||
           kind == kKindUsb30;
}

// A new owner clears the context behind its never-moving header, but not the words that
// other live processes keep changing: the use count (raised by their calls without the
// object's lock) and who is attached with how many handles; nor what a dead owner left held
// on the bus, which the new owner's transport gives back.
void ClearForNewOwner(_CAMERA* cam) {
    const uint32_t openCount = cam->openCount;
    const IsoChannelRecord isoChannel = cam->isoChannel;
    AttachedProcess attached[kMaxAttachedProcesses];
    std::memcpy(attached, cam->attached, sizeof attached);
    auto* bytes = reinterpret_cast<unsigned char*>(cam);
    constexpr size_t first = offsetof(_CAMERA, modelCode);
    constexpr size_t use = offsetof(_CAMERA, useCount);
    constexpr size_t afterUse = use + sizeof(uint32_t);
    std::memset(bytes + first, 0, use - first);
    std::memset(bytes + afterUse, 0, sizeof(_CAMERA) - afterUse);
    cam->openCount = openCount;
    cam->isoChannel = isoChannel;
    std::memcpy(cam->attached, attached, sizeof attached);
}

// Takes the context for this process when it has no owner or its owner has died, clearing
// it; the ownership flag of the handle. claimed tells whether this call took it. Runs under
// the object's lock, so a takeover and another process's attach never interleave. Only a
// process without a side-table entry for the camera comes here: when the context names this
// process, it was left by an earlier process of the same id (ids are reused, in a container
// at once), or by this one before its last close, whose locks and threads went with it.
uint32_t ClaimOwnership(_CAMERA* cam, bool& claimed) {
    uint32_t self = ThisProcess();
    uint32_t owner = Shared(cam->ownerProcessId).load();
    claimed = false;
    for (;;) {
        if (owner != 0 && owner != self && OwnerIsAlive(owner)) return kOwnedElsewhere;
        if (Shared(cam->ownerProcessId).compare_exchange_strong(owner, self)) break;
    }
    ClearForNewOwner(cam);
    Shared(cam->magic).store(kCameraMagic);
    Shared(cam->layoutVersion).store(kCameraLayoutVersion);
    claimed = true;
    return kOwnedHere;
}

// Forgets the processes that are gone and counts the open handles of those left. Under the
// object's lock. True while a live process is attached.
bool ForgetDeadProcesses(_CAMERA* cam) {
    uint32_t open = 0;
    bool anyAttached = false;
    for (AttachedProcess& p : cam->attached) {
        if (p.processId == 0) continue;
        if (p.processId != ThisProcess() && !ProcessIsAlive(p.processId)) {
            p = AttachedProcess{};
            continue;
        }
        anyAttached = true;
        open += p.handles;
    }
    Shared(cam->openCount).store(open);
    return anyAttached;
}

// This process's row among the attached, taken when it has none; null when all are taken.
AttachedProcess* AttachedRow(_CAMERA* cam, bool take) {
    AttachedProcess* free = nullptr;
    for (AttachedProcess& p : cam->attached) {
        if (p.processId == ThisProcess()) return &p;
        if (p.processId == 0 && free == nullptr) free = &p;
    }
    if (!take || free == nullptr) return nullptr;
    *free = AttachedProcess{ThisProcess(), 0};
    return free;
}

// Holds the lock of a context object between processes for one step of open or close.
class ObjectLock {
  public:
    explicit ObjectLock(HANDLE mapping) : mapping_(mapping), held_(LockFileMapping(mapping)) {}
    ~ObjectLock() {
        if (held_) UnlockFileMapping(mapping_);
    }
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
    bool held() const { return held_; }

  private:
    HANDLE mapping_;
    bool held_;
};

void CloseLocks(CameraLocks& locks) {
    for (HANDLE* lock : {&locks.cameraMutex, &locks.fieldQueueMutex, &locks.timingGeneratorMutex,
                         &locks.vectorFifoMutex, &locks.setModeEvent, &locks.statusWake}) {
        if (*lock != nullptr) CloseHandle(*lock);
        *lock = nullptr;
    }
}

bool CreateLocks(CameraLocks& locks) {
    locks.cameraMutex = CreateMutex(nullptr, 0, nullptr);
    locks.fieldQueueMutex = CreateMutex(nullptr, 0, nullptr);
    locks.timingGeneratorMutex = CreateMutex(nullptr, 0, nullptr);
    locks.vectorFifoMutex = CreateMutex(nullptr, 0, nullptr);
    locks.setModeEvent = CreateEvent(nullptr, 1, 0, nullptr);
    locks.statusWake = CreateEvent(nullptr, 0, 0, nullptr);
    if (locks.cameraMutex && locks.fieldQueueMutex && locks.timingGeneratorMutex && locks.vectorFifoMutex &&
        locks.setModeEvent && locks.statusWake)
        return true;
    CloseLocks(locks);
    return false;
}

// The handle's context with a valid handle and a context, else null.
_CAMERA* ContextOf(DeviceHandle* h) {
    return IsValidHandle(h) ? h->camera : nullptr;
}

int32_t AttachKnownContext(DeviceHandle* h, DevLinkEntry* entry) {
    if (!IsSingleKind(h->kind)) return ZA_ERR_UNKNOWN_HARDWARE;
    h->deviceId = entry->deviceId;
    h->link = entry;
    h->camera = entry->camera;
    if (ContextOf(h) == nullptr) return ZA_ERR_CONTEXT_DAMAGED;
    h->ownership = Shared(h->camera->ownerProcessId).load() == ThisProcess() ? kOwnedHere : kOwnedElsewhere;
    W5_TRACE(1, "found camera context: dwID=%08x ptr=%08" PRIXPTR " processID=%08X\n", h->deviceId,
             reinterpret_cast<uintptr_t>(h->camera), ThisProcess());
    return ZA_OK;
}

} // namespace

DevLinkEntry* FindDevLink(uint32_t deviceId) {
    for (DevLinkEntry& entry : devLink)
        if (entry.inUse && entry.deviceId == deviceId) return &entry;
    return nullptr;
}

DevLinkEntry* FreeDevLink() {
    for (DevLinkEntry& entry : devLink)
        if (!entry.inUse) return &entry;
    return nullptr;
}

void SetPCAMERAdefaults(_CAMERA* cam) {
    ZAFILTER& filter = cam->filter;
    filter = ZAFILTER{};
    for (int i = 0; i < 3; ++i) {
        cam->defaultColorMatrix[i][i] = 1.0;
        cam->defaultWhiteBalance[i] = 1.0;
        filter.whiteBalance[i] = 1.0;
    }
    for (int i = 0; i < 4; ++i)
        filter.colorMatrix[i][i] = 1.0;
    filter.luminanceGamma = 1.0;
    filter.outputBits = 8;
}

namespace {

// The owner's part of a create: its locks and a fresh identity and colour set-up.
int32_t SetUpOwnedContext(_CAMERA* cam, DevLinkEntry* entry, uint32_t deviceId) {
    if (!CreateLocks(entry->locks) || !OpenStreamArea(*entry->stream)) {
        CloseLocks(entry->locks);
        W5_TRACE(3, "Couldn't create semaphore/mutex\r\n");
        return ZA_ERR_NO_MEMORY;
    }
    cam->deviceId = deviceId;
    cam->acquisitionWorkerResult = 0;
    Shared(cam->magic).store(kCameraMagic);
    Shared(cam->layoutVersion).store(kCameraLayoutVersion);
    SetPCAMERAdefaults(cam);
    ClearModeRing(cam);
    return ZA_OK;
}

// Attaches a mapped context under its lock: ownership, this process's row and the side-table
// entry; the owner sets the context up.
int32_t AttachLockedContext(DeviceHandle* h, DevLinkEntry* entry, HANDLE mapping, _CAMERA* cam,
                            uint32_t deviceId) {
    // A row of this process without a side-table entry is an earlier process's of the same id:
    // none of its handles is open.
    if (AttachedProcess* earlier = AttachedRow(cam, false)) earlier->handles = 0;
    ForgetDeadProcesses(cam);
    AttachedProcess* row = AttachedRow(cam, true);
    if (row == nullptr) {
        W5_TRACE(3, "Too many processes attached to camera context w5api_%08X\n", deviceId);
        return ZA_ERR_CONTEXT;
    }
    bool claimed = false;
    h->ownership = ClaimOwnership(cam, claimed);
    h->camera = cam;
    h->deviceId = deviceId;
    Shared(cam->useCount)++;
    ClearDevLink(*entry);
    entry->deviceId = deviceId;
    entry->inUse = 1;
    entry->mapping = mapping;
    entry->camera = cam;
    h->link = entry;
    W5_TRACE(1, "libw5api %u.%u.%u\n", kLibraryVersionMajor, kLibraryVersionMinor, kLibraryVersionBuild);
    W5_TRACE(1, "Adding camera context: dwID=%08x  ptr=%08" PRIXPTR " processID=%08X\n", deviceId,
             reinterpret_cast<uintptr_t>(cam), ThisProcess());
    if (h->ownership == kOwnedElsewhere) return ZA_OK;
    const int32_t result = SetUpOwnedContext(cam, entry, deviceId);
    if (result == ZA_OK) return ZA_OK;
    if (claimed) Shared(cam->ownerProcessId).store(0);
    *row = AttachedProcess{};
    DecrementShared(cam->useCount);
    ClearDevLink(*entry);
    h->link = nullptr;
    h->camera = nullptr;
    return result;
}

} // namespace

int32_t zaCreateCameraContext(DeviceHandle* h, uint32_t deviceId) {
    if (!IsValidHandle(h)) return ZA_ERR_INVALID_HANDLE;
    if (DevLinkEntry* entry = FindDevLink(deviceId)) return AttachKnownContext(h, entry);

    // A full table refuses before anything is made.
    DevLinkEntry* entry = FreeDevLink();
    if (entry == nullptr) {
        W5_TRACE(3, "Too many devices\r\n");
        return ZA_ERR_TOO_MANY_DEVICES;
    }
    auto name = ContextName(deviceId);
    // Another build's context is never used: made anew when its owner has ended, else refused.
    HANDLE mapping = CreateStampedMapping({name.data(), sizeof(_CAMERA), kCameraMagic, kCameraLayoutVersion});
    auto* cam = mapping ? static_cast<_CAMERA*>(MapViewOfFile(mapping, 0, 0, 0, 0)) : nullptr;
    if (cam == nullptr) {
        if (mapping) CloseHandle(mapping);
        return ZA_ERR_NO_MEMORY;
    }
    const int32_t result = AttachLockedContext(h, entry, mapping, cam, deviceId);
    UnlockFileMapping(mapping);
    if (result != ZA_OK) CloseHandle(mapping);
    return result;
}

_CAMERA* zaAcquireCameraContext(DeviceHandle* h, int32_t lock) {
    _CAMERA* cam = ContextOf(h);
    if (cam == nullptr) return nullptr;
    if (lock) {
        // The locks exist only in the owner process.
        if (h->ownership != kOwnedHere || h->link == nullptr) return nullptr;
        HANDLE cameraMutex = h->link->locks.cameraMutex;
        if (!WaitUntilLocked(cameraMutex, "camera mutex")) return nullptr;
        if (lock == kProcessWideLock && !LockInterProcessMutex()) {
            ReleaseMutex(cameraMutex);
            return nullptr;
        }
    }
    EnterContext(cam);
    return cam;
}

int32_t zaReleaseCameraContext(DeviceHandle* h, _CAMERA* cam, int32_t lock) {
    if (!IsValidHandle(h)) return 0;
    if (cam != nullptr) LeaveContext(cam);
    if (lock && h->link != nullptr) {
        if (lock == kProcessWideLock) UnlockInterProcessMutex();
        ReleaseMutex(h->link->locks.cameraMutex);
    }
    return ZA_ERR_CONTEXT;
}

bool PublishOpenHandles(DeviceHandle* h) {
    DevLinkEntry* entry = IsValidHandle(h) ? h->link : nullptr;
    if (entry == nullptr) return false;
    _CAMERA* cam = entry->camera;
    ObjectLock lock(entry->mapping);
    if (!lock.held()) return true; // counted at a later open or close
    if (AttachedProcess* row = AttachedRow(cam, true)) row->handles = entry->handles;
    ForgetDeadProcesses(cam);
    return Shared(cam->openCount).load() != 0;
}

int32_t zaCleanupCameraContext(DeviceHandle* h) {
    DevLinkEntry* entry = IsValidHandle(h) ? FindDevLink(h->deviceId) : nullptr;
    if (entry == nullptr) return 0;
    _CAMERA* cam = entry->camera;
    Shared(cam->useCount)++;
    W5_TRACE(1, "deleting camera context: dwID=%08x, ptr=%08" PRIXPTR " processID=%08X\n", entry->deviceId,
             reinterpret_cast<uintptr_t>(cam), ThisProcess());
    // The owner's locks, threads and buffers are its own; it stays the owner while it lives
    // and the object exists, and takes them up again when it opens the camera anew.
    if (Shared(cam->ownerProcessId).load() == ThisProcess()) {
        if (h->ops.ReleaseAllocatedMemory) h->ops.ReleaseAllocatedMemory(h, cam);
        // A worker that ended by itself may still be closing its field ring: let it finish
        // before the ring goes.
        for (HANDLE thread : {entry->runtime->acquisition.worker, entry->runtime->acquisition.bus})
            if (thread) {
                WaitForSingleObject(thread, kEndedThreadWaitMs);
                CloseHandle(thread);
            }
        ReleaseFieldRing(*entry);
        CloseStreamArea(*entry->stream);
        ReleaseCameraStatus(*entry->status);
        DeleteColourTransform(*entry->colour);
        CloseLocks(entry->locks);
    }
    {
        // The last process to leave removes the object, whichever process owns it.
        ObjectLock lock(entry->mapping);
        if (AttachedProcess* row = AttachedRow(cam, false)) *row = AttachedProcess{};
        // The name may be another object's now: another build's, made anew once this one's
        // owner had ended.
        if (!lock.held())
            W5_TRACE(3, "Camera context w5api_%08X: its lock was not had at the last close here\r\n",
                     entry->deviceId);
        if (lock.held() && !ForgetDeadProcesses(cam) && !IsFileMappingRemoved(entry->mapping)) {
            Shared(cam->ownerProcessId).store(0);
            RemoveObject(SharedObjectPath(ContextName(entry->deviceId).data()).c_str());
        }
    }
    ReleaseCameraBadPixels(*entry->runtime);
    // Mode changes the timing generator never took.
    ClearPendingModes(cam, entry->runtime->pending);
    if (entry->qv != nullptr && entry->releaseQv != nullptr) entry->releaseQv(entry->qv);
    DecrementShared(cam->useCount);
    int32_t result = CloseHandle(entry->mapping);
    ClearDevLink(*entry);
    h->link = nullptr;
    h->camera = nullptr;
    return result;
}
