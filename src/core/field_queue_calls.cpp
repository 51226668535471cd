// The field-queue calls: callers wait for, inspect and take the fields that the acquisition
// worker queues in the field ring, and set the ring and stream options of the next start.
#include <cstring>

#include "core/call_frame.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/field_ring.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "w5api/za.h"
#include "families/family_runtime.h"
#include "transport/transport_calls.h"

namespace {

// Bounds the index into the snapshot event array: types 0 and 1 are accepted.
constexpr int32_t kSnapshotEvents = 2;

// Loads the flag anew on each call, because acquisition can stop while a caller is blocked in a
// wait.
bool Acquiring(_CAMERA* cam) {
    return Shared(cam->acquisitionRunning).load() != 0;
}

// A wait that failed: the device-presence error when the camera has gone, else 9.
int32_t FailedWait(HANDLE handle) {
    const int32_t gone = zaIsDeviceExist(handle);
    return gone ? gone : ZA_ERR_NO_IMAGE;
}

// Waits for the field-ready event while acquiring: 0, 45 when acquisition stopped, 10, or a
// failed wait's code.
int32_t WaitForFieldReady(HANDLE handle, const CallContext& ctx, DWORD timeoutMs) {
    LetGoOfField(*ctx.h->link); // a caller waiting for the next field is done with the last one
    if (!Acquiring(ctx.cam)) return ZA_ERR_NOT_ACQUIRING;
    const DWORD waited = WaitForSingleObject(ctx.h->link->runtime->field.fieldReady, timeoutMs);
    // Tested again because acquisition may have stopped during the wait; that answer then takes
    // precedence over a signalled event as well as over a timeout.
    if (!Acquiring(ctx.cam)) return ZA_ERR_NOT_ACQUIRING;
    if (waited == WAIT_OBJECT_0) return ZA_OK;
    return waited == WAIT_TIMEOUT ? ZA_ERR_TIMEOUT : FailedWait(handle);
}

// The oldest queued field, left queued, into the current-field copy: 0, 9 empty, 10 busy.
int32_t PeekField(DevLinkEntry& link) {
    // Copies the slot at fieldTail without advancing it, so the same field stays next in the
    // queue. Head, tail and slot are read under one hold of the queue mutex, which is released on
    // the empty path too.
    _CAMERA* cam = link.camera;
    FieldRing& ring = link.runtime->field;
    if (WaitForSingleObject(link.locks.fieldQueueMutex, kCallerQueueWaitMs) != WAIT_OBJECT_0)
        return ZA_ERR_TIMEOUT;
    int32_t result = ZA_ERR_NO_IMAGE;
    // Equal indices mean an empty queue: head 3 and tail 3 give ZA_ERR_NO_IMAGE, while head 4 and
    // tail 3 copy slot 3. The tail is bounded by the ring's own slotCount, not by fieldSlots,
    // which only holds the number requested.
    if (ring.slots && cam->fieldTail < ring.slotCount && cam->fieldHead != cam->fieldTail &&
        ring.slots[cam->fieldTail]) {
        std::memcpy(static_cast<void*>(&ring.current), ring.slots[cam->fieldTail], sizeof(FLD));
        result = ZA_OK;
    }
    ReleaseMutex(link.locks.fieldQueueMutex);
    return result;
}

} // namespace

// Answers from the queue indices without waiting for a field; only the mutex wait can block, for
// at most kCallerQueueWaitMs. The answer describes that moment, and another caller may take the
// field afterwards.
int32_t zaIsFieldReady(HANDLE handle) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        if (!Acquiring(ctx.cam)) return ZA_ERR_NOT_ACQUIRING;
        HANDLE mutex = ctx.h->link->locks.fieldQueueMutex;
        if (WaitForSingleObject(mutex, kCallerQueueWaitMs) != WAIT_OBJECT_0) return ZA_ERR_TIMEOUT;
        const bool empty = ctx.cam->fieldHead == ctx.cam->fieldTail;
        ReleaseMutex(mutex);
        return empty ? ZA_ERR_NO_IMAGE : ZA_OK;
    });
}

int32_t zaWaitForField(HANDLE handle, DWORD timeoutMs) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        return WaitForFieldReady(handle, ctx, timeoutMs);
    });
}

// Neither waits nor peeks: the family's function is called with whatever field state the earlier
// calls left.
int32_t zaGetFieldInfo(HANDLE handle, FIELDINFO* info) {
    return InFrame(handle, kCheckedCall, info != nullptr, [&](const CallContext& ctx) -> int32_t {
        if (!Acquiring(ctx.cam)) return ZA_ERR_NOT_ACQUIRING;
        return CallSlot(ctx, kCheckedCall, ctx.Family().GetFieldInfo, info);
    });
}

int32_t zaWaitForFieldEx(HANDLE handle, DWORD timeoutMs, FIELDINFO* info) {
    return InFrame(handle, kCheckedCall, info != nullptr, [&](const CallContext& ctx) -> int32_t {
        // The order matters: the wait lets go of the last field, then PeekField loads the oldest
        // queued one into ring.current, and only then does the family's function run. The slot is
        // tested before the peek, so a family without it leaves ring.current untouched. Even after
        // a successful wait the peek can answer ZA_ERR_NO_IMAGE, if the queue was emptied in
        // between.
        if (int32_t result = WaitForFieldReady(handle, ctx, timeoutMs)) return result;
        const auto fieldInfo = ctx.Family().GetFieldInfo;
        if (!fieldInfo) return ZA_ERR_NOT_SUPPORTED;
        if (int32_t result = PeekField(*ctx.h->link)) return result;
        return fieldInfo(ctx.h, ctx.cam, info);
    });
}

int32_t zaWaitForEvent(HANDLE handle, int32_t type, DWORD timeoutMs) {
    return InFrame(handle, kCheckedCall, type >= 0, [&](const CallContext& ctx) -> int32_t {
        // Negative types are already refused by the frame's argument condition, so the index below
        // is 0 or 1.
        if (type >= kSnapshotEvents) return ZA_ERR_INVALID_ARGUMENT;
        HANDLE event = ctx.h->link->runtime->field.snapshot[type];
        if (!event) return ZA_ERR_EVENT; // the family signals no snapshot input
        // Drops a signal left from before this call, so that only an input arriving from here on
        // ends the wait.
        ResetEvent(event);
        const DWORD waited = WaitForSingleObject(event, timeoutMs);
        if (waited == WAIT_OBJECT_0) return ZA_OK;
        return waited == WAIT_TIMEOUT ? ZA_ERR_TIMEOUT : ZA_ERR_EVENT;
    });
}

int32_t zaWaitForNewMode(HANDLE handle, DWORD timeoutMs) {
    return InFrame(handle, kCheckedCall, [&](const CallContext& ctx) -> int32_t {
        // Without acquisition this call answers with the device-presence error or ZA_ERR_NO_IMAGE,
        // not with ZA_ERR_NOT_ACQUIRING as the field waits do. The flag is not tested again after
        // the wait.
        if (!Acquiring(ctx.cam)) return FailedWait(handle);
        const DWORD waited = WaitForSingleObject(ctx.h->link->runtime->field.newMode, timeoutMs);
        if (waited == WAIT_OBJECT_0) return ZA_OK;
        return waited == WAIT_TIMEOUT ? ZA_ERR_TIMEOUT : FailedWait(handle);
    });
}

// The pointer is dereferenced inside the lambda, so the frame's null condition is applied before
// TakeField receives the reference it writes through.
int32_t zaAcquireField(HANDLE handle, FLD** field) {
    return InFrame(handle, kFrameCall, field != nullptr,
                   [&](const CallContext& ctx) -> int32_t { return TakeField(*ctx.h->link, *field); });
}

int32_t zaResetFieldBuffersQueue(HANDLE handle) {
    return InFrame(handle, kFrameCall,
                   [&](const CallContext& ctx) -> int32_t { return ResetFieldQueue(*ctx.h->link); });
}

int32_t zaSetNumberFieldBuffers(HANDLE handle, DWORD count) {
    return InFrame(handle, kFrameCall, [&](const CallContext& ctx) -> int32_t {
        // Both conditions are needed: the running flag can already be clear while the worker is
        // still live, and the count must not change until both have ended.
        if (Acquiring(ctx.cam) || Shared(ctx.h->link->runtime->acquisition.workerLive).load())
            return ZA_ERR_ACQUIRING;
        ctx.cam->fieldSlots = count; // 0 is refused when acquisition starts
        return ZA_OK;
    });
}

// Reports the count stored in the context, which is the requested number and can differ from the
// slotCount of the ring in use.
int32_t zaGetNumberFieldBuffers(HANDLE handle, DWORD* count) {
    return InFrame(handle, kFrameCall, count != nullptr, [&](const CallContext& ctx) -> int32_t {
        *count = ctx.cam->fieldSlots;
        return ZA_OK;
    });
}

int32_t zaSetAcquisitionBufferSize(HANDLE handle, DWORD bytes) {
    return SlotCall(handle, kFrameCall, &FamilyFunctionTable::SetAcquisitionBufferSize, bytes);
}

int32_t zaGetPacketSize(HANDLE handle, DWORD* bytes) {
    // Asks the camera through its transport on each call; no copy is kept in the context.
    return InFrame(handle, kUncheckedFrameCall, bytes != nullptr, [&](const CallContext& ctx) -> int32_t {
        return TransportReadQlet(ctx.h, kRegPacketSize, bytes);
    });
}

int32_t zaEnableDataPacking(HANDLE handle, DWORD enable) {
    return InFrame(handle, kFrameCall, [&](const CallContext& ctx) -> int32_t {
        // Stored as given, without reducing it to 0 or 1 and without a test for running
        // acquisition, unlike the buffer count. Nothing is sent to the camera here.
        ctx.cam->dataPacking = enable;
        return ZA_OK;
    });
}
