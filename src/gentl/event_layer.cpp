// New-buffer events: a bounded queue of deliveries per registration, filled by the acquisition
// thread and emptied by EventGetData.
#include <cstring>
#include <mutex>
#include <new>

#include "gentl/data_stream.h"
#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "platform/pal.h"

namespace gentl {

namespace {

// Where the owner keeps its queue: the stream's or the buffer's event field.
EventQueue** QueueSlot(void* owner, ModuleType type) {
    // The casts hold only while type is what GetModuleType gave for this same owner. The result
    // points into the record, so writing through it registers or detaches the queue.
    if (type == ModuleType::Stream) return &static_cast<StreamRecord*>(owner)->event;
    if (type == ModuleType::Buffer) return &static_cast<BufferRecord*>(owner)->event;
    return nullptr;
}

// Treats everything but a stream as a buffer, so a caller must first have ruled out other types,
// as QueueSlot does by returning null.
StreamRecord* StreamOfOwner(void* owner, ModuleType type) {
    return type == ModuleType::Stream ? static_cast<StreamRecord*>(owner) : static_cast<BufferRecord*>(owner)->stream;
}

bool IsEvent(const void* handle) { return GetModuleType(handle) == ModuleType::Event; }

// The delivered buffer leaves the output queue, when it is still there: a buffer discarded or
// revoked since its delivery was queued is left alone.
void TakeDelivery(StreamRecord& stream, BUFFER_HANDLE handle) {
    std::lock_guard guard(stream.lock);
    for (BufferRecord* buffer : stream.buffers) {
        // The handle is only compared, not dereferenced, until it matches a buffer still in the
        // stream's list, so a revoked buffer's handle does no harm here.
        if (buffer != handle || !buffer->output) continue;
        buffer->output = 0;
        buffer->isQueued = 0;
        // The flag and the count change together under the stream's lock, so a buffer lowers the
        // count once.
        --stream.numAwaitDelivery;
        return;
    }
}

} // namespace

// Writes at the tail of the ring. With 4 slots, first = 3 and queued = 2, the new entry goes to
// slot (3 + 2) % 4 = 1.
void AppendNewBuffer(EventQueue& queue, BufferRecord& buffer) {
    {
        std::lock_guard guard(queue.lock);
        // A full ring gives up its oldest entry to make room; that entry's buffer record is not
        // touched, only its notice is lost.
        if (queue.queued == kSlots) {
            queue.first = (queue.first + 1) % kSlots;
            --queue.queued;
        }
        queue.entries[(queue.first + queue.queued) % kSlots] = {&buffer, buffer.userPointer};
        ++queue.queued;
        // A running total: overwritten, dropped and flushed entries stay counted.
        ++queue.fired;
    }
    // Signalled after the lock is released, so a woken waiter need not block on it. Several
    // signals with no wait between them merge into one, which is why EventGetData signals again
    // while entries remain.
    SetEvent(queue.event);
}

// Compacts the ring in place and keeps the order. The write position never passes the read
// position, so no unread entry is overwritten: A B A C without A becomes B C, and the two slots
// behind are cleared. The event may stay signalled for an emptied queue; EventGetData then waits
// on.
void DropDeliveries(EventQueue& queue, const BufferRecord* buffer) {
    std::lock_guard guard(queue.lock);
    size_t kept = 0;
    for (size_t i = 0; i < queue.queued; ++i) {
        const EVENT_NEW_BUFFER_DATA entry = queue.entries[(queue.first + i) % kSlots];
        if (entry.BufferHandle != buffer) queue.entries[(queue.first + kept++) % kSlots] = entry;
    }
    for (size_t i = kept; i < queue.queued; ++i) queue.entries[(queue.first + i) % kSlots] = {};
    queue.queued = kept;
}

// Accepts null, which GCUnregisterEvent passes when nothing was registered. The queue must already
// be out of its owner's slot.
void FreeEventQueue(EventQueue* queue) {
    if (!queue) return;
    CloseHandle(queue->event);
    delete queue;
}

StreamRecord* StreamOfQueue(const EventQueue& queue) { return StreamOfOwner(queue.owner, queue.ownerType); }

} // namespace gentl

using namespace gentl;

// Each owner has at most one queue, and the handle given out is the queue's own address. The
// checks run before anything is allocated, so a refused call leaves nothing behind and *phEvent
// unwritten.
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    TracePrint("GCRegisterEvent\n");
    if (!phEvent || !hEventSrc) {
        TracePrint("GCRegisterEvent - Error, invalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (iEventID != EVENT_NEW_BUFFER) return GC_ERR_NOT_IMPLEMENTED;
    const ModuleType type = GetModuleType(hEventSrc);
    EventQueue** slot = QueueSlot(hEventSrc, type);
    if (!slot) return GC_ERR_NOT_IMPLEMENTED;
    if (*slot) return GC_ERR_RESOURCE_IN_USE;
    // The non-throwing form turns a lack of memory into an error code instead of an exception
    // crossing the C interface.
    auto* queue = new (std::nothrow) EventQueue{};
    if (!queue) return GC_ERR_ERROR;
    queue->event = CreateEvent(nullptr, 0, 0, nullptr); // auto-reset, not signalled
    if (!queue->event) {
        delete queue;
        return GC_ERR_ERROR;
    }
    // Filled in before the slot is set, because StreamOfQueue relies on owner and ownerType as
    // soon as deliveries are fetched.
    queue->owner = hEventSrc;
    queue->ownerType = type;
    queue->eventType = EVENT_NEW_BUFFER;
    {
        // The acquisition thread reads the owner's queue under the stream's lock.
        std::lock_guard guard(StreamOfOwner(hEventSrc, type)->lock);
        *slot = queue;
    }
    *phEvent = queue;
    return GC_ERR_SUCCESS;
}

// Succeeds also when the owner has no registration.
GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    TracePrint("GCUnRegisterEvent\n");
    const ModuleType type = GetModuleType(hEventSrc);
    EventQueue** slot = QueueSlot(hEventSrc, type);
    if (iEventID != EVENT_NEW_BUFFER || !slot) return GC_ERR_NOT_IMPLEMENTED;
    EventQueue* queue = nullptr;
    {
        // The slot is emptied under the lock the acquisition thread reads it with, and before the
        // queue is freed.
        std::lock_guard guard(StreamOfOwner(hEventSrc, type)->lock);
        queue = *slot;
        *slot = nullptr;
    }
    FreeEventQueue(queue);
    return GC_ERR_SUCCESS;
}

// Forgets the queued notices only: the buffers keep their output flag and stay counted as awaiting
// delivery, and the fired total is kept.
GC_API EventFlush(EVENT_HANDLE hEvent) {
    TracePrint("EventFlush\n");
    if (!IsEvent(hEvent)) return GC_ERR_INVALID_HANDLE;
    auto* queue = static_cast<EventQueue*>(hEvent);
    std::lock_guard guard(queue->lock);
    queue->queued = 0;
    queue->first = 0;
    ResetEvent(queue->event);
    return GC_ERR_SUCCESS;
}

GC_API EventKill(EVENT_HANDLE hEvent) {
    TracePrint("EventKill\n");
    if (!IsEvent(hEvent)) return GC_ERR_INVALID_HANDLE;
    // The EventGetData calls waiting now end with GC_ERR_ABORT; without one the call has no
    // effect, and a later EventGetData waits as usual.
    auto* queue = static_cast<EventQueue*>(hEvent);
    bool waiting = false;
    {
        std::lock_guard guard(queue->lock);
        // Assigned, not added, so repeated calls don't pile up: with two calls waiting, two kills
        // in a row still leave 2, not 4.
        queue->kills = queue->waiters;
        waiting = queue->kills != 0;
    }
    // One signal wakes one waiter; each killed call signals again while kills remain, so the rest
    // follow one after another.
    if (waiting) SetEvent(queue->event);
    return GC_ERR_SUCCESS;
}

GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize) {
    TracePrint("EventGetInfo\n");
    if (!IsEvent(hEvent)) return GC_ERR_INVALID_HANDLE;
    if (!piSize) return GC_ERR_INVALID_PARAMETER;
    auto* queue = static_cast<EventQueue*>(hEvent);
    int32_t type = 0;
    int32_t eventType = 0;
    size_t queued = 0;
    uint64_t fired = 0;
    {
        // The values are copied under the lock, and the answer is then made from the copies
        // without holding up the acquisition thread.
        std::lock_guard guard(queue->lock);
        eventType = queue->eventType;
        queued = queue->queued;
        fired = queue->fired;
    }
    GC_ERROR status = GC_ERR_SUCCESS;
    switch (iInfoCmd) {
    case EVENT_EVENT_TYPE:
        type = INFO_DATATYPE_INT32;
        status = AnswerValue(&eventType, sizeof eventType, pBuffer, piSize, GC_ERR_ERROR);
        break;
    case EVENT_NUM_IN_QUEUE:
        type = INFO_DATATYPE_SIZET;
        status = AnswerValue(&queued, sizeof queued, pBuffer, piSize, GC_ERR_ERROR);
        break;
    case EVENT_NUM_FIRED:
        type = INFO_DATATYPE_UINT64;
        status = AnswerValue(&fired, sizeof fired, pBuffer, piSize, GC_ERR_ERROR);
        break;
    // Leaves before piType is written. A too small buffer, in contrast, still gets the type
    // reported with its error.
    default: return GC_ERR_NOT_AVAILABLE;
    }
    if (piType) *piType = type;
    return status;
}

GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*,
                        size_t*) {
    TracePrint("EventGetDataInfo\n");
    return IsEvent(hEvent) ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE;
}

// Waits for a signal, then takes the oldest entry. A signal is only a hint: the kill count and the
// queue, read under the lock, decide the outcome, and a wake-up with neither goes round the loop
// with the time that is left.
GC_API EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    TraceLine trace("EventGetData");
    if (!IsEvent(hEvent)) {
        trace.add(" - Error; Ivalid Event Handle.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    // The entry is written only where it fits; it stays queued otherwise.
    if (!pBuffer || !piSize || *piSize < sizeof(EVENT_NEW_BUFFER_DATA)) {
        trace.add(" - Error; invalid buffer for the event data.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* queue = static_cast<EventQueue*>(hEvent);
    const DWORD timeout = DWORD(iTimeout); // the lower 32 bits; all ones waits without end
    const DWORD start = timeGetTime();
    for (;;) {
        DWORD wait = timeout;
        if (timeout != INFINITE) {
            // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0
            // to 0x10 gives 0x20, 32 ms.
            const DWORD spent = timeGetTime() - start;
            wait = spent >= timeout ? 0 : timeout - spent;
        }
        {
            // Counted before the wait starts, as EventKill aborts just as many calls as it finds
            // here.
            std::lock_guard guard(queue->lock);
            ++queue->waiters;
        }
        const DWORD result = WaitForSingleObject(queue->event, wait);
        bool killed = false, signalAgain = false;
        {
            std::lock_guard guard(queue->lock);
            --queue->waiters;
            // Looked at before the wait's result, so a call that timed out while being killed
            // still uses up its share and reports the abort.
            if (queue->kills) {
                --queue->kills;
                killed = true;
                // The signal it took may have been another waiter's or an entry's.
                signalAgain = queue->kills != 0 || queue->queued != 0;
            }
        }
        if (killed) {
            if (signalAgain) SetEvent(queue->event);
            trace.add(" - Event killed.\n");
            return GC_ERR_ABORT;
        }
        if (result == WAIT_TIMEOUT) {
            trace.add(" - Error; Event Timeout.\n");
            return GC_ERR_TIMEOUT;
        }
        if (result != WAIT_OBJECT_0) {
            trace.add(" - Error; Event Wait Failed.\n");
            return GC_ERR_ERROR;
        }
        TracePrint("EventGetData - Got New Event, try to get Access to the Event.\n");
        EVENT_NEW_BUFFER_DATA entry{};
        bool more = false;
        {
            std::lock_guard guard(queue->lock);
            TracePrint("EventGetData - Got access to the Event.\n");
            // A signal that outlived its entries (a flush) delivers nothing: wait on.
            if (queue->queued == 0) continue;
            entry = queue->entries[queue->first];
            queue->entries[queue->first] = {};
            queue->first = (queue->first + 1) % kSlots;
            --queue->queued;
            more = queue->queued != 0;
        }
        // Each waiting entry wakes one call.
        if (more) SetEvent(queue->event);
        std::memcpy(pBuffer, &entry, sizeof entry);
        *piSize = sizeof entry;
        // Runs after the queue's lock is released, so the queue's and the stream's locks are not
        // held together here.
        TakeDelivery(*StreamOfQueue(*queue), entry.BufferHandle);
        trace.drop(); // the lines above told the outcome
        TracePrint("EventGetData - Event queue modified.\n");
        return GC_ERR_SUCCESS;
    }
}
