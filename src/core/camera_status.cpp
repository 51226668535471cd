#include "core/camera_status.h"

#include <atomic>

#include "core/camera_context_calls.h"
#include "core/family_selection.h"
#include "core/process_locks.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/za.h"

namespace {

constexpr int kTimeCriticalPriority = 15;
constexpr uint32_t kStartPollMs = 5;
constexpr uint32_t kPublishWaitMs = 1000;

// Who closes the thread's handle. A stop closes it itself (it may hold the enumeration mutex,
// which closing takes), unless the thread left its loop first or the stop gave up waiting.
enum Handoff : uint32_t {
    kRunning = 0,
    kStopAsked = 1, // the stopper closes the handle once the thread has ended
    kParked = 2,    // the thread has left it to the stopper
    kSelfClose = 3, // the thread closes it: it ended by itself, or the starter or stopper gave up
};

std::atomic_ref<uint32_t> HandoffOf(CameraStatus& s) {
    return std::atomic_ref<uint32_t>(s.handoff);
}

// The three moves of the hand-off; each side makes its move once.
// The stopper, before it wakes the thread: true when the thread was still running.
bool AskToStop(CameraStatus& s) {
    uint32_t expected = kRunning;
    return HandoffOf(s).compare_exchange_strong(expected, kStopAsked);
}
// The stopper, when the thread did not end in time: true when the thread now closes its
// handle itself, false when it has just parked it for the stopper.
bool StopperGivesUp(CameraStatus& s, bool stopAsked) {
    uint32_t expected = kStopAsked;
    return !stopAsked || HandoffOf(s).compare_exchange_strong(expected, kSelfClose);
}
// The thread, at its end: true when it has parked its handle for a waiting stopper, false
// when it closes the handle itself.
bool ThreadParksHandle(CameraStatus& s) {
    uint32_t expected = kRunning;
    if (HandoffOf(s).compare_exchange_strong(expected, kSelfClose)) return false;
    return expected == kStopAsked && HandoffOf(s).compare_exchange_strong(expected, kParked);
}
std::atomic_ref<HANDLE> ThreadOf(CameraStatus& s) {
    return std::atomic_ref<HANDLE>(s.thread);
}

bool ThreadEnded(HANDLE thread, DWORD& code) {
    return GetExitCodeThread(thread, &code) && code != STILL_ACTIVE;
}

// Closes what a finished thread leaves in the side table.
void Reap(CameraStatus& s) {
    for (HANDLE* event : {&s.published, &s.started}) {
        if (*event) CloseHandle(*event);
        *event = nullptr;
    }
    if (HANDLE thread = ThreadOf(s).exchange(nullptr)) CloseHandle(thread);
    s.device = nullptr;
}

int32_t Start(DevLinkEntry& link, _CAMERA* cam) {
    CameraStatus& s = *link.status;
    DWORD code = 0;
    if (HANDLE old = ThreadOf(s).load()) {
        if (HandoffOf(s).load() != kSelfClose) {
            if (!ThreadEnded(old, code)) return ZA_OK;
        } else if (WaitForSingleObject(old, kStatusJoinMs) != WAIT_OBJECT_0) {
            return ZA_ERR_THREAD_START; // given up on earlier and still not ended
        }
        Reap(s); // it ended by itself: the camera was gone, or a start or stop gave up on it
    }
    Shared(cam->statusRunning).store(0);
    HandoffOf(s).store(kRunning);
    s.published = CreateEvent(nullptr, 1, 0, nullptr);
    s.started = CreateEvent(nullptr, 1, 0, nullptr);
    SetEvent(link.locks.statusWake); // the first poll comes at once
    if (!s.published || !s.started) {
        Reap(s);
        return ZA_ERR_NO_MEMORY;
    }
    HANDLE thread = CreateThread(nullptr, 0, CameraStatusThread,
                                 reinterpret_cast<void*>(uintptr_t{link.deviceId}), 0, nullptr);
    if (!thread) {
        Reap(s);
        return ZA_ERR_THREAD_START;
    }
    ThreadOf(s).store(thread);
    SetEvent(s.published);
    // The thread's open may wait on a lock this caller holds: the wait for it is bounded.
    const uint64_t deadline = w5clock::MonotonicMs() + kStatusJoinMs;
    for (;;) {
        if (Shared(cam->statusRunning).load()) return ZA_OK;
        if (ThreadEnded(thread, code)) {
            Reap(s);
            return static_cast<int32_t>(code);
        }
        uint32_t expected = kRunning;
        if (w5clock::MonotonicMs() >= deadline && HandoffOf(s).compare_exchange_strong(expected, kSelfClose)) {
            W5_TRACE(3, "CameraStatusThread did not start within %u ms; it ends and closes its handle itself\n",
                     kStatusJoinMs);
            return ZA_ERR_THREAD_START; // its handles stay with the entry until a later start reaps them
        }
        WaitForSingleObject(s.started, kStartPollMs);
    }
}

int32_t Stop(DevLinkEntry& link, _CAMERA* cam) {
    CameraStatus& s = *link.status;
    HANDLE thread = ThreadOf(s).load();
    if (!thread) return ZA_OK;
    const bool stopAsked = AskToStop(s);
    Shared(cam->statusRunning).store(0);
    SetEvent(link.locks.statusWake);
    if (WaitForSingleObject(thread, kStatusJoinMs) != WAIT_OBJECT_0) {
        if (StopperGivesUp(s, stopAsked)) {
            W5_TRACE(3, "CameraStatusThread did not end within %u ms; it closes its handle itself\n",
                     kStatusJoinMs);
            return ZA_OK; // its handles stay with the entry until a later start reaps them
        }
        WaitForSingleObject(thread, kStatusJoinMs); // it parked just now and is returning
    }
    if (HandoffOf(s).load() == kParked) zaUninitialize(s.device);
    Reap(s);
    return ZA_OK;
}

// The family table is this process's (FamilyTableOf), built by hardware initialisation before
// it starts the thread.
void Poll(DeviceHandle* h, _CAMERA* cam) {
    const FamilyFunctionTable& family = FamilyTableOf(h);
    if (family.LoadTG) family.LoadTG(h, cam);
    if (family.Cooler) family.Cooler(h, cam);
}

// The thread's start once it runs: waits for the starter to publish its handle and raises its
// priority. 0, or the start error (the running flag cleared).
DWORD TakeOwnThread(CameraStatus& s, _CAMERA* cam) {
    WaitForSingleObject(s.published, kPublishWaitMs);
    HANDLE self = ThreadOf(s).load();
    if (!self) {
        W5_TRACE(3, "CameraStatusThread  - error on start waiting for hCameraStatusThread\n");
        Shared(cam->statusRunning).store(0);
        return ZA_ERR_THREAD_START;
    }
    SetThreadPriority(self, kTimeCriticalPriority);
    return ZA_OK;
}

// Polls every kStatusPollMs, or at once when woken, until the running flag is cleared or the
// camera is gone (which clears it).
void PollUntilStopped(DeviceHandle* h, _CAMERA* cam, CameraStatus& s, HANDLE wake) {
    while (Shared(cam->statusRunning).load()) {
        if (HandoffOf(s).load() == kSelfClose) { // the starter gave up on this thread
            Shared(cam->statusRunning).store(0);
            break;
        }
        WaitForSingleObject(wake, kStatusPollMs);
        if (!Shared(cam->statusRunning).load()) break;
        if (zaIsDeviceExist(h) != 0) {
            Shared(cam->statusRunning).store(0);
            break;
        }
        Poll(h, cam);
    }
}

} // namespace

void ReleaseCameraStatus(CameraStatus& status) {
    Reap(status);
}

bool IsLastClientHandle(const DeviceHandle* h) {
    if (h->ownership != kOwnedHere || h->link == nullptr || h->link->handles != 2) return false;
    CameraStatus& s = *h->link->status;
    return ThreadOf(s).load() != nullptr && s.device != static_cast<const void*>(h);
}

int32_t StartCameraStatus(void* handle, _CAMERA* cam, int32_t start) {
    auto* h = static_cast<DeviceHandle*>(handle);
    if (!IsValidHandle(h) || !h->link || !cam) return ZA_ERR_NO_CONTEXT;
    return start ? Start(*h->link, cam) : Stop(*h->link, cam);
}

DWORD CameraStatusThread(void* cameraId) {
    const auto id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(cameraId));
    DevLinkEntry* link = nullptr;
    {
        // Opens and closes change the side table under the enumeration mutex.
        EnumerationLock lock;
        if (lock.held()) link = FindDevLink(id);
    }
    if (!link) return ZA_ERR_NO_CONTEXT;
    CameraStatus& s = *link->status;
    // The starter waits for the running flag or the thread's end; this wakes it for either.
    auto startEnded = [&s](int32_t code) {
        SetEvent(s.started);
        return static_cast<DWORD>(code);
    };
    HANDLE handle = W5_NO_DEVICE;
    const int32_t opened =
        zaInitialize(link->camera->virtualCamera ? ZA_VIRTUAL_CAMERA_NAME : "", id, &handle);
    if (opened != ZA_OK) return startEnded(opened);
    DeviceHandle* h = ToDevice(handle);
    _CAMERA* cam = zaAcquireCameraContext(h, 0);
    if (!cam) {
        zaUninitialize(handle);
        return startEnded(ZA_ERR_NO_CONTEXT);
    }
    s.device = handle;
    Shared(cam->statusRunning).store(1);
    startEnded(ZA_OK);
    const DWORD result = TakeOwnThread(s, cam);
    PollUntilStopped(h, cam, s, link->locks.statusWake);
    zaReleaseCameraContext(h, cam, 0);
    if (!ThreadParksHandle(s)) zaUninitialize(handle);
    return result;
}

W5API_PLAIN_NAME(int32_t, StartCameraStatus, (void* h, _CAMERA* cam, int32_t start), (h, cam, start))
