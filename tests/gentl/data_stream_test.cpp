// Data streams, buffers, queues and new-buffer events without a camera: a device record planted
// in an opened interface stands for an open camera; deliveries are made as the acquisition
// thread makes them (buffer moved to the output queue, events appended, under the stream lock).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/data_stream.h"
#include "gentl/gentl_api.h"
#include "gentl/gentl_records.h"
#include "gentl_fixture.h"
#include "platform/clock.h"
#include "support/wait.h"

namespace gentltest {
namespace {

using gentl::BufferRecord;
using gentl::DeviceRecord;
using gentl::GetModuleType;
using gentl::StreamRecord;

// Fixture whose tests share one open stream. A test plays the consumer through the DS and Event
// calls and the acquisition thread through fill(). The usual path of a buffer is announce(),
// DSQueueBuffer, fill(), then take(), which hands it over and frees it to be queued or revoked
// again. A buffer must be queued before fill() is called on it.
class DataStream : public GenTLSystem {
  protected:
    void SetUp() override {
        GenTLSystem::SetUp();
        auto* iface = static_cast<gentl::InterfaceRecord*>(openInterface("USB3"));
        ASSERT_NE(iface, nullptr);
        // The interface's slot keeps this pointer and the fixture never deletes it. TearDown only
        // closes the stream and leaves the record where it is.
        device = new DeviceRecord{};
        device->parent = iface;
        // Must be set before the stream is opened: with 0 here DevOpenDataStream answers
        // GC_ERR_NOT_INITIALIZED.
        device->open = 1;
        device->camera = reinterpret_cast<HANDLE>(uintptr_t{0x5a5a0});
        std::strcpy(device->id, "40042");
        std::strcpy(device->tlType, "USB3");
        // The record enters the tree before it is first used as a handle in the call below.
        iface->devices[0] = device;
        ASSERT_EQ(DevOpenDataStream(device, "Stream1", &stream), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        // Null when SetUp stopped before the open, or when a test closed the stream itself and
        // cleared the pointer. The stream is closed before the base class takes the rest down.
        if (stream) {
            EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
        }
        GenTLSystem::TearDown();
    }

    // Announces consumer-owned memory. The user pointer is the address of the vector itself, not
    // of its bytes, so a test can check both against memory[i]: data() is the base and &memory[i]
    // the user pointer. Entries stay after a revoke, so i follows the order of the announce()
    // calls; buffers allocated by the producer have no entry.
    BUFFER_HANDLE announce(size_t size = 64) {
        memory.emplace_back(size, 0);
        BUFFER_HANDLE b = nullptr;
        EXPECT_EQ(DSAnnounceBuffer(stream, memory.back().data(), size, &memory.back(), &b), GC_ERR_SUCCESS);
        return b;
    }
    // What the acquisition thread does with a filled buffer.
    void fill(BUFFER_HANDLE handle) {
        auto* s = static_cast<StreamRecord*>(stream);
        auto* b = static_cast<BufferRecord*>(handle);
        // Flags, counters and event entries change under one hold of the lock, so a caller that
        // takes it never sees a buffer moved but not yet counted.
        std::lock_guard guard(s->lock);
        // A fatal assertion leaves fill() only, not the test that called it. The buffer is then
        // untouched and the lock released.
        ASSERT_TRUE(b->input);
        b->input = 0;
        b->output = 1;
        b->newData = 1;
        // numDelivered is a running total, while the other two follow the buffer: one queued
        // buffer filled once changes queued 1, awaiting 0 to queued 0, awaiting 1.
        ++s->numDelivered;
        ++s->numAwaitDelivery;
        --s->numQueued;
        // The stream and the buffer can each have an event of their own, and each is null until
        // registered. With both registered, one fill makes two separate entries.
        if (s->event) gentl::AppendNewBuffer(*s->event, *b);
        if (b->event) gentl::AppendNewBuffer(*b->event, *b);
    }
    // A counter of the stream: NUM_DELIVERED is 64-bit, the buffer counts are size_t.
    uint64_t streamCount(STREAM_INFO_CMD command) {
        INFO_DATATYPE type = 0;
        if (command == STREAM_INFO_NUM_DELIVERED) {
            // This counter needs the full eight bytes: a smaller size is refused with
            // GC_ERR_ERROR, which a size_t would run into where it has four.
            uint64_t value = 0;
            size_t size = sizeof value;
            EXPECT_EQ(DSGetInfo(stream, command, &type, &value, &size), GC_ERR_SUCCESS);
            return value;
        }
        size_t value = 0, size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream, command, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    bool8_t bufferFlag(BUFFER_HANDLE b, BUFFER_INFO_CMD command) {
        // Starts at neither 0 nor 1, so a call that reports success without writing the flag fails
        // the caller's comparison.
        bool8_t flag = 9;
        size_t size = 1;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DSGetBufferInfo(stream, b, command, &type, &flag, &size), GC_ERR_SUCCESS);
        return flag;
    }
    uint64_t eventCount(EVENT_HANDLE event, EVENT_INFO_CMD command) {
        uint64_t value = 0;
        size_t size = sizeof value;
        // A null type pointer is accepted here, whereas DSGetInfo refuses one with
        // GC_ERR_INVALID_PARAMETER.
        EXPECT_EQ(EventGetInfo(event, command, nullptr, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    // Takes the oldest entry, which also releases its buffer from the output queue. The default
    // time-out of 0 does not wait, so an empty queue gives GC_ERR_TIMEOUT at once. The data starts
    // zeroed, which lets a caller tell an empty result by its null BufferHandle.
    EVENT_NEW_BUFFER_DATA take(EVENT_HANDLE event, GC_ERROR expected = GC_ERR_SUCCESS, uint64_t timeout = 0) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        EXPECT_EQ(EventGetData(event, &data, &size, timeout), expected);
        return data;
    }

    DeviceRecord* device = nullptr;
    DS_HANDLE stream = nullptr;
    std::deque<std::vector<char>> memory; // elements keep their addresses: they are user pointers
};

// The fixture's stream is already open, so the first call meets a stream in use. The later calls
// each change one argument or the device's state to reach a different refusal.
TEST_F(DataStream, OpensOnceByItsIdOnAnOpenDevice) {
    DS_HANDLE second = nullptr;
    EXPECT_EQ(DevOpenDataStream(device, "Stream1", &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DevOpenDataStream(device, "Stream2", &second), GC_ERR_INVALID_ID);
    EXPECT_EQ(DevOpenDataStream(device, nullptr, &second), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(DevOpenDataStream(stream, "Stream1", &second), GC_ERR_INVALID_HANDLE);
    // The stream is still open at this point, yet the answer is not GC_ERR_RESOURCE_IN_USE: the
    // state of the device is checked before that of the stream.
    device->open = 0;
    EXPECT_EQ(DevOpenDataStream(device, "Stream1", &second), GC_ERR_NOT_INITIALIZED);
    // Put back so that the queries below and the close in TearDown see an open device again.
    device->open = 1;
    EXPECT_EQ(GetModuleType(stream), gentl::ModuleType::Stream);
    EXPECT_EQ(TextOf([&](char* t, size_t* s) {
                  INFO_DATATYPE type = 0;
                  return DSGetInfo(stream, STREAM_INFO_TLTYPE, &type, t, s);
              }),
              "USB3");
}

// Follows three buffers, two over the consumer's memory and one over the producer's, from
// announcement to revocation. Counts and indexes are checked on the way.
TEST_F(DataStream, BuffersAreAnnouncedQueuedAndRevokedWithTheirCounts) {
    BUFFER_HANDLE own = announce();
    BUFFER_HANDLE duplicate = nullptr;
    // The base address alone makes a duplicate: the user pointer differs here, null instead of the
    // vector's address, and the call is still refused.
    EXPECT_EQ(DSAnnounceBuffer(stream, memory.back().data(), 64, nullptr, &duplicate), GC_ERR_RESOURCE_IN_USE);
    // The address is taken as well, but the zero size is reported, so the size is checked first.
    EXPECT_EQ(DSAnnounceBuffer(stream, memory.back().data(), 0, nullptr, &duplicate), GC_ERR_INVALID_PARAMETER);
    BUFFER_HANDLE allocated = nullptr;
    int tag = 0;
    ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, 4096, &tag, &allocated), GC_ERR_SUCCESS);
    BUFFER_HANDLE third = announce();
    EXPECT_EQ(streamCount(STREAM_INFO_NUM_ANNOUNCED), 3u);

    BUFFER_HANDLE byIndex = nullptr;
    // Indexes start at 0 in announcement order: own is 0, allocated 1 and third 2. With three
    // buffers, index 3 is the first one out of range.
    EXPECT_EQ(DSGetBufferID(stream, 1, &byIndex), GC_ERR_SUCCESS);
    EXPECT_EQ(byIndex, allocated);
    EXPECT_EQ(DSGetBufferID(stream, 3, &byIndex), GC_ERR_INVALID_PARAMETER);

    ASSERT_EQ(DSQueueBuffer(stream, own), GC_ERR_SUCCESS);
    // The refused second call must not count the buffer twice, hence the 1 expected below.
    EXPECT_EQ(DSQueueBuffer(stream, own), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(streamCount(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_EQ(bufferFlag(own, BUFFER_INFO_IS_QUEUED), 1);
    EXPECT_EQ(DSRevokeBuffer(stream, own, nullptr, nullptr), GC_ERR_RESOURCE_IN_USE) << "queued";
    // Takes the buffer off the input queue while it stays announced. Without this step the revoke
    // below would be refused as the one above was.
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(streamCount(STREAM_INFO_NUM_QUEUED), 0u);

    void* base = nullptr;
    void* user = nullptr;
    ASSERT_EQ(DSRevokeBuffer(stream, own, &base, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory[0].data()) << "the consumer's memory goes back to it";
    EXPECT_EQ(user, &memory[0]);
    ASSERT_EQ(DSRevokeBuffer(stream, allocated, &base, &user), GC_ERR_SUCCESS);
    EXPECT_EQ(base, nullptr) << "the producer's memory is freed, not handed out";
    EXPECT_EQ(user, &tag);
    // third was at index 2. With own and allocated revoked it is the only buffer left and answers
    // to index 0.
    EXPECT_EQ(DSGetBufferID(stream, 0, &byIndex), GC_ERR_SUCCESS);
    EXPECT_EQ(byIndex, third) << "indexes count the occupied slots";
    EXPECT_EQ(streamCount(STREAM_INFO_NUM_ANNOUNCED), 1u);
    EXPECT_EQ(DSRevokeBuffer(stream, own, nullptr, nullptr), GC_ERR_INVALID_HANDLE) << "revoked already";
}

// A buffer is either queued for input, waiting in the output queue, or in neither, which is the
// pool. Each flush operation moves buffers between these places, and the three stream counters
// show where they went.
TEST_F(DataStream, QueueOperationsMoveBuffersBetweenPoolAndOutput) {
    BUFFER_HANDLE b[3] = {announce(), announce(), announce()};
    // Registered before any flush, so that an entry wrongly made by one would show in the fired
    // count at the end.
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(stream, b[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(DSQueueBuffer(stream, b[1]), GC_ERR_SUCCESS);

    // One flush and the three counters expected right after it.
    struct Step {
        ACQ_QUEUE_TYPE operation;
        size_t queued, awaiting, delivered;
    };
    // The rows run in order on the same three buffers, so each starts from the state the row
    // before left. After the second row b[2] is queued and two buffers are in the output;
    // discarding the output gives 1, 0, 2. ALL_TO_INPUT then adds those two to b[2], giving 3, 0,
    // 2. The delivered count stays at 2 throughout, since it is a total that neither a discard nor
    // a requeue lowers.
    const Step steps[] = {
        {ACQ_QUEUE_INPUT_TO_OUTPUT, 0, 2, 2},   // delivered, without an event
        {ACQ_QUEUE_UNQUEUED_TO_INPUT, 1, 2, 2}, // only b[2] was not queued
        {ACQ_QUEUE_OUTPUT_DISCARD, 1, 0, 2},
        {ACQ_QUEUE_ALL_TO_INPUT, 3, 0, 2},
        {ACQ_QUEUE_ALL_DISCARD, 0, 0, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        ASSERT_EQ(DSFlushQueue(stream, step.operation), GC_ERR_SUCCESS);
        EXPECT_EQ(streamCount(STREAM_INFO_NUM_QUEUED), step.queued);
        EXPECT_EQ(streamCount(STREAM_INFO_NUM_AWAIT_DELIVERY), step.awaiting);
        EXPECT_EQ(streamCount(STREAM_INFO_NUM_DELIVERED), step.delivered);
    }
    // Two buffers reached the output by a flush, yet nothing fired: only a fill appends entries.
    EXPECT_EQ(eventCount(event, EVENT_NUM_FIRED), 0u);
    for (BUFFER_HANDLE h : b) EXPECT_EQ(bufferFlag(h, BUFFER_INFO_IS_QUEUED), 0);
    EXPECT_EQ(DSFlushQueue(stream, 5), GC_ERR_INVALID_PARAMETER);
}

// Three fills are taken in the order they were made, then a wait on the empty queue is timed
// without spending real time.
TEST_F(DataStream, DeliveriesComeInFillOrderAndReleaseTheirBuffers) {
    // Switched on before any wait starts and off again at the end, so that later tests run on the
    // real clock.
    w5clock::UseVirtualClock(true);
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    EVENT_HANDLE again = nullptr;
    // One event of a type per module: the second registration is refused and the first stays in
    // use.
    EXPECT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &again), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(GCRegisterEvent(stream, EVENT_FEATURE_INVALIDATE, &again), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCRegisterEvent(device, EVENT_NEW_BUFFER, &again), GC_ERR_NOT_IMPLEMENTED);

    BUFFER_HANDLE b[3] = {announce(), announce(), announce()};
    // Neither announcement order nor its reverse, so a queue that handed out entries by slot would
    // fail the loop below.
    for (BUFFER_HANDLE h : {b[1], b[0], b[2]}) {
        ASSERT_EQ(DSQueueBuffer(stream, h), GC_ERR_SUCCESS);
        fill(h);
    }
    EXPECT_EQ(DSRevokeBuffer(stream, b[1], nullptr, nullptr), GC_ERR_RESOURCE_IN_USE) << "filled, not delivered";

    // A buffer too small for the entry gets nothing, and the entry stays.
    EVENT_NEW_BUFFER_DATA data{};
    // One byte short of the entry, the largest size that must still be refused.
    size_t small = sizeof data - 1;
    EXPECT_EQ(EventGetData(event, &data, &small, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(EventGetData(event, nullptr, &small, 0), GC_ERR_INVALID_PARAMETER);

    // The first entry is still b[1], which shows that the two refused calls above removed nothing.
    for (BUFFER_HANDLE h : {b[1], b[0], b[2]}) {
        const EVENT_NEW_BUFFER_DATA d = take(event);
        EXPECT_EQ(d.BufferHandle, h);
        EXPECT_EQ(d.pUserPointer, static_cast<BufferRecord*>(h)->userPointer);
        EXPECT_EQ(bufferFlag(h, BUFFER_INFO_IS_QUEUED), 0) << "delivered";
    }
    EXPECT_EQ(eventCount(event, EVENT_NUM_IN_QUEUE), 0u);
    EXPECT_EQ(eventCount(event, EVENT_NUM_FIRED), 3u);
    EXPECT_EQ(streamCount(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    // The same call was refused before the entry was taken; taking it is what made the buffer
    // revocable.
    EXPECT_EQ(DSRevokeBuffer(stream, b[1], nullptr, nullptr), GC_ERR_SUCCESS);

    // Nothing fired: the wait lasts the time-out, on the virtual clock.
    GC_ERROR waited = 0;
    // Turns the outcome into one value: GC_ERR_TIMEOUT if no buffer came, 1 if one did. It is read
    // only after Join(), so it needs no lock.
    w5test::Thread waiter([&] { waited = take(event, GC_ERR_TIMEOUT, 500).BufferHandle ? 1 : GC_ERR_TIMEOUT; });
    // The clock may be advanced only once the thread is waiting on it. Advanced earlier, the 500
    // would pass before the wait began, and the waiter would then need another 500 that never
    // comes.
    ASSERT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() == 1; }));
    EXPECT_FALSE(waiter.Done());
    // Exactly the time-out, so the wait must end when its limit is reached, not after it.
    w5clock::AdvanceVirtualClock(500);
    waiter.Join();
    EXPECT_EQ(waited, GC_ERR_TIMEOUT);
    w5clock::UseVirtualClock(false);
}

// Covers the ways an entry leaves a queue without being taken, and how EventKill ends a wait. The
// stream's event and the event of buffer a have separate queues, so emptying one must leave the
// other as it was.
TEST_F(DataStream, FlushKillAndRevokeLeaveNoEntryBehind) {
    EVENT_HANDLE streamEvent = nullptr, bufferEvent = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &streamEvent), GC_ERR_SUCCESS);
    BUFFER_HANDLE a = announce(), b = announce();
    ASSERT_EQ(GCRegisterEvent(a, EVENT_NEW_BUFFER, &bufferEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(GetModuleType(bufferEvent), gentl::ModuleType::Event);

    ASSERT_EQ(DSQueueBuffer(stream, a), GC_ERR_SUCCESS);
    fill(a);
    EXPECT_EQ(eventCount(bufferEvent, EVENT_NUM_IN_QUEUE), 1u) << "the buffer's own event fires too";
    ASSERT_EQ(EventFlush(streamEvent), GC_ERR_SUCCESS);
    EXPECT_EQ(eventCount(streamEvent, EVENT_NUM_IN_QUEUE), 0u);
    // A flush empties the queue but does not lower the total of fired events.
    EXPECT_EQ(eventCount(streamEvent, EVENT_NUM_FIRED), 1u);
    take(streamEvent, GC_ERR_TIMEOUT);
    EXPECT_EQ(take(bufferEvent).BufferHandle, a) << "its own queue still has it";
    // Taking the entry from the buffer's own event releases the buffer just as taking it from the
    // stream's event does.
    EXPECT_EQ(bufferFlag(a, BUFFER_INFO_IS_QUEUED), 0);

    // A delivery whose buffer was discarded and then revoked is dropped, never handed out.
    ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
    fill(b);
    // Moves b out of the output queue, without which the revoke below is refused. The discard
    // alone leaves the entry in the event's queue, as AQueueNeverTakenHoldsTheNewestEntries relies
    // on; the revoke is what makes it go.
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    ASSERT_EQ(DSRevokeBuffer(stream, b, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(eventCount(streamEvent, EVENT_NUM_IN_QUEUE), 0u);
    take(streamEvent, GC_ERR_TIMEOUT);

    // EventKill ends a waiting EventGetData, and nothing else: without a waiter it has no
    // effect on the next call.
    ASSERT_EQ(EventKill(streamEvent), GC_ERR_SUCCESS);
    // Had the kill above been remembered, this call would answer GC_ERR_ABORT instead of timing
    // out.
    take(streamEvent, GC_ERR_TIMEOUT);
    GC_ERROR result = 0;
    w5test::Thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        // With no time limit and an empty queue, only a delivery or a kill can end this call.
        result = EventGetData(streamEvent, &data, &size, GENTL_INFINITE);
    });
    auto* queue = static_cast<gentl::EventQueue*>(streamEvent);
    // The kill must come after the thread has counted itself as a waiter. An earlier kill has no
    // effect, as just shown, and the infinite wait would leave Join() hanging. The count is read
    // under the queue's lock because the other thread changes it.
    ASSERT_TRUE(w5test::WaitUntil([&] {
        std::lock_guard guard(queue->lock);
        return queue->waiters == 1;
    }));
    ASSERT_EQ(EventKill(streamEvent), GC_ERR_SUCCESS);
    waiter.Join();
    EXPECT_EQ(result, GC_ERR_ABORT);
    take(streamEvent, GC_ERR_TIMEOUT); // the kill ended with the call it ended

    // An event is unregistered by its module and type, not by its own handle. Afterwards that
    // handle no longer names a module.
    ASSERT_EQ(GCUnregisterEvent(a, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    EXPECT_EQ(GetModuleType(bufferEvent), gentl::ModuleType::None);
}

// One buffer is delivered 300 times while the consumer takes nothing. The queue must stop growing
// at gentl::kSlots entries while the total keeps counting.
TEST_F(DataStream, AQueueNeverTakenHoldsTheNewestEntries) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    BUFFER_HANDLE b = announce();
    // Filled again and again, its deliveries never taken: the queue keeps its bound.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
        fill(b);
        // Brings the buffer back to the pool, or the next round's DSQueueBuffer would answer
        // GC_ERR_RESOURCE_IN_USE. The entry already in the event's queue stays there.
        ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(eventCount(event, EVENT_NUM_IN_QUEUE), gentl::kSlots);
    // Entries pushed out of the full queue still count as fired.
    EXPECT_EQ(eventCount(event, EVENT_NUM_FIRED), 300u);
    ASSERT_EQ(DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
}

// Pins down how the information calls treat sizes and types. A null buffer asks only for type and
// size. A size too small for the value is an error whose code depends on the call, and text is cut
// instead of refused.
TEST_F(DataStream, InformationIsCheckedForTypeAndSize) {
    BUFFER_HANDLE b = announce(128);
    INFO_DATATYPE type = 0;
    size_t size = 0;
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_DELIVERED, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(size, 8u);
    uint64_t delivered = 0;
    // Half of the eight bytes needed. DSGetInfo answers GC_ERR_ERROR, whereas DSGetBufferInfo
    // below answers GC_ERR_INVALID_HANDLE for the same mistake, so the two must not share one
    // status.
    size = 4;
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), GC_ERR_ERROR);
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_CHUNKS_MAX, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_ID, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);

    uint64_t format = 0;
    size = 4;
    EXPECT_EQ(DSGetBufferInfo(stream, b, BUFFER_INFO_PIXELFORMAT, &type, &format, &size), GC_ERR_INVALID_HANDLE);
    void* base = nullptr;
    // One byte less than a pointer, whatever its width on the platform.
    size = sizeof base - 1;
    EXPECT_EQ(DSGetBufferInfo(stream, b, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_INVALID_HANDLE);
    size = sizeof base;
    EXPECT_EQ(DSGetBufferInfo(stream, b, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    EXPECT_EQ(base, memory[0].data());
    size_t bytes = 0;
    size = sizeof bytes;
    EXPECT_EQ(DSGetBufferInfo(stream, b, BUFFER_INFO_SIZE, &type, &bytes, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(bytes, 128u);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);
    // Five bytes hold four letters and the terminator. The filler makes an unwritten buffer fail
    // the comparison.
    char name[5] = "xxxx";
    size = sizeof name;
    EXPECT_EQ(DSGetBufferInfo(stream, b, BUFFER_INFO_FILENAME, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, "file") << "cut to the caller's size, terminated";
    EXPECT_EQ(DSGetBufferInfo(stream, b, 26, &type, name, &size), GC_ERR_NOT_IMPLEMENTED);

    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    // Large enough for the value, so the answer below is about the command and not the size.
    size = 8;
    EXPECT_EQ(EventGetInfo(event, EVENT_SIZE_MAX, &type, &format, &size), GC_ERR_NOT_AVAILABLE);
    size = 4;
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_FIRED, &type, &format, &size), GC_ERR_ERROR);
    // The size is still 4 from the refused call, but a null buffer makes it output only: it comes
    // back as 8.
    EXPECT_EQ(EventGetInfo(event, EVENT_NUM_FIRED, &type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(size, 8u);
}

// The one line each information call writes: the command's name and, for a buffer, the
// caller's buffer and size and the value, read from the producer's own copy.
TEST_F(DataStream, InformationCallsTraceTheCommandAndTheAnswer) {
    BUFFER_HANDLE b = announce(128);
    {
        auto* record = static_cast<BufferRecord*>(b);
        // The record is written under the stream's lock, the same one fill() holds when it changes
        // a buffer.
        std::lock_guard guard(static_cast<StreamRecord*>(stream)->lock);
        record->sizeFilled = 614400;
        record->pixelFormat = 0x01100011; // BayerRG12
    }
    // Heap cells of the answer's exact size: a line that read past them would be caught.
    auto flag = std::make_unique<bool8_t>(7);
    auto word = std::make_unique<size_t>(0);
    auto wide = std::make_unique<uint64_t>(0);
    auto text = std::make_unique<char[]>(3);
    auto pointer = std::make_unique<void*>(nullptr);
    // Every buffer line opens with this, followed by the command's number.
    const std::string head = "DSGetBufferInfo - iInfoCmd = ";
    // One DSGetBufferInfo call with its status and the exact line expected on stderr. The line is
    // a std::string because it holds addresses known only at run time.
    struct Case {
        BUFFER_INFO_CMD command;
        void* buffer;
        size_t size;
        GC_ERROR status;
        std::string line;
    };
    // The lines are compared byte for byte, so their uneven wording counts: the BASE line has two
    // spaces before pBuffer and one before its line end, and neither it nor the TLTYPE line gives
    // a value. The one-byte flag passed for PIXELFORMAT needs eight bytes and brings the error
    // text. FRAMEID with a null buffer still prints its value, 0, and the unknown 26 ends after
    // its number.
    const Case cases[] = {
        {BUFFER_INFO_BASE, pointer.get(), sizeof(void*), GC_ERR_SUCCESS,
         head + "0 - iInfoCmd = BUFFER_INFO_BASE,  pBuffer = " + Hex(pointer.get()) + ", piSize = " +
             std::to_string(sizeof(void*)) + " \n"},
        {BUFFER_INFO_USER_PTR, pointer.get(), sizeof(void*), GC_ERR_SUCCESS,
         head + "2 - iInfoCmd - BUFFER_INFO_USER_PTR, pBuffer = " + Hex(pointer.get()) + ", piSize = " +
             std::to_string(sizeof(void*)) + ", info = " + Hex(&memory.back()) + "\n"},
        {BUFFER_INFO_IS_QUEUED, flag.get(), 1, GC_ERR_SUCCESS,
         head + "5 - iInfoCmd - BUFFER_INFO_IS_QUEUED, pBuffer = " + Hex(flag.get()) + ", piSize = 1, info = 0\n"},
        {BUFFER_INFO_SIZE_FILLED, word.get(), sizeof(size_t), GC_ERR_SUCCESS,
         head + "9 - iInfoCmd - BUFFER_INFO_SIZE_FILLED, pBuffer = " + Hex(word.get()) + ", piSize = " +
             std::to_string(sizeof(size_t)) + ", info = 614400\n"},
        {BUFFER_INFO_PIXELFORMAT, wide.get(), 8, GC_ERR_SUCCESS,
         head + "20 - iInfoCmd - BUFFER_INFO_PIXELFORMAT, pBuffer = " + Hex(wide.get()) + ", piSize = 8, info = " +
             std::to_string(0x01100011) + "\n"},
        {BUFFER_INFO_PIXELFORMAT, flag.get(), 1, GC_ERR_INVALID_HANDLE,
         head + "20 - iInfoCmd - BUFFER_INFO_PIXELFORMAT, pBuffer = " + Hex(flag.get()) +
             ", piSize = 1 - Error; pBuffer size too small.\n"},
        {BUFFER_INFO_TLTYPE, text.get(), 3, GC_ERR_SUCCESS,
         head + "8 - iInfoCmd - BUFFER_INFO_TLTYPE, pBuffer = " + Hex(text.get()) + ", piSize = 3\n"},
        {BUFFER_INFO_FRAMEID, nullptr, 0, GC_ERR_SUCCESS,
         head + "16 - iInfoCmd - BUFFER_INFO_FRAMEID, pBuffer = 0x0, piSize = 0, info = 0\n"},
        {26, wide.get(), 8, GC_ERR_NOT_IMPLEMENTED, head + "26\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        INFO_DATATYPE type = 0;
        // A copy, because the call takes the size by pointer and can change it while the table is
        // const.
        size_t size = c.size;
        testing::internal::CaptureStderr();
        // The status is kept and checked later, so that the capture spans this call alone.
        const GC_ERROR status = DSGetBufferInfo(stream, b, c.command, &type, c.buffer, &size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(status, c.status);
    }
    // Left over from the TLTYPE case: three bytes take two letters of USB3 and the terminator.
    EXPECT_STREQ(text.get(), "US") << "the text cut to the caller's size";

    // These lines name no address or size, so plain literals do. withType false passes a null type
    // pointer.
    struct StreamCase {
        void* handle;
        STREAM_INFO_CMD command;
        bool withType;
        GC_ERROR status;
        const char* line;
    };
    int foreign = 0;
    // A known command is named in the line even when it is not implemented, while 14 is reported
    // as unknown. A missing type pointer hides the command's name, and a foreign handle leaves
    // only the name of the call.
    const StreamCase streamCases[] = {
        {stream, STREAM_INFO_NUM_DELIVERED, true, GC_ERR_SUCCESS, "DSGetInfo  - STREAM_INFO_NUM_DELIVERED\n"},
        {stream, STREAM_INFO_TLTYPE, true, GC_ERR_SUCCESS, "DSGetInfo  - STREAM_INFO_TLTYPE\n"},
        {stream, STREAM_INFO_BUF_ANNOUNCE_MIN, true, GC_ERR_NOT_IMPLEMENTED, "DSGetInfo  - STREAM_INFO_BUF_ANNOUNCE_MIN\n"},
        {stream, 14, true, GC_ERR_NOT_IMPLEMENTED, "DSGetInfo  - ERROR UNKNOWN iInfoCmd\n"},
        {stream, STREAM_INFO_ID, false, GC_ERR_INVALID_PARAMETER, "DSGetInfo  - Error, invalid input parameters.\n"},
        {&foreign, STREAM_INFO_ID, true, GC_ERR_INVALID_HANDLE, "DSGetInfo \n"},
    };
    for (const StreamCase& c : streamCases) {
        SCOPED_TRACE(c.line);
        INFO_DATATYPE type = 0;
        size_t size = 0;
        testing::internal::CaptureStderr();
        const GC_ERROR status = DSGetInfo(c.handle, c.command, c.withType ? &type : nullptr, nullptr, &size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(status, c.status);
    }
}

// EventGetData tells each step of a delivery on a line of its own; a close revokes every buffer
// as DSRevokeBuffer does, with its line, before it drops the stream's event.
TEST_F(DataStream, DeliveryAndCloseLines) {
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    BUFFER_HANDLE a = announce();
    // A second buffer that is never queued, so the close has one queued and one idle buffer to
    // revoke.
    announce();
    ASSERT_EQ(DSQueueBuffer(stream, a), GC_ERR_SUCCESS);
    fill(a);
    // Starts after the set-up calls, whose own lines would otherwise be mixed in.
    testing::internal::CaptureStderr();
    EXPECT_EQ(take(event).BufferHandle, a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "EventGetData - Got New Event, try to get Access to the Event.\n"
              "EventGetData - Got access to the Event.\n"
              "EventGetData - Event queue modified.\n");
    testing::internal::CaptureStderr();
    take(event, GC_ERR_TIMEOUT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EventGetData - Error; Event Timeout.\n");

    // Queued on purpose: DSRevokeBuffer refuses a queued buffer when called directly, but the
    // close must still get rid of it.
    ASSERT_EQ(DSQueueBuffer(stream, a), GC_ERR_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    // Two revokes for the two buffers, then the event is flushed and unregistered, and the
    // stream's own line comes last.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DSRevokeBuffer\nDSRevokeBuffer\nEventFlush\nGCUnRegisterEvent\nDSClose \n");
    // Keeps TearDown from closing the stream a second time.
    stream = nullptr;
}

// Every call refuses what is not its module: null, an address outside the tree, another
// module's handle, a buffer of another stream.
TEST_F(DataStream, CallsRefuseHandlesOfOtherModules) {
    BUFFER_HANDLE b = announce();
    EVENT_HANDLE event = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    int foreign = 0;
    // Apart from the first two these are live handles, so a check for null or for a known address
    // is not enough: the kind of module must match too.
    void* const notStreams[] = {nullptr, &foreign, device, b, event, system};
    for (void* h : notStreams) {
        SCOPED_TRACE(h);
        BUFFER_HANDLE out = nullptr;
        INFO_DATATYPE type = 0;
        size_t size = 8;
        uint64_t value = 0;
        // The buffer is a valid one here and in the calls below, so only the stream handle can be
        // the cause of the refusal.
        EXPECT_EQ(DSQueueBuffer(h, b), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSRevokeBuffer(h, b, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSFlushQueue(h, ACQ_QUEUE_ALL_DISCARD), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSGetBufferID(h, 0, &out), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSGetInfo(h, STREAM_INFO_ID, &type, nullptr, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSGetBufferInfo(h, b, BUFFER_INFO_SIZE, &type, &value, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSAllocAndAnnounceBuffer(h, 16, nullptr, &out), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSStartAcquisition(h, 0, 1), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSStopAcquisition(h, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSGetBufferChunkData(h, b, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        // The refused closes must leave the real stream and its buffer usable, as the loops below
        // go on with both.
        EXPECT_EQ(DSClose(h), GC_ERR_INVALID_HANDLE);
    }
    void* const notBuffers[] = {nullptr, &foreign, device, stream, event};
    for (void* h : notBuffers) {
        SCOPED_TRACE(h);
        INFO_DATATYPE type = 0;
        size_t size = 8;
        uint64_t value = 0;
        EXPECT_EQ(DSQueueBuffer(stream, h), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSRevokeBuffer(stream, h, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(DSGetBufferInfo(stream, h, BUFFER_INFO_SIZE, &type, &value, &size), GC_ERR_INVALID_HANDLE);
    }
    void* const notEvents[] = {nullptr, &foreign, device, stream, b};
    for (void* h : notEvents) {
        SCOPED_TRACE(h);
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        EXPECT_EQ(EventGetData(h, &data, &size, 0), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(EventFlush(h), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(EventKill(h), GC_ERR_INVALID_HANDLE);
        // The handle is checked first: this call passes no buffer, which a real event would accept
        // as a query for the size.
        EXPECT_EQ(EventGetInfo(h, EVENT_NUM_FIRED, nullptr, nullptr, &size), GC_ERR_INVALID_HANDLE);
    }
    EVENT_HANDLE none = nullptr;
    // Null is a bad parameter, but an address that is no module is answered like a module without
    // such an event, with GC_ERR_NOT_IMPLEMENTED.
    EXPECT_EQ(GCRegisterEvent(nullptr, EVENT_NEW_BUFFER, &none), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCRegisterEvent(&foreign, EVENT_NEW_BUFFER, &none), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_NEW_BUFFER), GC_ERR_NOT_IMPLEMENTED);

    // A buffer of another stream is no buffer of this one.
    DS_HANDLE other = nullptr;
    // Copying takes over the parent, the open state and the ids, so the second device is ready for
    // DevOpenDataStream without repeating SetUp.
    auto* otherDevice = new DeviceRecord(*device);
    // The copy also took the first device's stream entries. They are cleared so that the second
    // device starts with no stream and does not share the open one.
    otherDevice->streams = {};
    static_cast<gentl::InterfaceRecord*>(device->parent)->devices[1] = otherDevice;
    ASSERT_EQ(DevOpenDataStream(otherDevice, "Stream1", &other), GC_ERR_SUCCESS);
    // Both calls refuse the other stream's buffer but with different codes: the revoke says
    // invalid handle, the queue call gives the general error.
    EXPECT_EQ(DSRevokeBuffer(other, b, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DSQueueBuffer(other, b), GC_ERR_ERROR);
    // TearDown closes only the fixture's stream, so this one is closed here.
    EXPECT_EQ(DSClose(other), GC_ERR_SUCCESS);
}

} // namespace
} // namespace gentltest
