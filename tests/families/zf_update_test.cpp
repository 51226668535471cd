// zf frame updates: where each field line lands (interlace, gaps, dark rows), packed fields
// through the unpacking into split, Bayer and shaded frames, gap fill and edge repair, lost
// packets, the frame stage and the field block of a packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/ring_fixture.h"
#include "families/zf/zf_frame.h"
#include "families/zf/zf_update.h"
#include "families/zf/zf_worker.h"
#include "families/zf_stream.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"

namespace {

struct PlacementCase {
    const char* name;
    ZfLineLayout layout;
    uint32_t lines;
    std::string rows; // written rows in order, "x" marking a gap duplicate
};

std::string Rows(const ZfLineLayout& layout, uint32_t lines) {
    std::ostringstream out;
    ZfPlaceLines(layout, lines, [&](const ZfRowWrite& w) {
        if (out.tellp() > 0) out << ' ';
        out << w.line << '>' << w.row << (w.extra ? "x" : "");
    });
    return out.str();
}

class ZfPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(ZfPlacement, LinesLandWhereTheLayoutPutsThem) {
    EXPECT_EQ(Rows(GetParam().layout, GetParam().lines), GetParam().rows);
}

constexpr int64_t kNo = kZfNoZone;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ZfPlacement,
    testing::Values(
        // Bottom gap of 2 below a window of rows 0-5: rows 4 and 5 repeat into it, then the
        // lines go on below it.
        PlacementCase{"bottom_gap", {0, 1, false, kNo, 6, 2, 0, 10}, 8,
                      "0>0 1>1 2>2 3>3 4>6x 4>4 5>7x 5>5 6>8 7>9"},
        // Dark rows from row 4 behind a gap of 2, window from row 6: the first window lines
        // repeat up into the gap; line 6 lies at the window origin and is written once.
        PlacementCase{"top_gap_before_the_window", {0, 1, false, 4, kNo, 2, 6, 12}, 7,
                      "0>0 1>1 2>2 3>3 4>4x 4>6 5>5x 5>7 6>8"},
        // The window ends at row 4 and the dark rows start at 6, right behind its gap.
        PlacementCase{"gap_then_dark_rows", {0, 1, false, 6, 4, 2, 0, 12}, 8,
                      "0>0 1>1 2>4x 2>2 3>5x 3>3 4>6 5>7 6>8 7>9"},
        // Both gaps sent by the camera: every line exactly once, in order.
        PlacementCase{"both_gaps_sent", {0, 1, false, kNo, kNo, 2, 0, 6}, 9, "0>0 1>1 2>2 3>3 4>4 5>5"},
        PlacementCase{"two_line_interlace_field_0", {0, 2, true, kNo, kNo, 0, 0, 10}, 9, "0>0 1>1 2>4 3>5 4>8 5>9"},
        PlacementCase{"two_line_interlace_field_1", {2, 2, true, kNo, kNo, 0, 0, 10}, 9, "0>2 1>3 2>6 3>7"},
        PlacementCase{"three_fields_slot_2", {2, 3, false, kNo, kNo, 0, 0, 10}, 9, "0>2 1>5 2>8"},
        PlacementCase{"fewer_lines_than_rows", {0, 1, false, kNo, kNo, 0, 0, 10}, 2, "0>0 1>1"}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(ZfPlacement, LayoutComesFromTheFieldsModeState) {
    tXMODE s{};
    s.mode.dwFields = 2;
    s.mode.dwRDO = 3;
    s.mode.VblackT = 8;
    s.mode.VgapB = 1; // the camera sends the bottom gap
    s.mode.Vorigin = 10;
    s.lines = 100;
    s.totalLines = 130;
    const ZfLineLayout pairs = ZfFieldLayout(s, 1, -3);
    EXPECT_EQ(pairs.first, 2u);
    EXPECT_EQ(pairs.step, 2u);
    EXPECT_TRUE(pairs.pairs);
    EXPECT_EQ(pairs.darkTop, 8);
    EXPECT_EQ(pairs.windowEnd, kZfNoZone);
    EXPECT_EQ(pairs.gap, 0); // a negative gap is none
    EXPECT_EQ(pairs.total, 130u);
    s.mode.dwRDO = 2;
    s.mode.VgapT = 1;
    s.mode.VgapB = 0;
    const ZfLineLayout single = ZfFieldLayout(s, 1, 4);
    EXPECT_EQ(single.first, 1u);
    EXPECT_FALSE(single.pairs);
    EXPECT_EQ(single.darkTop, kZfNoZone);
    EXPECT_EQ(single.windowEnd, 110);
}

constexpr int32_t kWidth = 32; // samples per line: a pitch of 128 bytes
constexpr uint32_t kPitchSamples = 64;
constexpr uint32_t kBits = 12;
constexpr uint32_t kPayload = 40; // groups of 24 bytes run across packets

// A field of `lines` lines sent as packed 12-bit packets and unpacked as the worker does,
// then merged into the camera's frame.
struct FrameFixture : Stream {
    tFLW* frame = nullptr;
    std::vector<uint16_t> samples;

    explicit FrameFixture(uint32_t lines) : Stream(kBits, kPayload, kWidth, lines), samples(Samples(kWidth * lines, kBits)) {
        field->flags = kBits; // as the field's first packet gave it
        tXMODE& s = field->xmode;
        s.mode.dwFields = 1;
        s.mode.VgapT = 1;
        s.mode.VgapB = 1;
        s.mode.Vtotal = int32_t(lines);
        s.mode.HW_BinX = 1;
        s.mode.Hshift = 1; // no edge repair unless a test asks for it
        s.mode.Hactive = 1000;
        s.lines = lines;
        s.totalLines = lines;
    }
    ~FrameFixture() { StreamBlockFree(frame); }
    // Sends the field's packets, leaving out those named.
    void Receive(std::vector<uint32_t> lost = {}) {
        const std::vector<uint8_t> packed = Pack(samples, kBits);
        for (uint32_t n = 0; n * kPayload < packed.size(); ++n)
            if (std::find(lost.begin(), lost.end(), n) == lost.end()) send(packed, n);
    }
    // Sensor column c of frame row r in the split layout.
    uint16_t Split(uint32_t r, uint32_t c) const {
        return frame->data[r * kPitchSamples + c / 2 + (c % 2 ? kPitchSamples / 2 : 0)];
    }
    uint16_t Source(uint32_t line, uint32_t c) const { return samples[line * kWidth + c]; }
};

TEST(ZfFrameUpdate, PackedFieldBecomesSplitLines) {
    FrameFixture f(4);
    f.field->fieldNumber = 6;
    f.Receive();
    ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    ASSERT_NE(f.frame, nullptr);
    EXPECT_EQ(f.frame->pitch, 128u);
    EXPECT_EQ(f.frame->fieldNumber, 6);
    EXPECT_EQ(f.frame->currentSlot, 0);
    EXPECT_EQ(f.frame->fields[0].fieldNumber, 6);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.frame->data) % kFrameDataAlign, 0u);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < kWidth; ++c) ASSERT_EQ(f.Split(r, c), f.Source(r, c)) << r << "," << c;
    EXPECT_EQ(f.cam->frame.bayerFrame, 0u);
}

TEST(ZfFrameUpdate, BayerKeepsSensorOrder) {
    FrameFixture f(4);
    f.Receive();
    ASSERT_EQ(zf_UpdateBayerFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < kWidth; ++c) ASSERT_EQ(f.frame->data[r * kPitchSamples + c], f.Source(r, c));
    EXPECT_EQ(f.cam->frame.bayerFrame, 1u);
}

TEST(ZfFrameUpdate, ShadingCorrectsEachRowWithItsTables) {
    FrameFixture f(4);
    f.Receive();
    const size_t bytes = size_t(4 + 2) * 128; // the tables cover the frame's rows
    std::vector<uint16_t> dark(bytes / 2, 100), gain(bytes / 2, 16384); // gain 1.0
    gain[2 * kPitchSamples] = 24576; // row 2, sensor column 0: gain 1.5
    ASSERT_EQ(zf_UpdateFrameBufferShading(f.cam.get(), f.frame, f.field, reinterpret_cast<uint8_t*>(dark.data()),
                                          reinterpret_cast<uint8_t*>(gain.data())),
              ZA_OK);
    auto shaded = [](int s, int k) { return std::clamp(((s - 100) * 4 * k >> 16) + 16, 0, 4095); };
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < kWidth; ++c)
            ASSERT_EQ(f.Split(r, c), shaded(f.Source(r, c), r == 2 && c == 0 ? 24576 : 16384)) << r << "," << c;
    EXPECT_EQ(zf_UpdateFrameBufferShading(f.cam.get(), f.frame, f.field, nullptr, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

// A window of rows 0-3 with a bottom gap of 2: rows 4 and 5 repeat lines 2 and 3 when the
// gap is filled, and stay black when it is not; lines 4 and 5 land below the gap.
TEST(ZfFrameUpdate, GapRowsRepeatTheirNeighboursOnlyWithGapFill) {
    for (const bool fill : {true, false}) {
        FrameFixture f(6);
        f.cam->zf.gapFill = fill ? 1 : 0;
        f.cam->profile.params.MinGap = 2;
        tXMODE& s = f.field->xmode;
        s.mode.VgapB = 0;
        s.lines = 4;
        s.totalLines = 8;
        s.mode.Vtotal = 8;
        f.Receive();
        ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
        const uint32_t from[8] = {0, 1, 2, 3, 2, 3, 4, 5};
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < kWidth; ++c) {
                const bool gapRow = r == 4 || r == 5;
                ASSERT_EQ(f.Split(r, c), gapRow && !fill ? 0 : f.Source(from[r], c)) << fill << " " << r << "," << c;
            }
    }
}

TEST(ZfFrameUpdate, EdgeColumnsRepeatTheirNeighboursWithoutGapColumns) {
    FrameFixture f(2);
    f.cam->zf.gapFill = 1;
    tMODE& m = f.field->xmode.mode;
    m.Horigin = 4;
    m.dwCx = 20;
    m.Hshift = 0;
    m.HgapL = 1; // 0 < 1 x 1: the left edge is repaired
    m.HgapR = 0;
    m.Hactive = 8; // 8 < 0 + 1 x (20 + 0): the right edge is repaired
    f.Receive();
    ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    for (uint32_t r = 0; r < 2; ++r) {
        // Left: split position 1 takes position 2 (columns 2 <- 4 and 3 <- 5).
        EXPECT_EQ(f.Split(r, 2), f.Source(r, 4));
        EXPECT_EQ(f.Split(r, 3), f.Source(r, 5));
        // Right: split position 12 takes position 11 (columns 24 <- 22 and 25 <- 23).
        EXPECT_EQ(f.Split(r, 24), f.Source(r, 22));
        EXPECT_EQ(f.Split(r, 25), f.Source(r, 23));
        EXPECT_EQ(f.Split(r, 26), f.Source(r, 26));
        EXPECT_EQ(f.Split(r, 1), f.Source(r, 1));
    }
}

TEST(ZfFrameUpdate, LostPacketsAreCountedPerFrame) {
    FrameFixture f(4);
    f.field->xmode.mode.dwFields = 2;
    f.field->fieldNumber = 4;
    f.Receive({1});
    ASSERT_EQ(f.field->lostPackets, 1u);
    ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    EXPECT_EQ(f.frame->lostPackets, 1);
    EXPECT_EQ(f.field->lostPackets, 0u); // taken over by the frame
    f.field->fieldNumber = 5;            // the frame's second field adds its own
    f.field->lostPackets = 2;
    ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    EXPECT_EQ(f.frame->lostPackets, 3);
    EXPECT_EQ(f.frame->currentSlot, 1);
    f.field->fieldNumber = 6; // the next frame starts anew
    ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    EXPECT_EQ(f.frame->lostPackets, 0);
}

TEST(ZfFrameUpdate, FieldsWithoutLinesAreRefused) {
    FrameFixture f(2);
    f.field->xmode.mode.Htotal = 0;
    EXPECT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f.frame, nullptr);
    EXPECT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

// The field says more lines than its block holds: only those it holds are read.
TEST(ZfFrameUpdate, LinesAreBoundByTheFieldsBlock) {
    FrameFixture f(2);
    f.Receive();
    f.field->xmode.transfersPerField = 1000;
    f.field->xmode.totalLines = 1000;
    f.field->xmode.mode.Vtotal = 1000;
    ASSERT_EQ(zf_UpdateFrameBuffer(f.cam.get(), f.frame, f.field), ZA_OK);
    EXPECT_EQ(f.Split(1, 5), f.Source(1, 5));
}

struct StageFixture : RingFixture {
    DeviceHandle handle{};
    StageFixture() : RingFixture(FAMILY_ZF, 4) { handle.link = &link; }
};

TEST(ZfProcessFrame, NeedsASplitFrame) {
    StageFixture s;
    FrameFixture f(4);
    EXPECT_EQ(zf_ProcessFrame(&s.handle, s.cam.get()), ZA_ERR_NO_FRAME);
    f.Receive();
    ASSERT_EQ(zf_UpdateBayerFrameBuffer(s.cam.get(), s.runtime.field.frame, f.field), ZA_OK);
    EXPECT_EQ(zf_ProcessFrame(&s.handle, s.cam.get()), ZA_ERR_RAW_DATA);
    ASSERT_EQ(zf_UpdateFrameBuffer(s.cam.get(), s.runtime.field.frame, f.field), ZA_OK);
    s.cam->filter.outputKind = 7;
    EXPECT_EQ(zf_ProcessFrame(&s.handle, s.cam.get()), ZA_ERR_INVALID_ARGUMENT);
    s.cam->filter.outputKind = 3;
    ASSERT_EQ(zf_ProcessFrame(&s.handle, s.cam.get()), ZA_OK);
    ASSERT_NE(s.runtime.field.cw, nullptr);
}

TEST(ZfCheckFieldBuffer, GivesABlockForTheProfilesFieldWithThePacketsHeader) {
    RingFixture r(FAMILY_ZF, 4);
    r.cam->profile.params.Hfield = 40;
    r.cam->profile.params.Vfield = 10;
    r.cam->modeRing[3].mode.Htotal = 40;
    r.cam->modeRing[3].sequence = 12;
    IH packet{0, 0, 0x0C, 3, 0, 77};
    FLD* field = nullptr;
    ASSERT_EQ(zf_CheckFieldBuffer(r.cam.get(), field, &packet), ZA_OK);
    ASSERT_NE(field, nullptr);
    EXPECT_GE(uint64_t(field->allocSize), sizeof(FLD) + 40 * 2 * 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(field->data) % kFieldDataAlign, 0u);
    EXPECT_EQ(field->fieldNumber, 77);
    EXPECT_EQ(field->flags, 0x0Cu);
    EXPECT_EQ(field->xmode.sequence, 12);
    EXPECT_EQ(field->xmode.mode.Htotal, 40);
    field->lostPackets = 5;
    FLD* const first = field;
    packet.fieldNumber = 78;
    ASSERT_EQ(zf_CheckFieldBuffer(r.cam.get(), field, &packet), ZA_OK);
    EXPECT_EQ(field, first); // large enough: reused
    EXPECT_EQ(field->fieldNumber, 78);
    EXPECT_EQ(field->lostPackets, 0u);
    r.cam->profile.params.Vfield = 20; // a larger field needs a new block
    ASSERT_EQ(zf_CheckFieldBuffer(r.cam.get(), field, &packet), ZA_OK);
    EXPECT_GE(uint64_t(field->allocSize), sizeof(FLD) + 40 * 2 * 20);
    EXPECT_EQ(zf_CheckFieldBuffer(r.cam.get(), field, nullptr), ZA_ERR_INVALID_ARGUMENT);
    FreeFieldBlock(field);
}

} // namespace
