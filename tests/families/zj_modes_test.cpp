// zj mode requests on a simulated 1394 camera: the mode states they queue and the check compile.
#include "families/zj/zj_modes.h"
#include "w5api/w5status.h"
#include "zj_mode_fixture.h"

using namespace zjtest;

namespace {

TEST_F(ZjModeTest, ARequestChecksOnTheScratchAreaAndLeavesTheLiveOneAlone) {
    const auto before = std::make_unique<tzjTWORK>(cam->zj.live);
    EXPECT_EQ(za_SetMode1(h, cam, 500, 1, 0, 0, 0, 0), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cam->pendingCount, 0u);
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    // The new context's ring is empty: its first state is numbered 0, not the empty-entry mark
    // whose fields the worker skips.
    EXPECT_EQ(pending()->state.sequence, 0);
    EXPECT_EQ(cam->modeSequence, 1);
    EXPECT_EQ(std::memcmp(before.get(), &cam->zj.live, sizeof(tzjTWORK)), 0);
    EXPECT_GT(cam->zj.scratch.programLength, 0);
    EXPECT_EQ(cam->zj.scratch.arPageIndex, 0);
    EXPECT_TRUE(Bus().writes(port).empty()); // nothing reaches the camera before the load
    // A plain request drops the one still pending and starts afresh.
    ASSERT_EQ(zj_SetMode(h, cam, 700, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(pending()->state.exposureUs, 700u);
    EXPECT_EQ(cam->zf.setModeCount, 1u);
}

TEST_F(ZjModeTest, ATriggeredRequestQueuesAWaitingAndAnExposureMode) {
    cam->sensor.triggerMode = 1;
    cam->zf.gpio1Mode = 6;
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(cam->pendingCount, 2u);
    const tXMODE& waiting = pending()->state;
    const tXMODE& exposing = pending()->next->state;
    EXPECT_EQ((std::vector<uint32_t>{waiting.familyWords[0], waiting.familyWords[1], waiting.familyWords[2],
                                     waiting.zf.outputA, waiting.zf.outputB}),
              (std::vector<uint32_t>{1, 3, 0, 0x800, 0x800}));
    EXPECT_EQ((std::vector<uint32_t>{exposing.familyWords[0], exposing.familyWords[1], exposing.familyWords[2],
                                     exposing.zf.outputA, exposing.zf.outputB}),
              (std::vector<uint32_t>{1, 1, 1, 0, 0}));
    // Both are numbered: zj skips the fields of neither.
    EXPECT_EQ(waiting.sequence, 0);
    EXPECT_EQ(exposing.sequence, 1);
    EXPECT_EQ(waiting.zf.resetRequest, 1u); // the pair restarts the timing generator
    EXPECT_EQ(exposing.zf.resetRequest, 1u);
    // The words are left for a plain request to drop the pair.
    EXPECT_EQ(cam->zf.request.flush, 1u);
    EXPECT_EQ(cam->zf.request.stage, 0u);
    EXPECT_EQ(cam->zf.setModeCount, 2u);
    cam->sensor.triggerMode = 0;
    ASSERT_EQ(zj_SetMode(h, cam, 500, 0, nullptr, 0, 0, 0, 0), ZA_OK);
    EXPECT_EQ(cam->pendingCount, 1u);
    EXPECT_EQ(cam->zf.setModeCount, 1u);
}

} // namespace
