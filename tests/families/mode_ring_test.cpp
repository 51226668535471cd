/*
 * Checks the two places where mode states are held: a circular, doubly linked list of pending
 * modes and the camera's ring of stored states. The list is edited around a current node that the
 * caller's pointer names, while its length is kept in the camera, so the tests look at both. The
 * ring is filled past its end to show that new states replace the oldest entries.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/camera_context.h"
#include "device/mode_sequence.h"
#include "families/mode_ring.h"

namespace {

// The list's mode indices from the current node on, checking the links both ways.
std::vector<uint32_t> Walk(PendingMode* list) {
    std::vector<uint32_t> order;
    if (!list) return order;
    PendingMode* node = list;
    do {
        EXPECT_EQ(node->next->prev, node);
        order.push_back(node->state.modeIndex);
        node = node->next;
    } while (node != list && order.size() < 100);
    // The limit of 100 ends the walk when broken links never lead back to the start.
    return order;
}

TEST(PendingList, InsertsBesideTheCurrentNodeAndRemovesIt) {
    auto cam = std::make_unique<_CAMERA>();
    PendingMode* list = nullptr;
    PendingMode* first = xmInsR(cam.get(), list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(list, first);
    EXPECT_EQ(first->state.sequence, 0); // zero-filled
    first->state.modeIndex = 1;
    // Inserting leaves list on node 1, so each insertion here is relative to 1.
    xmInsR(cam.get(), list)->state.modeIndex = 2; // after 1
    xmInsL(cam.get(), list)->state.modeIndex = 3; // before 1, that is at the end
    xmInsR(cam.get(), list)->state.modeIndex = 4; // right after 1
    EXPECT_EQ(cam->pendingCount, 4u);
    EXPECT_EQ(Walk(list), (std::vector<uint32_t>{1, 4, 2, 3}));

    // Removes the current node and makes its successor current: 1 goes, 4 is returned.
    EXPECT_EQ(xmRem(cam.get(), list)->state.modeIndex, 4u);
    EXPECT_EQ(Walk(list), (std::vector<uint32_t>{4, 2, 3}));
    xmRem(cam.get(), list);
    xmRem(cam.get(), list);
    EXPECT_EQ(Walk(list), (std::vector<uint32_t>{3}));
    EXPECT_EQ(xmRem(cam.get(), list), nullptr); // the last node
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(cam->pendingCount, 0u);
}

TEST(PendingList, RemovingFromAnEmptyListOnlyLowersTheCount) {
    auto cam = std::make_unique<_CAMERA>();
    PendingMode* list = nullptr;
    cam->pendingCount = 2;
    EXPECT_EQ(xmRem(cam.get(), list), nullptr);
    EXPECT_EQ(cam->pendingCount, 1u);
    cam->pendingCount = 0;
    EXPECT_EQ(xmRem(cam.get(), list), nullptr);
    // The count stops at 0 and does not wrap.
    EXPECT_EQ(cam->pendingCount, 0u);
}

TEST(ModeRing, StatesGoToSuccessiveEntriesAndWrap) {
    auto cam = std::make_unique<_CAMERA>();
    ClearModeRing(cam.get());
    for (const tXMODE& entry : cam->modeRing)
        ASSERT_EQ(entry.sequence, kEmptyModeEntry);
    for (uint32_t i = 0; i < kModeRingEntries + 2; ++i) {
        tXMODE state{};
        state.sequence = NextModeSequence(cam.get());
        state.modeIndex = i;
        EXPECT_EQ(StoreModeState(cam.get(), state), i % kModeRingEntries);
        EXPECT_EQ(state.ringIndex, i % kModeRingEntries);
        EXPECT_EQ(state.sequence, int32_t(i));
    }
    // State kModeRingEntries + 1 came round to entry 1; entry 2 still has its first state.
    EXPECT_EQ(cam->modeRing[1].modeIndex, kModeRingEntries + 1);
    EXPECT_EQ(cam->modeRing[1].ringIndex, 1);
    EXPECT_EQ(cam->modeRing[2].modeIndex, 2u);
    EXPECT_EQ(cam->modeSequence, int32_t(kModeRingEntries + 1));
}

} // namespace
