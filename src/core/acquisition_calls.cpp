// Acquisition and bus-speed calls: they start the family's worker or bus-speed thread, wait
// for it to report, and stop it again. Starter and thread hand over through three words:
// the thread's handle (published by the starter), its status and its running flag.
#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/za.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/stream_buffers.h"
#include "core/camera_status.h"
#include "transport/stream_area.h"

namespace {

constexpr DWORD kStartPollMs = 5;
constexpr DWORD kStopWaitMs = 10000;
constexpr uint32_t kStopWaits = 31; // the first wait and 30 more
constexpr DWORD kTuneStepMs = 1;

struct HandOver {
    uint32_t& running;
    uint32_t& status;
    HANDLE& thread;
    StreamArea& stream; // a thread waiting for the reader's hold is woken by the stop
};

// Creates the thread and polls until it runs (0) or reports its start error. A thread that
// ends without either gives its exit code, or 57; one that cannot be created gives 57.
int32_t StartThread(HandOver words, LPTHREAD_START_ROUTINE routine, DeviceHandle* h,
                    bool* created = nullptr) {
    if (HANDLE old = Published(words.thread).exchange(nullptr))
        CloseHandle(old); // of a run that ended by itself
    Shared(words.status).store(0);
    HANDLE thread = CreateThread(nullptr, 0, routine, h, 0, nullptr);
    if (created) *created = thread != nullptr;
    if (!thread) return ZA_ERR_THREAD_START;
    Published(words.thread).store(thread);
    for (;;) {
        if (const uint32_t status = Shared(words.status).load()) {
            // It ends at once; once it has, a new start finds the camera idle.
            WaitForSingleObject(thread, kStopWaitMs);
            CloseHandle(Published(words.thread).exchange(nullptr));
            return int32_t(status);
        }
        if (Shared(words.running).load()) return ZA_OK;
        DWORD code = 0;
        if (GetExitCodeThread(thread, &code) && code != STILL_ACTIVE) {
            // It may have reported just before it ended.
            if (const uint32_t status = Shared(words.status).load())
                code = status;
            else if (Shared(words.running).load())
                continue;
            CloseHandle(Published(words.thread).exchange(nullptr));
            return code ? int32_t(code) : ZA_ERR_THREAD_START;
        }
        Sleep(kStartPollMs);
    }
}

// Clears the running flag and waits for the thread; false when it did not end in time. The
// handle is closed and forgotten either way.
bool StopThread(HandOver words) {
    Shared(words.running).store(0);
    WakeHoldWaiter(words.stream);
    HANDLE thread = Published(words.thread).exchange(nullptr);
    if (!thread) return true;
    bool ended = false;
    for (uint32_t wait = 0; wait < kStopWaits && !ended; ++wait)
        ended = WaitForSingleObject(thread, kStopWaitMs) != WAIT_TIMEOUT;
    CloseHandle(thread);
    return ended;
}

HandOver WorkerWords(DevLinkEntry& link) {
    return {link.camera->acquisitionRunning, link.camera->workerStatus, link.runtime->acquisition.worker,
            *link.stream};
}
HandOver BusWords(DevLinkEntry& link) {
    return {link.camera->busRunning, link.camera->busStatus, link.runtime->acquisition.bus, *link.stream};
}

// The worker thread: the family's routine, then the mark that no worker of this camera runs.
DWORD RunWorker(void* handle) {
    DevLinkEntry& link = *ToDevice(handle)->link;
    const DWORD code = link.runtime->acquisition.routine(handle);
    Shared(link.runtime->acquisition.workerLive).store(0);
    return code;
}

bool HasMeasurementThread(int32_t family) {
    return family == FAMILY_ZE || family == FAMILY_ZG || family == FAMILY_ZC;
}

int32_t StartBus(const CallContext& ctx) {
    DevLinkEntry& link = *ctx.h->link;
    if (Shared(ctx.cam->acquisitionRunning).load() || Shared(link.runtime->acquisition.workerLive).load() ||
        Shared(ctx.cam->busRunning).load())
        return ZA_ERR_ACQUIRING;
    const auto routine = ctx.Family().BusSpeedThread;
    if (!routine) return ZA_ERR_NOT_SUPPORTED;
    return StartThread(BusWords(link), routine, ctx.h);
}

} // namespace

int32_t zaStartAcquisition(HANDLE handle) {
    W5_TRACE(1, "zaStartAcquisition\n");
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        DevLinkEntry& link = *ctx.h->link;
        const FamilyFunctionTable& family = ctx.Family();
        const auto routine = family.WorkerThread;
        // The bus-speed thread streams from the same transfer ring.
        if (Shared(ctx.cam->acquisitionRunning).load() || Shared(ctx.cam->busRunning).load())
            return ZA_ERR_ACQUIRING;
        if (!routine) return ZA_ERR_NOT_SUPPORTED;
        // A camera that is gone gets no worker: a large sensor's field blocks took seconds to
        // provide before the stream's first request found it gone. Asked of the families whose
        // camera status thread asks it every 100 ms anyway.
        if (NeedsStatusThread(family) && ctx.h->ops.IsDeviceExist)
            if (const int32_t gone = ctx.h->ops.IsDeviceExist(ctx.h)) return gone;
        // One worker per camera, also while one that a stop gave up on still runs.
        uint32_t idle = 0;
        if (!Shared(link.runtime->acquisition.workerLive).compare_exchange_strong(idle, 1))
            return ZA_ERR_ACQUIRING;
        SetEvent(link.locks.statusWake);
        PrepareStreamBuffers(link);
        link.runtime->acquisition.routine = routine;
        bool created = false;
        const int32_t result = StartThread(WorkerWords(link), RunWorker, ctx.h, &created);
        if (!created) Shared(link.runtime->acquisition.workerLive).store(0);
        return result;
    });
}

int32_t zaStopAcquisition(HANDLE handle) {
    W5_TRACE(1, "zaStopAcquisition\n");
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        // A worker that ended by itself (the camera went) is joined too, so that a start right
        // after this stop does not find it still on its way out.
        DevLinkEntry& link = *ctx.h->link;
        // The caller is done with its field: the worker frees the stream's buffers at its end
        // unless another thread still holds a field in them.
        LetGoOfOwnField(link);
        const bool started =
            Shared(ctx.cam->acquisitionRunning).load() || Published(link.runtime->acquisition.worker).load();
        if (started && !StopThread(WorkerWords(link))) {
            W5_TRACE(3, "zaStopAcquisition: the worker did not end\n");
            Shared(ctx.cam->acquisitionWorkerResult).store(ZA_ERR_TIMEOUT);
        }
        return int32_t(Shared(ctx.cam->acquisitionWorkerResult).load());
    });
}

int32_t zaIsAcquisition(HANDLE handle) {
    return InFrame(handle, kUncheckedCall, [&](const CallContext& ctx) -> int32_t {
        return int32_t(Shared(ctx.cam->acquisitionRunning).load());
    });
}

int32_t zaStartBusSpeed(HANDLE handle) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        const int32_t result = StartBus(ctx);
        if (result == ZA_OK) Shared(ctx.h->measuring).store(1);
        return result;
    });
}

int32_t zaStopBusSpeed(HANDLE handle) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        StopThread(BusWords(*ctx.h->link));
        Shared(ctx.h->measuring).store(0);
        return ZA_OK;
    });
}

int32_t zaGetAvailableBusSpeed(HANDLE handle, DWORD* mbits, DWORD* errors) {
    return InFrame(handle, kUncheckedLockingCall, mbits && errors, [&](const CallContext& ctx) -> int32_t {
        *mbits = Shared(ctx.cam->busMeasuredSpeed).load();
        *errors = Shared(ctx.cam->busErrors).load();
        return ZA_OK;
    });
}

int32_t zaGetBusSpeed(HANDLE handle, DWORD* mbits) {
    return InFrame(handle, kUncheckedLockingCall, mbits != nullptr, [&](const CallContext& ctx) -> int32_t {
        *mbits = ctx.cam->busSpeedLimit;
        return ZA_OK;
    });
}

int32_t zaSetBusSpeed(HANDLE handle, DWORD mbits) {
    return InFrame(handle, kLockingCall, [&](const CallContext& ctx) -> int32_t {
        ctx.cam->busSpeedLimit = mbits;
        return ZA_OK;
    });
}

int32_t zaTuneBusSpeed(HANDLE handle, DWORD* mbits, DWORD* errors, DWORD milliseconds) {
    return InFrame(handle, kCheckedCall, mbits && errors, [&](const CallContext& ctx) -> int32_t {
        if (!HasMeasurementThread(ctx.cam->family)) {
            *mbits = ctx.cam->busSpeedLimit;
            *errors = 0;
            return ZA_OK;
        }
        if (int32_t result = StartBus(ctx)) return result;
        const uint64_t start = w5clock::MonotonicMs();
        while (w5clock::MonotonicMs() - start < milliseconds)
            Sleep(kTuneStepMs);
        StopThread(BusWords(*ctx.h->link));
        *mbits = Shared(ctx.cam->busMeasuredSpeed).load();
        *errors = Shared(ctx.cam->busErrors).load();
        return ZA_OK;
    });
}

W5API_PLAIN_NAME(int32_t, zaStartBusSpeed, (HANDLE handle), (handle))
W5API_PLAIN_NAME(int32_t, zaStopBusSpeed, (HANDLE handle), (handle))
