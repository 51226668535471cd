// The zj timing-generator load on a simulated 1394 camera: the programs, readout patterns and
// AR pages the camera receives, and the queue rules.
#include <algorithm>

#include "families/common_mode_ops.h"
#include "families/zj/zj_modes.h"
#include "w5api/w5status.h"
#include "zj_mode_fixture.h"

using namespace zjtest;

namespace {

TEST_F(ZjModeTest, TheCameraReceivesTheHandWorkedProgramReadoutAndArPage) {
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    EXPECT_EQ(com_IsSetModeComplete(h, cam), 0);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(pending(), nullptr);
    ExpectProgram(0, zjcompiler::kShort);
    // The readout variants in slot 0, behind the 12 static words.
    const std::vector<uint8_t> slot = Bus().tgMemory(port, 0x400 + 2 * 12, 16);
    const uint32_t words[4] = {0x1000, 0x63, 0x1000, 0x63};
    EXPECT_EQ(std::memcmp(slot.data(), words, sizeof words), 0);
    const std::vector<uint8_t> page = Bus().space(port, kRaw + 0x860000, 128);
    EXPECT_EQ(page[121], 5); // the mode ring entry
    EXPECT_EQ(page[122], 0x39);
    // A first load holds bit 3; the readout words are written under bit 7.
    EXPECT_EQ(commands(), (std::vector<uint8_t>{0x83, 0x87, 0x07, 0x03}));
    EXPECT_EQ(com_IsSetModeComplete(h, cam), 1);
    EXPECT_EQ(cam->modeRingNext, 6u);
    EXPECT_EQ(cam->zj.live.tgWritePosition, int32_t(std::size(zjcompiler::kShort)));
    EXPECT_EQ(cam->zj.live.rdSlot, 1);
    EXPECT_EQ(cam->modeRing[5].zf.loadCounter, 0u);
}

TEST_F(ZjModeTest, ATriggeredPairStaysQueuedAndLoadsInTurn) {
    cam->sensor.triggerMode = 1;
    cam->zf.gpio1Mode = 6;
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(cam->pendingCount, 2u);
    // Both stay queued and alternate until the camera's queue or program memory is full; the
    // trigger input is switched once.
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 2u);
    const uint32_t loaded = cam->modeRingNext - 5;
    EXPECT_GE(loaded, 2u);
    EXPECT_LE(loaded, 15u);
    ExpectProgram(0, zjcompiler::kWaiting);
    const std::vector<uint8_t> sent = commands();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0x10 | 6)), 1); // field 0, value 6: polarity 0
    EXPECT_EQ(std::count(sent.begin(), sent.end(), uint8_t(0x84)), 1);
    // Each counts its loads.
    EXPECT_GE(pending()->state.zf.loadCounter, 1u);
    EXPECT_GE(pending()->next->state.zf.loadCounter, 1u);
}

TEST_F(ZjModeTest, AFullQueueOrTooLittleProgramMemoryKeepsTheModePending) {
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    pending()->state.zf.resetRequest = 0; // a first load would empty the camera's queue
    setQueued(15);
    Bus().clearWrites(port);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(writesInto(0xC80000, 0xC90000), 0u);
    EXPECT_EQ(cam->pendingCount, 1u);

    // Three programs of 100, 100 and 40 entries leave 15: the 23 of this one wait.
    cam->modeRing[4] = pending()->state; // the mode the camera runs
    tzjTWORK& W = cam->zj.live;
    W.programSizes[0] = 100, W.programSizes[1] = 100, W.programSizes[2] = 40;
    W.sizeRingIndex = 3;
    setQueued(3);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(writesInto(0x860000, 0x870000), 0u);
    EXPECT_EQ(writesInto(0xC80000, 0xC90000), 0u);
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(W.arPageIndex, 0);
    EXPECT_EQ(cam->modeRingNext, 5u);
    // The camera has run them all: it loads.
    setQueued(0);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 0u);
}

TEST_F(ZjModeTest, ATriggerModeLeftUnchangedSendsNoTriggerCommands) {
    const std::vector<uint8_t> loading{0x83, 0x03, 0x87, 0x07};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
        Bus().clearWrites(port);
        setQueued(0);
        EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
        for (uint8_t c : commands())
            EXPECT_NE(std::find(loading.begin(), loading.end(), c), loading.end()) << int(c);
    }
}

// Each trigger change sends its own bit and field commands once; the loading commands aside.
TEST_F(ZjModeTest, ATriggerChangeSendsTheCommandsOfTheNewTriggerMode) {
    struct Case {
        uint32_t mode, inverted;
        std::vector<uint8_t> sent;
    };
    const Case cases[] = {
        {1, 0, {0x16, 0x84}},       // hardware input, field 0 := 6, bit 4 on
        {1, 1, {0x12, 0x84}},       // inverted: field 0 := 2
        {4, 0, {0x05, 0x1A, 0x84}}, // software: bit 5 off, field 0 := 10, bit 4 on
        {3, 0, {0x04, 0x13}},       // bit 4 off, field 0 := 3
        {2, 0, {0x05, 0x04, 0x1A}}, // any other: bits 5 and 4 off, field 0 := 10
    };
    const std::vector<uint8_t> loading{0x83, 0x03, 0x87, 0x07};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.inverted);
        cam->sensor.triggerMode = c.mode;
        cam->sensor.triggerInverted = c.inverted;
        cam->zj.live.appliedTriggerMode = cam->zj.live.appliedTriggerPolarity = 0;
        ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
        Bus().clearWrites(port);
        setQueued(0);
        EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
        std::vector<uint8_t> sent;
        for (uint8_t command : commands())
            if (std::find(loading.begin(), loading.end(), command) == loading.end()) sent.push_back(command);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(cam->zj.live.appliedTriggerMode, int32_t(c.mode));
    }
}

// New readout patterns are not written under programs the camera still runs: the mode waits,
// its AR page is taken back and its readout slot is left empty until the queue has drained.
TEST_F(ZjModeTest, NewReadoutPatternsWaitForAnEmptyQueue) {
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(zj_LoadTG(h, cam), ZA_OK);
    // A slower bus stretches the lines to 200 clocks: the readout words differ from slot 0's.
    cam->zj.bytesPerSecond = 500000;
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(pending()->state.zf.resetRequest, 0u);
    const tzjTWORK& W = cam->zj.live;
    constexpr uint32_t kSlot1 = 12 + 4; // behind the static words and slot 0
    setQueued(1);
    Bus().clearWrites(port);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(writesInto(0x830000, 0xD00000), 0u);
    EXPECT_EQ(W.arPageIndex, 1);
    EXPECT_EQ(cam->modeRingNext, 6u);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(W.image[kSlot1 + k], 0u) << k;

    setQueued(0);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 0u);
    const std::vector<uint8_t> slot = Bus().tgMemory(port, 0x400 + 2 * kSlot1, 16);
    const uint32_t words[4] = {0x1000, 0xC8, 0x1000, 0xC8};
    EXPECT_EQ(std::memcmp(slot.data(), words, sizeof words), 0);
    EXPECT_EQ(W.arPageIndex, 2);
    EXPECT_EQ(W.rdSlot, 2);
}

// A status block the camera does not answer ends the load before anything is written: the
// transport's code, the mode still pending.
TEST_F(ZjModeTest, AFailedStatusReadLoadsNothing) {
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    Bus().clearWrites(port);
    Bus().failTransactions(port, w5sim::FireOp::Read, 1);
    EXPECT_NE(zj_LoadTG(h, cam), ZA_OK);
    EXPECT_TRUE(Bus().writes(port).empty());
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(cam->modeRingNext, 5u);
    EXPECT_EQ(zj_LoadTG(h, cam), ZA_OK); // the next poll loads it
    EXPECT_EQ(cam->pendingCount, 0u);
}

} // namespace
