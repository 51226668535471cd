/*
 * Runs the ring of field blocks that lies between the stream worker and a reader, mostly playing
 * both sides from one thread. ProduceField fills the slot at fieldHead and queues it through
 * CompleteField, and DrainQueue empties the queue through TakeField. The two sides share the
 * runtime's slots, the camera's head and tail indices and the fieldReady event, so the ring must
 * be open before a field is produced. The table of queue cases fixes which fields a family keeps
 * when nobody reads; the other tests cover block reuse, packet room, mode lookup, a busy mutex and
 * closing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "families/field_ring.h"
#include "device/mode_sequence.h"
#include "families/mode_ring.h"
#include "families/ring_fixture.h"
#include "platform/clock.h"
#include "platform/stream_block.h"
#include "support/wait.h"
#include "w5api/w5status.h"
#include "families/family_runtime.h"

namespace {

// Passed to ProvideFieldBlock as a size in bytes: the block test at the end compares it with the
// byte distance from data to the block's end.
constexpr uint64_t kFieldPixels = 256;

// The worker's side for one field: a block at head, the header from a packet, then the queue.
void ProduceField(RingFixture& f, int32_t fieldNumber) {
    // A reference to the ring's own pointer, because ProvideFieldBlock may allocate a block and
    // must store it in the slot. It is taken before CompleteField, which may move the head.
    FLD*& slot = f.link.runtime->field.slots[f.cam->fieldHead];
    ASSERT_TRUE(ProvideFieldBlock(slot, kFieldPixels));
    const IH header{0, 0, 12, 0, kMarkerNormal, fieldNumber};
    StartField(*slot, f.cam.get(), header, 0.0);
    ASSERT_EQ(CompleteField(f.link), ZA_OK);
}

std::vector<int32_t> DrainQueue(RingFixture& f) {
    std::vector<int32_t> numbers;
    FLD* field = nullptr;
    // The field handed back is the runtime's single current field, so its number is copied out
    // before the next call can overwrite it.
    while (TakeField(f.link, field) == ZA_OK)
        numbers.push_back(field->fieldNumber);
    // After at least one successful take the pointer was set, so null here shows that the failing
    // call clears it.
    EXPECT_EQ(field, nullptr);
    return numbers;
}

struct QueueCase {
    const char* name;
    int32_t family;
    // Third argument of the fixture. By the rows below it changes the outcome for ze, zd and zg,
    // but not for zf and za.
    bool recentFrame;
    int produced; // fields 1..produced, none read meanwhile
    // Expected field numbers, oldest first.
    std::vector<int32_t> queued;
};

class QueueRules : public testing::TestWithParam<QueueCase> {};

TEST_P(QueueRules, UnreadRingHoldsWhatTheFamilyKeeps) {
    const QueueCase& c = GetParam();
    RingFixture f(c.family, 4, c.recentFrame);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    for (int32_t n = 1; n <= c.produced; ++n)
        ProduceField(f, n);
    // The slot where the next field would start, which is outside the queue.
    const uint32_t head = f.cam->fieldHead;
    EXPECT_EQ(DrainQueue(f), c.queued);
    // The keeping rules refill the slot at head with every field the ring has no room for.
    if ((c.family == FAMILY_ZF || c.family == FAMILY_ZA) && c.produced > int(c.queued.size())) {
        // With zf and six fields, 3, 4, 5 and 6 are written into this slot one after another, so
        // it ends with 6 while 1 and 2 stay queued.
        EXPECT_EQ(f.link.runtime->field.slots[head]->fieldNumber, c.produced);
    }
    // A zero timeout only polls. The event must be off once the queue is empty, or a reader would
    // wake for nothing.
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.fieldReady, 0), WAIT_TIMEOUT);
}

// With the recent flag, ze queues 1, 2, 3; field 4 finds no room and becomes the only one; 5 and 6
// join it; 7 is alone again. Hence six fields leave {4, 5, 6} and seven leave {7}. zg with the
// flag keeps just the newest, even after two fields.
INSTANTIATE_TEST_SUITE_P(EveryFamily, QueueRules,
                         testing::Values(QueueCase{"zf_one", FAMILY_ZF, false, 1, {1}},
                                         QueueCase{"zf_keeps_two_of_four", FAMILY_ZF, false, 6, {1, 2}},
                                         QueueCase{"zf_ignores_recent", FAMILY_ZF, true, 6, {1, 2}},
                                         QueueCase{"za_keeps_three_of_four", FAMILY_ZA, false, 6, {1, 2, 3}},
                                         QueueCase{"za_ignores_recent", FAMILY_ZA, true, 4, {1, 2, 3}},
                                         QueueCase{"ze_not_full", FAMILY_ZE, false, 2, {1, 2}},
                                         QueueCase{"ze_drops_oldest", FAMILY_ZE, false, 6, {4, 5, 6}},
                                         QueueCase{"ze_recent_not_full", FAMILY_ZE, true, 2, {1, 2}},
                                         QueueCase{"ze_recent_newest_at_overrun", FAMILY_ZE, true, 7, {7}},
                                         QueueCase{"ze_recent_fills_again", FAMILY_ZE, true, 6, {4, 5, 6}},
                                         QueueCase{"zd_drops_oldest", FAMILY_ZD, false, 7, {5, 6, 7}},
                                         QueueCase{"zd_recent_newest_at_overrun", FAMILY_ZD, true, 4, {4}},
                                         QueueCase{"zg_drops_oldest", FAMILY_ZG, false, 6, {4, 5, 6}},
                                         QueueCase{"zg_recent_newest_always", FAMILY_ZG, true, 2, {2}},
                                         QueueCase{"zg_recent_newest_when_full", FAMILY_ZG, true, 6, {6}}),
                         [](const testing::TestParamInfo<QueueCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must differ within the suite.
                             return std::string(info.param.name);
                         });

TEST(FieldRing, ConsumerReadsOldestFirstAndResetEmptiesTheQueue) {
    RingFixture f(FAMILY_ZE, 4);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    ProduceField(f, 10);
    ProduceField(f, 11);
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.fieldReady, 0), WAIT_OBJECT_0);
    FLD* field = nullptr;
    ASSERT_EQ(TakeField(f.link, field), ZA_OK);
    // The reader holds the runtime's current field and not a ring slot, so the worker can go on
    // filling slots meanwhile.
    EXPECT_EQ(field, &f.link.runtime->field.current);
    EXPECT_EQ(field->fieldNumber, 10);
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.fieldReady, 0), WAIT_OBJECT_0); // 11 still queued
    ProduceField(f, 12);
    // Fields 11 and 12 are both unread here, so the reset has to drop two fields and turn the
    // event off.
    EXPECT_EQ(ResetFieldQueue(f.link), ZA_OK);
    EXPECT_EQ(TakeField(f.link, field), ZA_ERR_NO_IMAGE);
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.fieldReady, 0), WAIT_TIMEOUT);
}

TEST(FieldRing, RingOfNoSlotsIsRefused) {
    RingFixture f(FAMILY_ZF, 0);
    EXPECT_EQ(OpenFieldRing(f.link), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f.link.runtime->field.slots, nullptr);
    FLD* field = nullptr;
    // slots is null after the refusal, so the call has to report an empty queue without touching a
    // slot.
    EXPECT_EQ(TakeField(f.link, field), ZA_ERR_NO_IMAGE);
}

TEST(FieldRing, IndicesOutsideTheRingAreNeverUsed) {
    RingFixture f(FAMILY_ZE, 4);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    ProduceField(f, 1);
    f.cam->fieldTail = 4; // as another build or a damaged context could leave it
    FLD* field = nullptr;
    EXPECT_EQ(TakeField(f.link, field), ZA_ERR_NO_IMAGE);
    // Only the tail was changed, yet the worker's side refuses too: whether the ring has room
    // depends on both indices.
    EXPECT_EQ(CompleteField(f.link), ZA_ERR_INVALID_ARGUMENT);
}

TEST(FieldRing, BusyQueueMutexLeavesTheFieldInItsSlot) {
    RingFixture f(FAMILY_ZE, 4);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    std::atomic<bool> taken{false}, done{false};
    // A mutex belongs to a thread, and its owner could take it again without waiting. So another
    // thread holds it, and that same thread has to release it.
    w5test::Thread holder([&] {
        WaitForSingleObject(f.link.locks.fieldQueueMutex, INFINITE);
        taken = true;
        w5test::WaitUntil([&] { return done.load(); });
        ReleaseMutex(f.link.locks.fieldQueueMutex);
    });
    ASSERT_TRUE(w5test::WaitUntil([&] { return taken.load(); }));
    w5clock::UseVirtualClock(true);
    {
        w5test::Thread producer([&] { EXPECT_EQ(CompleteField(f.link), ZA_ERR_TIMEOUT); });
        // The clock may move only once the producer waits; moved earlier, the producer's timeout
        // would start from the later time and not run out. One step then ends the wait without
        // real delay.
        EXPECT_TRUE(w5test::WaitUntil([] { return w5clock::VirtualWaiters() != 0; }));
        w5clock::AdvanceVirtualClock(kWorkerQueueWaitMs);
    }
    w5clock::UseVirtualClock(false);
    done = true;
    holder.Join();
    // The head has not moved, so the next field would start in this same slot.
    EXPECT_EQ(f.cam->fieldHead, 0u);
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.fieldReady, 0), WAIT_TIMEOUT);
}

TEST(FieldRing, FieldBlocksAreAlignedAndReused) {
    FLD* slot = nullptr;
    ASSERT_TRUE(ProvideFieldBlock(slot, 1000));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot->data) % kFieldDataAlign, 0u);
    EXPECT_GE(reinterpret_cast<uint8_t*>(slot->data), reinterpret_cast<uint8_t*>(slot) + sizeof(FLD));
    // allocSize counts from the start of the block, so the header and any alignment gap before
    // data are included.
    EXPECT_LE(reinterpret_cast<uint8_t*>(slot->data) + 1000,
              reinterpret_cast<uint8_t*>(slot) + slot->allocSize);
    FLD* first = slot;
    // 500 bytes fit in the block made for 1000, so it has to stay where it is.
    ASSERT_TRUE(ProvideFieldBlock(slot, 500));
    EXPECT_EQ(slot, first);
    EXPECT_FALSE(ProvideFieldBlock(slot, uint64_t{1} << 40));
    EXPECT_EQ(slot, first); // kept on failure
    // Growing may replace the block, so first is not used from here on.
    ASSERT_TRUE(ProvideFieldBlock(slot, 4000));
    EXPECT_LE(reinterpret_cast<uint8_t*>(slot->data) + 4000,
              reinterpret_cast<uint8_t*>(slot) + slot->allocSize);
    FreeFieldBlock(slot);
    EXPECT_EQ(slot, nullptr);
}

TEST(FieldRing, APacketGetsTheRoomLeftInTheField) {
    struct Case {
        uint32_t index;
        uint64_t payload;
        uint64_t capacity;
        uint64_t room;
    };
    // A packet starts at index x payload and gets what is left, at most its payload: 2 x 256 =
    // 512, and 600 - 512 = 88. In the 32-bit row a wrapped start of 0xFFF00000 would wrongly leave
    // 0xFFFFF bytes. In the last row start plus payload is exactly 2^64, so a wrapped end of 0
    // would seem to fit.
    const Case cases[] = {
        {0, 1024, 1024, 1024},
        {1, 1024, 1024, 0}, // would start at the field's end
        {3, 1000, 4000, 1000},
        {3, 1000, 3999, 999}, // runs past the end: cut there
        {2, 256, 600, 88},
        {4, 256, 600, 0},
        {0, 1024, 0, 0},
        {0xFFFFFFFF, 0x100000, UINT32_MAX, 0}, // no wrap in 32 bits
        {0xFFFFFFFF, 0xFFFFFFFF, UINT64_MAX, 0xFFFFFFFF},
        {0xFFFFFFFF, uint64_t{1} << 32, 1 << 20, 0}, // no wrap in 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(PacketRoom(c.index, c.payload, c.capacity), c.room) << c.index << " " << c.capacity;
    // 1024 bytes of 12-bit samples widened to 16 bits: 1024 x 16 / 12 = 1365.3, rounded down.
    EXPECT_EQ(UnpackedPayloadBytes(16 + 1024, 16, 12), 1365u);
    EXPECT_EQ(UnpackedPayloadBytes(16 + 1024, 16, 16), 1024u);
    // Depth 0 must not become a divisor.
    EXPECT_EQ(UnpackedPayloadBytes(16 + 1024, 16, 0), 0u);
    // The packet is shorter than its header; an unsigned subtraction would wrap to a huge payload.
    EXPECT_EQ(UnpackedPayloadBytes(8, 16, 12), 0u);
}

TEST(FieldRing, OnlyPacketsOfAKnownModeCarryData) {
    RingFixture f(FAMILY_ZE, 4);
    ClearModeRing(f.cam.get());
    tXMODE state{};
    state.sequence = NextModeSequence(f.cam.get());
    state.modeIndex = 3;
    const uint8_t ring = StoreModeState(f.cam.get(), state);
    EXPECT_TRUE(IsDataPacket(f.cam.get(), IH{0, 0, 12, ring, kMarkerNormal, 5}));
    EXPECT_FALSE(IsDataPacket(f.cam.get(), IH{0, 0, 0x10, ring, kMarkerNormal, 5})); // no depth
    EXPECT_FALSE(IsDataPacket(f.cam.get(), IH{0, 0, 12, ring, kMarkerNormal, -1}));
    EXPECT_FALSE(IsDataPacket(f.cam.get(), IH{0, 0, 12, uint8_t(ring + 1), kMarkerNormal, 5})); // empty entry

    FLD field{};
    StartField(field, f.cam.get(), IH{0, 0x000000C8, 0x8C, ring, kMarkerNormal, 5}, 1.5);
    // The header carries just the entry's number, so a mode index of 3 shows that the state was
    // copied from the ring.
    EXPECT_EQ(field.xmode.modeIndex, 3u);
    EXPECT_EQ(field.fieldNumber, 5);
    EXPECT_EQ(field.flags, 0x8Cu);
    EXPECT_EQ(field.timeStamp, 1.5);
}

TEST(FieldRing, WorkerEndFreesFieldsAndFrame) {
    RingFixture f(FAMILY_ZF, 3);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    ProduceField(f, 1);
    // Taken from StreamBlockAlloc because CloseFieldRing releases the frame.
    f.link.runtime->field.frame = static_cast<tFLW*>(StreamBlockAlloc(sizeof(tFLW)));
    CloseFieldRing(f.link);
    EXPECT_EQ(f.link.runtime->field.slots, nullptr);
    EXPECT_EQ(f.link.runtime->field.frame, nullptr);
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.fieldReady, 0), WAIT_OBJECT_0); // waiters wake
    EXPECT_EQ(f.cam->frameLock, 0u);
    // Field 1 was never read and must not turn up in the reopened ring.
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK); // a new acquisition starts empty
    FLD* field = nullptr;
    EXPECT_EQ(TakeField(f.link, field), ZA_ERR_NO_IMAGE);
}

// An isochronous camera does not wait for the worker: every slot holds its block before the
// stream is taken, and a field that starts reuses it. A size no block can have leaves none.
TEST(FieldRing, BlocksProvidedAtTheStartAreTheOnesTheFieldsUse) {
    RingFixture f(FAMILY_ZF, 4);
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    ASSERT_EQ(ProvideFieldBlocks(f.link, kFieldPixels), ZA_OK);
    std::vector<FLD*> blocks;
    for (uint32_t i = 0; i < 4; ++i) {
        FLD* slot = f.link.runtime->field.slots[i];
        ASSERT_NE(slot, nullptr) << i;
        const auto* end = reinterpret_cast<const uint8_t*>(slot) + slot->allocSize;
        EXPECT_GE(end - reinterpret_cast<const uint8_t*>(slot->data), std::ptrdiff_t{kFieldPixels}) << i;
        blocks.push_back(slot);
    }
    ProduceField(f, 1);
    EXPECT_EQ(f.link.runtime->field.slots[0], blocks[0]);

    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    // Whatever was provided earlier or by this failing call, no slot may hold a block afterwards.
    EXPECT_EQ(ProvideFieldBlocks(f.link, uint64_t{INT32_MAX}), ZA_ERR_NO_MEMORY);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(f.link.runtime->field.slots[i], nullptr) << i;
    CloseFieldRing(f.link);
}

} // namespace
