// The common frame descriptions and field information over a hand-made frame record.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device/device_handle.h"
#include "families/common_frame_ops.h"
#include "families/ring_fixture.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"
#include "families/family_runtime.h"

namespace {

constexpr uint32_t kPitch = 128; // bytes per frame line: 64 samples
constexpr uint32_t kLines = 6;

// Puts a hand-made frame into the runtime of the ring fixture's link, which the handle points to,
// so the frame calls find it without any streaming.
struct FrameFixture : RingFixture {
    DeviceHandle h{};
    FrameFixture() : RingFixture(FAMILY_ZE, 4) { h.link = &link; }

    // A frame of kLines lines whose byte at line l, column c is l * 16 + c / 32 (the quarter).
    tFLW& MakeFrame(int32_t mosaic, int32_t fields, int32_t slot) {
        // The extra kFrameDataAlign bytes leave room for all lines after the data start is rounded
        // up.
        const size_t size = sizeof(tFLW) + kFrameDataAlign + kLines * kPitch;
        auto* frame = static_cast<tFLW*>(StreamBlockAlloc(size));
        // Rounds up to the next aligned address after the header; the mask works only for a power
        // of two.
        const auto at = (reinterpret_cast<uintptr_t>(frame) + sizeof(tFLW) + kFrameDataAlign - 1) &
                        ~uintptr_t{kFrameDataAlign - 1};
        frame->data = reinterpret_cast<uint16_t*>(at);
        frame->allocSize = int32_t(size);
        frame->pitch = kPitch;
        frame->currentSlot = slot;
        frame->fieldNumber = 42;
        // The mode belongs to the field in the current slot, so a test that changes it afterwards
        // must use the same slot.
        tXMODE& state = frame->fields[slot].xmode;
        state.mode.zaMosaic = mosaic;
        state.mode.dwFields = fields;
        state.mode.Horigin = 3;
        state.mode.Vorigin = 4;
        state.totalLines = kLines;
        auto* bytes = reinterpret_cast<uint8_t*>(frame->data);
        for (uint32_t l = 0; l < kLines; ++l)
            for (uint32_t c = 0; c < kPitch; ++c)
                bytes[l * kPitch + c] = uint8_t(l * 16 + c / 32);
        link.runtime->field.frame = frame;
        return *frame;
    }
};

TEST(FrameOps, AFrameIsCompleteWithTheLastFieldOfItsMode) {
    FrameFixture f;
    EXPECT_EQ(com_IsFrameComplete(&f.h, f.cam.get()), 0); // no frame
    // Slots count from 0, so a mode of three fields is complete at slot 2 and not at slot 1; a
    // field count of 0 behaves like 1.
    const struct {
        int32_t fields, slot, complete;
    } cases[] = {{2, 0, 0}, {2, 1, 1}, {1, 0, 1}, {0, 0, 1}, {3, 2, 1}, {3, 1, 0}};
    for (const auto& c : cases) {
        // MakeFrame only overwrites the runtime's pointer, so the previous case's block has to be
        // released first.
        StreamBlockFree(f.link.runtime->field.frame);
        f.MakeFrame(1, c.fields, c.slot);
        EXPECT_EQ(com_IsFrameComplete(&f.h, f.cam.get()), c.complete) << c.fields << " " << c.slot;
    }
}

TEST(FrameOps, DescriptionsCarryTheFrameAndItsFieldsMode) {
    FrameFixture f;
    ZAGETFRAMEEX ex{};
    EXPECT_EQ(com_RetrieveFrame(&f.h, f.cam.get(), &ex.frame), ZA_ERR_NO_FRAME);
    EXPECT_EQ(com_RetrieveFramePlaneEx(&f.h, f.cam.get(), &ex, 0), ZA_ERR_NO_FRAME);
    tFLW& frame = f.MakeFrame(1, 1, 0);
    // Only the Bayer description below follows this flag; the plain one still counts 16-bit
    // samples, 128 / 2 = 64.
    frame.fields[0].xmode.mode.dwRDO = int32_t(kRdo8Bit);
    ASSERT_EQ(com_RetrieveFrame(&f.h, f.cam.get(), &ex.frame), ZA_OK);
    EXPECT_EQ(ex.frame.data, frame.data);
    EXPECT_EQ(ex.frame.lineLength, kPitch / 2);
    EXPECT_EQ(ex.frame.fieldNumber, 42u);
    ASSERT_EQ(com_RetrieveFrameBayerEx(&f.h, f.cam.get(), &ex), ZA_OK);
    EXPECT_EQ(ex.frame.lineLength, kPitch); // 8-bit samples: the whole pitch
    EXPECT_EQ(ex.Horigin, 3);
    EXPECT_EQ(ex.Vorigin, 4);
}

TEST(FrameOps, APlaneTakesEveryOtherLineFromItsFilterPosition) {
    const struct {
        int32_t mosaic;
        uint32_t plane;
        uint8_t first; // the plane's first byte: line * 16 + quarter
    } cases[] = {{1, 0, 0}, {1, 1, 2}, {1, 2, 16}, {1, 3, 18}, {4, 0, 18}, {4, 3, 0}, {0, 2, 0}};
    for (const auto& c : cases) {
        FrameFixture f;
        f.MakeFrame(c.mosaic, 1, 0);
        ZAGETFRAMEEX ex{};
        ASSERT_EQ(com_RetrieveFramePlaneEx(&f.h, f.cam.get(), &ex, c.plane), ZA_OK);
        EXPECT_EQ(ex.frame.totalLines, kLines / 2);
        EXPECT_EQ(ex.frame.lineLength, kPitch / 4);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ex.frame.data) % kFrameDataAlign, 0u);
        const auto* plane = static_cast<const uint8_t*>(ex.frame.data);
        for (uint32_t row = 0; row < kLines / 2; ++row)
            EXPECT_EQ(plane[row * kPitch / 2], uint8_t(c.first + row * 32)) << c.mosaic << " " << c.plane;
    }
    FrameFixture f;
    f.MakeFrame(1, 1, 0);
    ZAGETFRAMEEX ex{};
    // Plane numbers run from 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(com_RetrieveFramePlaneEx(&f.h, f.cam.get(), &ex, 4), ZA_ERR_INVALID_ARGUMENT);
}

TEST(FrameOps, APlaneNeverReadsBeyondTheFrame) {
    FrameFixture f;
    tFLW& frame = f.MakeFrame(4, 1, 0);
    frame.fields[0].xmode.totalLines = 1000; // more than the frame holds
    ZAGETFRAMEEX ex{};
    ASSERT_EQ(com_RetrieveFramePlaneEx(&f.h, f.cam.get(), &ex, 0), ZA_OK);
    // The mode's count alone would give about 500 rows; the bound allows the three that fit and
    // one more.
    EXPECT_LE(ex.frame.totalLines, kLines / 2 + 1);
}

TEST(FrameOps, FieldInformationFollowsVersionAndSize) {
    FrameFixture f;
    f.cam->profile.ModeCnt = 3;
    FLD& current = f.link.runtime->field.current;
    current.fieldNumber = 9;
    // With three modes, raw index 4 is reported as mode 4 - 3 = 1.
    current.xmode.modeIndex = 4; // the raw record of mode 1
    current.xmode.windowX = 16;
    current.xmode.exposureUs = 500;
    current.xmode.gainDb = 7.5;
    current.xmode.mode.Gain[0] = 1.5;
    current.xmode.fieldInfoWord = 0xABCD;
    // A group of members is filled only if the version knows it and the size has room for it:
    // version 2 with 16 bytes leaves windowX alone, with 20 bytes it is set. 0xEE marks a member
    // that must stay untouched.
    const struct {
        uint16_t version, size;
        uint32_t modeIndex, windowX, exposureUs, lastWord;
    } cases[] = {
        {0, 32, 0xEE, 0xEE, 0xEE, 0xEE}, {1, 12, 1, 0xEE, 0xEE, 0xEE}, {2, 16, 1, 0xEE, 0xEE, 0xEE},
        {2, 20, 1, 16, 0xEE, 0xEE},      {3, 28, 1, 16, 500, 0xEE},    {4, 32, 1, 16, 500, 0xABCD},
    };
    for (const auto& c : cases) {
        FIELDINFO info{c.version, c.size, 0, 0xEE, 0xEE, 0, 0, 0, 0xEE, 0.0f, 0xEE};
        ASSERT_EQ(com_GetFieldInfo(&f.h, f.cam.get(), &info), ZA_OK);
        SCOPED_TRACE(testing::Message() << c.version << "/" << c.size);
        EXPECT_EQ(info.fieldNumber, 9u);
        EXPECT_EQ(info.modeIndex, c.modeIndex);
        EXPECT_EQ(info.windowX, c.windowX);
        EXPECT_EQ(info.exposureUs, c.exposureUs);
        EXPECT_EQ(info.lastWord, c.lastWord);
        if (c.version >= 3) {
            // The reported gain is the field's gain less the mode's own first gain: 7.5 - 1.5 =
            // 6.0.
            EXPECT_EQ(info.gainDb, 6.0f);
        }
    }
}

} // namespace
