// The data stream module: buffers announced or allocated, queued into the input pool, filled
// by the acquisition thread and delivered through new-buffer events; start, stop and close.
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "gentl/data_stream.h"
#include "gentl/gentl_info.h"
#include "gentl/gentl_trace.h"
#include "gentl/port_record.h"
#include "platform/pal.h"
#include "platform/stream_block.h"
#include "w5api/qv.h"

namespace gentl {

namespace {

// The one stream ID DevOpenDataStream accepts and the one it stores in a new record. Since an ID
// already in the device's table is refused, a device has at most one stream opened through that
// call, however many slots the table has.
constexpr char kStreamId[] = "Stream1";
// Used by a stop and also by a start, which first has to join the previous thread.
constexpr DWORD kStopWaitMs = 3000;
// A thread that has not ended within the stop wait is waited for this much longer by a close,
// which must not free what the thread still uses.
constexpr DWORD kCloseWaitMs = 30000;

constexpr char kWrongBuffer[] = " - Error; Ivalid Buffer Handle.\n";

// The untraced form of the stream check, for DSGetBufferID, which prints its own fixed line
// instead of building one up.
bool IsStream(const void* handle) { return GetModuleType(handle) == ModuleType::Stream; }

// The slot of a buffer in its stream, or -1.
int SlotOf(const StreamRecord& stream, const BufferRecord* buffer) {
    // Compares pointers and never reads through `buffer`. The table may have gaps, since a
    // revocation clears its slot without moving the others, so an empty slot does not end the
    // search.
    for (size_t i = 0; i < kSlots; ++i)
        if (stream.buffers[i] == buffer) return int(i);
    return -1;
}

// The stream and one of its buffers, traced and refused as the buffer calls refuse them.
GC_ERROR CheckStreamBuffer(TraceLine& trace, DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    // Both module types are confirmed before the cast below, because reading `stream` from a
    // handle of another type would read a foreign record. The order also decides what is traced
    // when both handles are wrong: the stream is reported.
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    if (GC_ERROR r = CheckHandle(trace, hBuffer, ModuleType::Buffer, kWrongBuffer)) return r;
    // A valid buffer of another stream is refused like an invalid handle. Without this the caller
    // would take one stream's lock and then change or free a buffer that another stream's lock
    // guards.
    if (static_cast<BufferRecord*>(hBuffer)->stream != hDataStream) {
        trace.add(kWrongBuffer);
        return GC_ERR_INVALID_HANDLE;
    }
    return GC_ERR_SUCCESS;
}

// Takes a buffer out of whichever queue holds it and corrects that queue's counter:
// numAwaitDelivery for output, numQueued for input. A buffer flagged for neither only loses
// isQueued, and no counter moves. The caller holds the stream's lock, since flags and counters
// must change together.
void Unqueue(StreamRecord& stream, BufferRecord& buffer) {
    if (buffer.output) {
        buffer.output = 0;
        buffer.newData = 0;
        --stream.numAwaitDelivery;
    } else if (buffer.input) {
        buffer.input = 0;
        --stream.numQueued;
    }
    buffer.isQueued = 0;
}

// One queue operation over every buffer of the stream, under its lock.
void FlushQueue(StreamRecord& stream, ACQ_QUEUE_TYPE operation) {
    // Held over the whole walk, so the flags and counters are consistent with each other whenever
    // another holder of the lock reads them.
    std::lock_guard guard(stream.lock);
    for (BufferRecord* buffer : stream.buffers) {
        if (!buffer) continue;
        switch (operation) {
        // Counts each moved buffer as a delivery: with 3 buffers in the input pool and 10 frames
        // to acquire, numQueued falls by 3, numAwaitDelivery and numDelivered rise by 3 and
        // framesToAcquire becomes 7. isQueued stays 1, because a buffer in the output queue still
        // counts as queued and can be neither revoked nor queued again.
        case ACQ_QUEUE_INPUT_TO_OUTPUT:
            if (!buffer->input) break;
            buffer->input = 0;
            buffer->output = 1;
            ++stream.numDelivered;
            --stream.framesToAcquire;
            ++stream.numAwaitDelivery;
            --stream.numQueued;
            break;
        // Clearing isQueued makes the buffer free to be queued again or revoked. The image bytes
        // are left alone; just the flags that describe them are reset.
        case ACQ_QUEUE_OUTPUT_DISCARD:
            if (!buffer->output) break;
            buffer->output = 0;
            buffer->isQueued = 0;
            buffer->newData = 0;
            buffer->isIncomplete = 0;
            --stream.numAwaitDelivery;
            break;
        // isQueued covers both queues, so this passes over buffers awaiting delivery as well as
        // those already in the input pool, and no buffer is counted twice in numQueued.
        case ACQ_QUEUE_UNQUEUED_TO_INPUT:
            if (buffer->isQueued) break;
            buffer->input = 1;
            buffer->isQueued = 1;
            ++stream.numQueued;
            break;
        case ACQ_QUEUE_ALL_DISCARD:
            if (buffer->isQueued) Unqueue(stream, *buffer);
            break;
        // ACQ_QUEUE_ALL_TO_INPUT would end here and do nothing; DSFlushQueue splits it into two of
        // the operations above before calling.
        default: break;
        }
    }
}

// Waits for the acquisition thread to end and joins it; false when it did not end in time.
bool JoinThread(StreamRecord& stream, DWORD waitMs) {
    // No handle means no thread was started or the last one is already joined, so repeated calls
    // succeed at once. A start, a stop and a close can each call this without knowing what ran
    // before.
    if (!stream.thread) return true;
    // On a timeout the handle is kept, so that a later call can wait for the same thread again.
    // DSClose depends on this for its second, longer wait.
    if (WaitForSingleObject(stream.thread, waitMs) != WAIT_OBJECT_0) return false;
    CloseHandle(stream.thread);
    stream.thread = nullptr;
    return true;
}

// Stops the thread, then the camera; false when the thread did not end within `waitMs`. The
// thread goes first: the image it may still be copying can be the library's own frame, which
// the camera's stop frees. The camera stops also after a thread that did not end.
bool StopAcquisition(StreamRecord& stream, DWORD waitMs) {
    // Set before the wait, since it is the thread's request to end; waiting first would use up the
    // whole time on a thread that is still acquiring.
    stream.stop = true;
    const bool ended = JoinThread(stream, waitMs);
    qvStopAcquisition(stream.parent->camera);
    // grabbing stays true after a timeout, so DSStartAcquisition refuses to put a second thread on
    // the same buffers. A later stop can still join the old one and clear the flag.
    if (!ended) return false;
    stream.grabbing = false;
    return true;
}

// The revocation of a buffer that is not queued: its deliveries dropped, its memory freed
// when it is the producer's, its slot cleared. The caller has checked the buffer.
void Revoke(StreamRecord& stream, BufferRecord* buffer, void** ppBuffer, void** ppPrivate) {
    {
        // The slot is cleared and the pending deliveries are dropped in one locked step, before
        // the record is deleted. Otherwise the thread could still find the buffer in the table, or
        // a consumer could be handed an event that names a deleted record.
        std::lock_guard guard(stream.lock);
        const int slot = SlotOf(stream, buffer);
        if (slot >= 0) stream.buffers[size_t(slot)] = nullptr;
        --stream.numAnnounced;
        if (stream.event) DropDeliveries(*stream.event, buffer);
    }
    // Both results are read from the record, so they are written before it is deleted. The memory
    // pointer is returned just for memory the caller announced; for the producer's own block the
    // caller gets null, as that block is freed below.
    if (ppBuffer) *ppBuffer = buffer->callerMemory ? buffer->memory : nullptr;
    if (ppPrivate) *ppPrivate = buffer->userPointer;
    // Ownership follows callerMemory: DSAnnounceBuffer passes true and the memory remains the
    // caller's, DSAllocAndAnnounceBuffer passes false and the block ends with its record.
    if (!buffer->callerMemory) StreamBlockFree(buffer->memory);
    // Its own queue can no longer be reached once the buffer is gone.
    FreeEventQueue(buffer->event);
    delete buffer;
}

// Announces memory: the checks and results of DSAnnounceBuffer.
GC_ERROR Announce(TraceLine& trace, StreamRecord& stream, void* memory, size_t size, void* user,
                  bool callerMemory, BUFFER_HANDLE* phBuffer) {
    trace.replace("DSAnnounceBuffer  - buffer address = %" PRIXPTR "; buffer size %zu \n", Address(memory), size);
    // Covers the search and the insertion together, so two announcements at once cannot choose the
    // same slot or both get the same memory past the duplicate test.
    std::lock_guard guard(stream.lock);
    int slot = -1;
    // The first free slot is remembered but the walk goes on to the end, because a duplicate may
    // sit behind a gap. With slot 1 empty and the same memory in slot 3, slot becomes 1 and the
    // call is still refused at 3. Memory counts as the same when its start address is equal; the
    // size is not compared.
    for (size_t i = 0; i < kSlots; ++i) {
        const BufferRecord* b = stream.buffers[i];
        if (b && b->memory == memory) {
            trace.add(" - Error; Buffer already announced.\n");
            return GC_ERR_RESOURCE_IN_USE;
        }
        if (!b && slot < 0) slot = int(i);
    }
    if (slot < 0) {
        trace.add(" - Error; No free place for a new buffer in the buffer list.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    // Value-initialised, so flags without a default of their own start at zero: a new buffer is in
    // no queue and is filled only after DSQueueBuffer or a flush to the input pool.
    auto* buffer = new (std::nothrow) BufferRecord{};
    if (!buffer) return GC_ERR_ERROR;
    buffer->stream = &stream;
    buffer->memory = memory;
    buffer->size = size;
    buffer->userPointer = user;
    buffer->callerMemory = callerMemory;
    SetText(buffer->tlType, stream.tlType);
    SetText(buffer->fileName, "filename");
    // From here the lock's other users can find the buffer, which is why its fields are filled
    // first. No failure can follow, so the slot and numAnnounced need no undoing.
    stream.buffers[size_t(slot)] = buffer;
    ++stream.numAnnounced;
    *phBuffer = buffer;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

} // namespace

} // namespace gentl

using namespace gentl;

// Opens a stream on an open device: checks the handle, the arguments, the device's state and the
// ID in that order, then builds the record and its port and enters it in the device's table.
// *phDataStream is written on success alone.
GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    TraceLine trace("DevOpenDataStream ");
    if (GC_ERROR r = CheckEntry(trace, hDevice, ModuleType::Device, kDeviceEntry)) return r;
    if (!sDataStreamID || !phDataStream) {
        trace.add(" - Error; Ivalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    auto* device = static_cast<DeviceRecord*>(hDevice);
    if (!device->open || device->camera == kNoCamera) {
        trace.add(" - Error; Device not initialized.\n");
        return GC_ERR_NOT_INITIALIZED;
    }
    if (std::strcmp(sDataStreamID, kStreamId) != 0) {
        trace.add(" - Error; Ivalid Stream ID.\n");
        return GC_ERR_INVALID_ID;
    }
    int slot = -1;
    // As in Announce, the whole table is searched for the ID before a free slot is used, so a gap
    // in front of the open stream does not hide it.
    for (size_t i = 0; i < kSlots; ++i) {
        if (device->streams[i] && std::strcmp(device->streams[i]->id, sDataStreamID) == 0) {
            trace.add(" - Error; Stream already opened.\n");
            return GC_ERR_RESOURCE_IN_USE;
        }
        if (!device->streams[i] && slot < 0) slot = int(i);
    }
    if (slot < 0) {
        trace.add(" - Error; No free place for a new Stream in the list.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    auto* stream = new (std::nothrow) StreamRecord{};
    if (!stream) return GC_ERR_ERROR;
    stream->parent = device;
    SetText(stream->id, kStreamId);
    SetText(stream->tlType, device->tlType);
    stream->port = NewModulePort(stream, {"InfoID", device->vendor, device->model, device->tlType, "TLDataStream"},
                                 kStreamXml, "kellmarn_GenTL_Stream.xml");
    // The table is not touched until the port exists, so a failure here leaves nothing behind but
    // the record, which is deleted.
    if (!stream->port) {
        delete stream;
        return GC_ERR_ERROR;
    }
    device->streams[size_t(slot)] = stream;
    *phDataStream = stream;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// Takes a stream apart in dependency order: thread, queues, buffers, event, device slot, port,
// record. Each step needs what the later ones remove. If the thread cannot be joined, the call
// returns before freeing anything, so the handle stays valid and the close can be repeated.
GC_API DSClose(DS_HANDLE hDataStream) {
    TraceLine trace("DSClose ");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    // The thread goes first: it fills the buffers and fires the events freed below.
    if (stream->thread && DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT) != GC_ERR_SUCCESS) {
        // Reached after the 3-second wait of the stop has failed, so these two waits can block for
        // up to 33 seconds. The camera has already been stopped by then, and after a successful
        // join just grabbing is left to clear.
        if (!JoinThread(*stream, kCloseWaitMs)) {
            trace.add(" - Error; the acquisition thread does not end.\n");
            return GC_ERR_TIMEOUT;
        }
        stream->grabbing = false;
    }
    // DSRevokeBuffer refuses a queued buffer, so the queues are emptied first; otherwise such
    // buffers would outlive the stream that they point to.
    FlushQueue(*stream, ACQ_QUEUE_ALL_DISCARD);
    // Each revocation sets the current slot to null while the loop runs. The table is never
    // compacted, so no entry is skipped.
    for (BufferRecord* buffer : stream->buffers)
        if (buffer) DSRevokeBuffer(stream, buffer, nullptr, nullptr);
    // Comes after the revocations, which still use the stream's event to drop the deliveries of
    // their buffers.
    if (stream->event) {
        EventFlush(stream->event);
        GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    }
    DeviceRecord* device = stream->parent;
    // The device must forget the stream before it is deleted. This also frees the ID, so
    // DevOpenDataStream can open the stream again.
    for (StreamRecord*& slot : device->streams)
        if (slot == stream) slot = nullptr;
    FreePort(stream->port);
    delete stream;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    TraceLine trace("DSAnnounceBuffer ");
    // The arguments are checked before the handle here, but after it in DSAllocAndAnnounceBuffer.
    // With a bad handle and a size of 0, this call returns GC_ERR_INVALID_PARAMETER and the other
    // one returns the handle's error.
    if (iSize == 0 || !pBuffer || !phBuffer) {
        trace.add(" - Error; Ivalid buffer size or pointer to buffer memory.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    return Announce(trace, *static_cast<StreamRecord*>(hDataStream), pBuffer, iSize, pPrivate, true, phBuffer);
}

GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    TraceLine trace("DSAllocAndAnnounceBuffer ");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    if (iSize == 0 || !phBuffer) {
        trace.add(" - Error; Ivalid buffer size or pointer to buffer memory.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    void* memory = StreamBlockAlloc(iSize);
    if (!memory) {
        trace.add(" - Error; no memory for the buffer.\n");
        return GC_ERR_ERROR;
    }
    GC_ERROR status = GC_ERR_SUCCESS;
    {
        TraceLine announce("DSAnnounceBuffer ");
        status = Announce(announce, *static_cast<StreamRecord*>(hDataStream), memory, iSize, pPrivate, false, phBuffer);
    }
    // Announce takes the block over only when it succeeds. After a refusal, such as a full table,
    // no record refers to it, so it is freed here.
    if (status != GC_ERR_SUCCESS) StreamBlockFree(memory);
    trace.add("\n");
    return status;
}

// Withdraws one buffer that is in no queue. Buffers awaiting delivery have isQueued set too, so
// they are refused like those in the input pool until a flush or their delivery releases them.
// Either output pointer may be null.
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    TraceLine trace("DSRevokeBuffer");
    if (GC_ERROR status = CheckStreamBuffer(trace, hDataStream, hBuffer)) return status;
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    auto* buffer = static_cast<BufferRecord*>(hBuffer);
    {
        std::lock_guard guard(stream->lock);
        if (buffer->isQueued) {
            trace.add(" - Error; Buffer is currently queued. Use DSFlushQueue function first to unqueue the buffer.\n");
            return GC_ERR_RESOURCE_IN_USE;
        }
    }
    Revoke(*stream, buffer, ppBuffer, ppPrivate);
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// Puts an idle buffer into the input pool. It does not use CheckStreamBuffer: a valid buffer of
// another stream passes the handle checks, is then not found in this stream's table and gives
// GC_ERR_ERROR rather than GC_ERR_INVALID_HANDLE.
GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    TraceLine trace("DSQueueBuffer");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    if (GC_ERROR r = CheckHandle(trace, hBuffer, ModuleType::Buffer, kWrongBuffer)) return r;
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    auto* buffer = static_cast<BufferRecord*>(hBuffer);
    std::lock_guard guard(stream->lock);
    // Looked up under the lock, which a revocation also takes to clear the slot.
    if (SlotOf(*stream, buffer) < 0) {
        trace.add(" - Error; Didn't find Buffer in the Buffer list.\n");
        return GC_ERR_ERROR;
    }
    if (buffer->isQueued) {
        trace.add(" - Error; Buffer is already in a queue.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    buffer->input = 1;
    buffer->isQueued = 1;
    ++stream->numQueued;
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    // Indexed by the operation's value, so the order must be that of the enumeration, and the
    // range check has to come before the lookup.
    static constexpr const char* kNames[] = {"ACQ_QUEUE_INPUT_TO_OUTPUT", "ACQ_QUEUE_OUTPUT_DISCARD",
                                             "ACQ_QUEUE_ALL_TO_INPUT", "ACQ_QUEUE_UNQUEUED_TO_INPUT",
                                             "ACQ_QUEUE_ALL_DISCARD"};
    TraceLine trace("DSFlushQueue");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    if (iOperation < ACQ_QUEUE_INPUT_TO_OUTPUT || iOperation > ACQ_QUEUE_ALL_DISCARD) {
        trace.add(" - Error; unknown queue operation.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    trace.replace("DSFlushQueue - iOperation = %s", kNames[iOperation]);
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    // The order matters: discarding the output first clears isQueued on those buffers, and the
    // second pass then picks them up with the idle ones. With 2 buffers in input, 1 in output and
    // 1 idle, numQueued goes from 2 to 4. In the reverse order the output buffer would be left
    // idle.
    if (iOperation == ACQ_QUEUE_ALL_TO_INPUT) {
        FlushQueue(*stream, ACQ_QUEUE_OUTPUT_DISCARD);
        FlushQueue(*stream, ACQ_QUEUE_UNQUEUED_TO_INPUT);
    } else {
        FlushQueue(*stream, iOperation);
    }
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

// The index counts announced buffers, not slots: with slots 0 and 2 in use, index 1 gives the
// buffer in slot 2. A buffer's index can therefore change when one before it is revoked or a gap
// is filled. An index past the last buffer is an invalid parameter.
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    if (!IsStream(hDataStream)) return GC_ERR_INVALID_HANDLE;
    TracePrint("DSGetBufferID\n");
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    if (!phBuffer) return GC_ERR_INVALID_PARAMETER;
    std::lock_guard guard(stream->lock);
    uint32_t n = 0;
    for (BufferRecord* buffer : stream->buffers) {
        if (!buffer) continue;
        if (n++ == iIndex) {
            *phBuffer = buffer;
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_INVALID_PARAMETER;
}

GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA*, size_t*) {
    TraceLine trace("DSGetBufferChunkData");
    // The handles are checked first, so a wrong one is reported as such and not as a missing
    // feature.
    if (GC_ERROR status = CheckStreamBuffer(trace, hDataStream, hBuffer)) return status;
    trace.add("\n");
    return GC_ERR_NOT_IMPLEMENTED; // no chunk data is delivered
}

// Starts the camera first, then the thread that fills the queued buffers. Buffers need not be
// queued beforehand, as this call does not look at the queues. When a step fails, the stream is
// left not grabbing, so a start can be tried again.
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    TraceLine trace("DSStartAcquisition ");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    if (stream->grabbing) {
        trace.add(" - Error; Stream already grabbing.\n");
        return GC_ERR_RESOURCE_IN_USE;
    }
    // A thread that ended by itself (its count reached) is joined before the next one.
    if (!JoinThread(*stream, kStopWaitMs)) {
        trace.add(" - Error; the last acquisition thread does not end.\n");
        return GC_ERR_TIMEOUT;
    }
    // The camera may still run after a thread that ended by itself: that start stands.
    const int32_t status = qvStartAcquisition(stream->parent->camera);
    // Both results mean that the camera is running, and either lets the thread be started.
    if (status != QV_OK && status != QV_ACQUISITION_ALREADY_UP) {
        trace.replace(" - Error; qvStartAcquisition failed with error %d.\n", int(status));
        return GC_ERR_ERROR;
    }
    {
        // FlushQueue changes the same count under this lock.
        std::lock_guard guard(stream->lock);
        stream->framesToAcquire = iNumToAcquire;
    }
    // A stop leaves this flag true, so it must be cleared for the new run. Both flags are set
    // before the thread exists; set afterwards, they could overwrite a change made in the
    // meantime.
    stream->stop = false;
    stream->grabbing = true;
    stream->thread = CreateThread(nullptr, 0, za40ApiAcquisitionFunction, stream, 0, &stream->threadId);
    // Undoes the two steps before it. With grabbing left true, the next start would be refused as
    // already grabbing.
    if (!stream->thread) {
        stream->grabbing = false;
        qvStopAcquisition(stream->parent->camera);
        trace.add(" - Error; no acquisition thread.\n");
        return GC_ERR_ERROR;
    }
    // The count is traced by its low 32 bits as a signed number, so a request for UINT64_MAX
    // frames shows as -1. The acquisition itself uses the full value.
    trace.replace("DSStartAcquisition - ACQ_START_FLAGS = %i, iNumToAcquire = %i.\n", int(iStartFlags),
                  int(uint32_t(iNumToAcquire)));
    return GC_ERR_SUCCESS;
}

// The stop flags are ignored: each stop asks the thread to end and waits for it. A stream that is
// not acquiring has no thread to wait for, but its camera is still told to stop.
GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS) {
    TraceLine trace("DSStopAcquisition ");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, kWrongStream)) return r;
    if (!StopAcquisition(*static_cast<StreamRecord*>(hDataStream), kStopWaitMs)) {
        trace.add(" - Error; Stop Acquisition Timeout.\n");
        return GC_ERR_TIMEOUT;
    }
    trace.add("\n");
    return GC_ERR_SUCCESS;
}

namespace {

// One answer of an information call: its type and the bytes of its value (a text with its
// terminating zero).
struct InfoValue {
    INFO_DATATYPE type;
    // Points at the value and does not copy it, so whatever it refers to must live until the
    // answer has been written.
    const void* value;
    size_t size;
    bool text;
};

InfoValue Number(INFO_DATATYPE type, const void* value, size_t size) { return {type, value, size, false}; }
// The size counts the terminating zero: "Stream1" has 8 bytes.
InfoValue TextValue(const char* text) { return {INFO_DATATYPE_STRING, text, std::strlen(text) + 1, true}; }

// Indexed by the command. It also names the commands DSGetInfo does not answer, so they are traced
// before being refused.
constexpr const char* kStreamInfoNames[] = {
    " - STREAM_INFO_ID\n",           " - STREAM_INFO_NUM_DELIVERED\n",    " - STREAM_INFO_NUM_UNDERRUN\n",
    " - STREAM_INFO_NUM_ANNOUNCED\n", " - STREAM_INFO_NUM_QUEUED\n",       " - STREAM_INFO_NUM_AWAIT_DELIVERY\n",
    " - STREAM_INFO_NUM_STARTED\n",  " - STREAM_INFO_PAYLOAD_SIZE\n",     " - STREAM_INFO_IS_GRABBING\n",
    " - STREAM_INFO_DEFINES_PAYLOADSIZE\n", " - STREAM_INFO_TLTYPE\n",     " - STREAM_INFO_NUM_CHUNKS_MAX\n",
    " - STREAM_INFO_BUF_ANNOUNCE_MIN\n", " - STREAM_INFO_BUF_ALIGNMENT\n",
};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(std::size(kStreamInfoNames) == STREAM_INFO_BUF_ALIGNMENT + 1);

// The buffer information by command: the standard name, the type and where the record keeps
// the value (size 0: a text).
struct BufferInfoRow {
    const char* name;
    INFO_DATATYPE type;
    // Counted from the start of BufferRecord; DSGetBufferInfo adds it to the record's address, so
    // one lookup replaces a case for each command.
    size_t offset;
    size_t size;
};
// Gives a row's offset and size from one field name, so the two cannot disagree. The type is
// written separately and must fit the field, because TraceNumber chooses how many bytes to read by
// the type.
#define W5_BUFFER_FIELD(field) offsetof(BufferRecord, field), sizeof(BufferRecord::field)
// The command is the index, so the rows must keep the order of the enumeration; a swapped pair
// would return the wrong field under a valid command. The two texts give size 0 and take their
// length from the stored string.
constexpr BufferInfoRow kBufferInfo[] = {
    {"BASE", INFO_DATATYPE_PTR, W5_BUFFER_FIELD(memory)},
    {"SIZE", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(size)},
    {"USER_PTR", INFO_DATATYPE_PTR, W5_BUFFER_FIELD(userPointer)},
    {"TIMESTAMP", INFO_DATATYPE_UINT64, W5_BUFFER_FIELD(timestamp)},
    {"NEW_DATA", INFO_DATATYPE_BOOL8, W5_BUFFER_FIELD(newData)},
    {"IS_QUEUED", INFO_DATATYPE_BOOL8, W5_BUFFER_FIELD(isQueued)},
    {"IS_ACQUIRING", INFO_DATATYPE_BOOL8, W5_BUFFER_FIELD(isAcquiring)},
    {"IS_INCOMPLETE", INFO_DATATYPE_BOOL8, W5_BUFFER_FIELD(isIncomplete)},
    {"TLTYPE", INFO_DATATYPE_STRING, offsetof(BufferRecord, tlType), 0},
    {"SIZE_FILLED", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(sizeFilled)},
    {"WIDTH", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(width)},
    {"HEIGHT", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(height)},
    {"XOFFSET", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(xOffset)},
    {"YOFFSET", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(yOffset)},
    {"XPADDING", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(xPadding)},
    {"YPADDING", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(yPadding)},
    {"FRAMEID", INFO_DATATYPE_UINT64, W5_BUFFER_FIELD(frameId)},
    {"IMAGEPRESENT", INFO_DATATYPE_BOOL8, W5_BUFFER_FIELD(imagePresent)},
    {"IMAGEOFFSET", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(imageOffset)},
    {"PAYLOADTYPE", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(payloadType)},
    {"PIXELFORMAT", INFO_DATATYPE_UINT64, W5_BUFFER_FIELD(pixelFormat)},
    {"PIXELFORMAT_NAMESPACE", INFO_DATATYPE_UINT64, W5_BUFFER_FIELD(pixelFormatNamespace)},
    {"DELIVERED_IMAGEHEIGHT", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(deliveredImageHeight)},
    {"DELIVERED_CHUNKPAYLOADSIZE", INFO_DATATYPE_SIZET, W5_BUFFER_FIELD(deliveredChunkPayloadSize)},
    {"CHUNKLAYOUTID", INFO_DATATYPE_UINT64, W5_BUFFER_FIELD(chunkLayoutId)},
    {"FILENAME", INFO_DATATYPE_STRING, offsetof(BufferRecord, fileName), 0},
};
#undef W5_BUFFER_FIELD
// Checks the number of rows against the last command; the order of the rows is not checked.
static_assert(std::size(kBufferInfo) == BUFFER_INFO_FILENAME + 1);

// The ", info = " part of a number's line, read from the producer's copy of the value (the
// consumer's buffer may be smaller than the format would read).
void TraceNumber(TraceLine& trace, INFO_DATATYPE type, const void* value) {
    // The type decides how many bytes are read: a pointer, one byte, a size_t, or 8 bytes for the
    // rest. A type with a narrower field needs a case of its own, or the default would read past
    // the field.
    switch (type) {
    case INFO_DATATYPE_PTR: {
        const void* p = nullptr;
        std::memcpy(&p, value, sizeof p);
        trace.addf(", info = 0x%" PRIXPTR "\n", Address(p));
        return;
    }
    case INFO_DATATYPE_BOOL8: trace.addf(", info = %i\n", int(*static_cast<const bool8_t*>(value))); return;
    case INFO_DATATYPE_SIZET: {
        size_t n = 0;
        std::memcpy(&n, value, sizeof n);
        trace.addf(", info = %zu\n", n);
        return;
    }
    default: {
        uint64_t n = 0;
        std::memcpy(&n, value, sizeof n);
        trace.addf(", info = %" PRIu64 "\n", n);
        return;
    }
    }
}

} // namespace

// Answers one stream query. The counters are copied under the lock and the copies answered after
// its release, so the consumer's buffer is written without holding up the thread.
GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                 size_t* piSize) {
    TraceLine trace("DSGetInfo ");
    if (GC_ERROR r = CheckHandle(trace, hDataStream, ModuleType::Stream, "\n")) return r;
    if (!piType || !piSize) {
        trace.add(" - Error, invalid input parameters.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    // Must come before the name lookup, which uses the command as an index.
    if (iInfoCmd < STREAM_INFO_ID || iInfoCmd > STREAM_INFO_BUF_ALIGNMENT) {
        trace.add(" - ERROR UNKNOWN iInfoCmd\n");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    trace.add(kStreamInfoNames[iInfoCmd]);
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    // A snapshot taken under the lock: the thread changes the counters.
    uint64_t delivered, underrun, started;
    // Declared outside the locked block and the switch, because `answer` keeps a pointer to one of
    // them until the value is written.
    size_t announced, queued, awaiting, payload;
    bool8_t grabbing, definesPayload;
    {
        std::lock_guard guard(stream->lock);
        delivered = stream->numDelivered;
        underrun = stream->numUnderrun;
        started = stream->numStarted;
        announced = stream->numAnnounced;
        queued = stream->numQueued;
        awaiting = stream->numAwaitDelivery;
        payload = stream->payloadSize;
        grabbing = stream->grabbing;
        definesPayload = stream->definesPayloadSize;
    }
    InfoValue answer{};
    switch (iInfoCmd) {
    case STREAM_INFO_ID: answer = TextValue(stream->id); break;
    case STREAM_INFO_NUM_DELIVERED: answer = Number(INFO_DATATYPE_UINT64, &delivered, sizeof delivered); break;
    case STREAM_INFO_NUM_UNDERRUN: answer = Number(INFO_DATATYPE_UINT64, &underrun, sizeof underrun); break;
    case STREAM_INFO_NUM_ANNOUNCED: answer = Number(INFO_DATATYPE_SIZET, &announced, sizeof announced); break;
    case STREAM_INFO_NUM_QUEUED: answer = Number(INFO_DATATYPE_SIZET, &queued, sizeof queued); break;
    case STREAM_INFO_NUM_AWAIT_DELIVERY: answer = Number(INFO_DATATYPE_SIZET, &awaiting, sizeof awaiting); break;
    case STREAM_INFO_NUM_STARTED: answer = Number(INFO_DATATYPE_UINT64, &started, sizeof started); break;
    case STREAM_INFO_PAYLOAD_SIZE: answer = Number(INFO_DATATYPE_SIZET, &payload, sizeof payload); break;
    case STREAM_INFO_IS_GRABBING: answer = Number(INFO_DATATYPE_BOOL8, &grabbing, sizeof grabbing); break;
    case STREAM_INFO_DEFINES_PAYLOADSIZE:
        answer = Number(INFO_DATATYPE_BOOL8, &definesPayload, sizeof definesPayload);
        break;
    case STREAM_INFO_TLTYPE: answer = TextValue(stream->tlType); break;
    default: return GC_ERR_NOT_IMPLEMENTED; // the chunk count, announce minimum and alignment
    }
    // Texts go through AnswerText, which is not passed the stored size.
    const GC_ERROR status = answer.text ? AnswerText(static_cast<const char*>(answer.value), pBuffer, piSize, GC_ERR_ERROR)
                                        : AnswerValue(answer.value, answer.size, pBuffer, piSize, GC_ERR_ERROR);
    // *piType is written on success alone, whereas DSGetBufferInfo sets it before it tries to
    // write the value.
    if (status == GC_ERR_SUCCESS) *piType = answer.type;
    return status;
}

// Answers one buffer query through the kBufferInfo table. Unlike DSGetInfo it takes no snapshot:
// it reads the field in place and holds the lock until the value has been copied and traced.
GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                       void* pBuffer, size_t* piSize) {
    TraceLine trace("DSGetBufferInfo");
    trace.addf(" - iInfoCmd = %i", int(iInfoCmd));
    if (!piType || !piSize) {
        trace.add(" - Error; Ivalid buffer size or pointer to buffer memory.\n");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (GC_ERROR status = CheckStreamBuffer(trace, hDataStream, hBuffer)) return status;
    if (iInfoCmd < BUFFER_INFO_BASE || iInfoCmd > BUFFER_INFO_FILENAME) {
        trace.add("\n");
        return GC_ERR_NOT_IMPLEMENTED;
    }
    const BufferInfoRow& row = kBufferInfo[iInfoCmd];
    // Kept for the trace line, since *piSize is overwritten with the answer's size.
    const size_t given = *piSize;
    // BUFFER_INFO_BASE gets its trace text after the answer instead, with the size that was
    // written.
    if (iInfoCmd != BUFFER_INFO_BASE)
        trace.addf(" - iInfoCmd - BUFFER_INFO_%s, pBuffer = 0x%" PRIXPTR ", piSize = %zu", row.name, Address(pBuffer),
                   given);
    auto* stream = static_cast<StreamRecord*>(hDataStream);
    // The thread fills the fields under the stream's lock: the answer is read under it too.
    std::lock_guard guard(stream->lock);
    const char* value = reinterpret_cast<const char*>(static_cast<BufferRecord*>(hBuffer)) + row.offset;
    *piType = row.type;
    if (row.type == INFO_DATATYPE_STRING) {
        // As much of the text as fits, always terminated.
        const size_t size = std::strlen(value) + 1;
        // A text of 9 bytes with its zero, put into a 5-byte buffer, gives 4 characters and a
        // zero, and *piSize stays 5. The test for `given` keeps n at 1 or more; with 0, n - 1
        // would wrap to a huge length. Without a buffer the call reports the full size, 9.
        if (pBuffer && given) {
            const size_t n = given < size ? given : size;
            std::memcpy(pBuffer, value, n - 1);
            static_cast<char*>(pBuffer)[n - 1] = '\0';
            *piSize = n;
        } else if (!pBuffer) {
            *piSize = size;
        }
        trace.add("\n");
        return GC_ERR_SUCCESS;
    }
    if (AnswerValue(value, row.size, pBuffer, piSize, GC_ERR_INVALID_HANDLE) != GC_ERR_SUCCESS) {
        trace.add(" - Error; pBuffer size too small.\n");
        return GC_ERR_INVALID_HANDLE;
    }
    if (iInfoCmd == BUFFER_INFO_BASE)
        trace.addf(" - iInfoCmd = BUFFER_INFO_BASE,  pBuffer = 0x%" PRIXPTR ", piSize = %zu \n", Address(pBuffer),
                   *piSize);
    else
        TraceNumber(trace, row.type, value);
    return GC_ERR_SUCCESS;
}
