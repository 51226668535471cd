// The za frame record: fields merged line by line, the frame calls' reads of it, its dark
// statistics and the bitmaps made from it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/camera_context.h"
#include "families/field_ring.h"
#include "families/za/za_bitmap.h"
#include "families/za/za_frame.h"
#include "image/bitmap_stage.h"
#include "image/frame_stage.h"
#include "families/frame_processing.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"
#include "za_fixture.h"

using namespace zatest;

namespace {

struct FrameFixture : ZaFixture {
    tFLW*& slot = FrameSlotFor(link.runtime->field, FAMILY_ZA);

    tFLWza* Frame() { return ZaFrame(slot); }
    int32_t Merge(FLD* field) { return za_UpdateFrameBuffer(cam.get(), slot, field); }
    // A one-field frame whose sample (line, column) is scene(line * L + column).
    tFLWza* Frame(const ZaModeRecord& r, const Scene& scene) {
        EXPECT_EQ(Merge(Field(r, 0, scene)), ZA_OK);
        return Frame();
    }
};

// Field f's line l holds 100 f + l in every sample.
Scene Lines(int32_t f, int32_t L) {
    return [f, L](uint64_t i) { return uint16_t(100 * f + i / uint64_t(L)); };
}

TEST(ZaFrameMerge, FieldsLandOnTheirRowsByFieldNumberAndReadout) {
    struct Case {
        int32_t fields, readout, number;
        std::vector<uint32_t> rows; // frame rows of the field's lines 0, 1, 2, ...
    } cases[] = {
        {1, 0, 5, {0, 1, 2, 3}},
        {2, 0, 7, {1, 3, 5, 7}},    // 7 mod 2 = 1: the odd rows
        {2, 0, 4, {0, 2, 4, 6}},
        {2, 3, 7, {2, 3, 6, 7}},    // two-line units
        {2, 3, 2, {0, 1, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fields << " fields, read-out " << c.readout << ", field " << c.number);
        FrameFixture f;
        const ZaModeRecord r = Record(64, 4, c.fields, c.readout);
        ASSERT_EQ(f.Merge(f.Field(r, c.number, Lines(1, 64))), ZA_OK);
        const tFLWza& frame = *f.Frame();
        EXPECT_EQ(frame.record.lines, 4 * c.fields);
        EXPECT_EQ(frame.words.rows, uint32_t(4 * c.fields));
        EXPECT_EQ(frame.fieldNumber, c.number);
        std::vector<uint16_t> expected(size_t(4 * c.fields) * 64, 0);
        for (uint32_t l = 0; l < 4; ++l)
            std::fill_n(expected.begin() + c.rows[l] * 64, 64, uint16_t(100 + l));
        EXPECT_EQ(std::vector<uint16_t>(frame.data, frame.data + expected.size()), expected);
        // One field makes a whole frame only in a one-field mode.
        EXPECT_EQ(za_IsFrameComplete(f.h, f.cam.get()), c.fields == 1 ? 1 : 0);
    }
}

// A two-field frame is complete with its second field only after its first: a stream taken up
// at a second field gives no frame with half its lines missing.
TEST(ZaFrameMerge, AFrameIsCompleteWhenAllItsFieldsCameInOrder) {
    FrameFixture f;
    const ZaModeRecord r = Record(64, 4, 2, 0);
    const struct {
        int32_t number;
        int32_t complete;
    } steps[] = {{7, 0}, {8, 0}, {9, 1}, {10, 0}, {12, 0}, {13, 1}, {15, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "field " << step.number);
        ASSERT_EQ(f.Merge(f.Field(r, step.number, Lines(1, 64))), ZA_OK);
        EXPECT_EQ(za_IsFrameComplete(f.h, f.cam.get()), step.complete);
    }
}

TEST(ZaFrameMerge, PlainBayerAndShadedCopiesMarkTheFrame) {
    FrameFixture f;
    const ZaModeRecord r = Record(64, 4, 2);
    FLD* field = f.Field(r, 1, Lines(2, 64));
    field->flags = 0x80;
    field->fillCount = 3;

    ASSERT_EQ(za_UpdateBayerFrameBuffer(f.cam.get(), f.slot, field), ZA_OK);
    EXPECT_EQ(f.cam->frame.bayerFrame, 1u);
    EXPECT_EQ(f.Frame()->data[64], 200); // row 1: the field's line 0
    EXPECT_EQ(f.Frame()->field.fieldNumber, 1);
    EXPECT_EQ(f.Frame()->flags, 0x80u);
    EXPECT_EQ(f.Frame()->fillCount, 3u);

    // Offset 0, gain 1.0: every sample gains the 16 the correction adds.
    const size_t frameSamples = 64 * 8;
    auto* offset = static_cast<uint16_t*>(std::aligned_alloc(64, frameSamples * 2));
    auto* gain = static_cast<uint16_t*>(std::aligned_alloc(64, frameSamples * 2));
    std::fill_n(offset, frameSamples, 0);
    std::fill_n(gain, frameSamples, 0x4000);
    FLD* next = f.Field(r, 3, Lines(3, 64));
    ASSERT_EQ(za_UpdateFrameBufferShading(f.cam.get(), f.slot, next, reinterpret_cast<uint8_t*>(offset),
                                          reinterpret_cast<uint8_t*>(gain)),
              ZA_OK);
    EXPECT_EQ(f.cam->frame.bayerFrame, 0u);
    EXPECT_EQ(f.Frame()->data[3 * 64 + 5], 300 + 1 + 16);
    EXPECT_EQ(f.Frame()->field.fieldNumber, 1); // the shaded update keeps the header copy
    std::free(offset);
    std::free(gain);

    ASSERT_EQ(f.Merge(f.Field(r, 0, Lines(4, 64))), ZA_OK);
    EXPECT_EQ(f.Frame()->data[0], 400);
    EXPECT_EQ(f.Frame()->data[64], 300 + 16); // row 1 still the shaded field's line 0
    EXPECT_EQ(f.Frame()->field.fieldNumber, 0);
}

TEST(ZaFrameMerge, AFrameOfAnotherSizeIsMadeAnewAndBadFieldsAreRefused) {
    FrameFixture f;
    ASSERT_EQ(f.Merge(f.Field(Record(64, 4, 1), 0, Lines(1, 64))), ZA_OK);
    ASSERT_EQ(f.Merge(f.Field(Record(128, 6, 2), 0, Lines(2, 128))), ZA_OK);
    EXPECT_EQ(f.Frame()->pixelBytes, 128u * 2 * 12);
    EXPECT_EQ(f.Frame()->data[4 * 128], 202); // row 4: line 2
    EXPECT_EQ(f.Frame()->data[11 * 128], 0);  // the odd field not yet merged

    FLD* bad = f.Field(Record(128, 6, 2), 1, Lines(3, 128));
    ZaModeRecord r = FieldRecord(*bad);
    r.lineLength = 96; // no whole unpack step
    SetFieldRecord(*bad, r);
    EXPECT_EQ(f.Merge(bad), ZA_ERR_INVALID_ARGUMENT);
    r.lineLength = 256; // more than the block holds
    SetFieldRecord(*bad, r);
    EXPECT_EQ(f.Merge(bad), ZA_ERR_INVALID_ARGUMENT);
    r.lineLength = 128;
    r.fields = 0;
    SetFieldRecord(*bad, r);
    EXPECT_EQ(f.Merge(bad), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f.Frame()->data[4 * 128], 202);
}

TEST(ZaFrameQueries, WithoutAFrameTheWaitingModeIsDescribedElseTheDataMode) {
    FrameFixture f;
    f.cam->za.record[0] = Record(64, 10, 2);
    f.cam->za.record[1] = Record(128, 20, 1);
    f.cam->za.loadedBank = 1;
    f.cam->za.dataRecord = 1;
    f.cam->za.programReady = 1;
    ZAGETFRAME d{};
    d.data = &d;
    ASSERT_EQ(za_RetrieveFrame(f.h, f.cam.get(), &d), ZA_OK);
    EXPECT_EQ(d.data, nullptr);
    EXPECT_EQ(d.lineLength, 64u);
    EXPECT_EQ(d.totalLines, 20u); // lines per field times fields
    EXPECT_EQ(d.fields, 2u);
    f.cam->za.programReady = 0;
    ASSERT_EQ(za_RetrieveFrame(f.h, f.cam.get(), &d), ZA_OK);
    EXPECT_EQ(d.lineLength, 128u);
    EXPECT_EQ(d.totalLines, 20u);

    ZaModeRecord r = Record(64, 4, 2);
    r.x = 6;
    r.y = 2;
    r.mosaic = 1;
    f.Frame(r, Lines(1, 64));
    ZAGETFRAMEEX ex{};
    f.cam->za.keys.Horigin = 10;
    f.cam->za.keys.Hdummy = 3;
    f.cam->za.keys.HblackRight = 4;
    f.cam->za.keys.Vorigin = 5;
    f.cam->za.keys.Fields = 2;
    ASSERT_EQ(za_RetrieveFrameBayerEx(f.h, f.cam.get(), &ex), ZA_OK);
    EXPECT_EQ(ex.frame.data, f.Frame()->data);
    EXPECT_EQ(ex.frame.x, 6u);
    EXPECT_EQ(ex.frame.y, 2u);
    EXPECT_EQ(ex.frame.mosaic, 1u);
    EXPECT_EQ(ex.frame.totalLines, 8u);
    EXPECT_EQ(ex.frame.bitsPerSample, 12u);
    EXPECT_EQ(ex.Horigin, 10 + 3 + 4 + 6);
    EXPECT_EQ(ex.Vorigin, 5 * 2);
}

TEST(ZaFrameQueries, RawPixelsAddressBothHalvesAndStayInsideTheFrame) {
    FrameFixture f;
    ZaModeRecord r = Record(64, 4, 1);
    r.width = 40;
    const tFLWza* frame = f.Frame(r, [](uint64_t i) { return uint16_t(i); }); // the sample's place
    f.cam->za.keys.Horigin = 4;
    f.cam->za.keys.Hdummy = 2; // the column offset 6 is even: both calls address the same half
    uint16_t v = 0, ex = 0;
    for (uint32_t x : {0u, 1u, 7u, 30u}) {
        ASSERT_EQ(za_GetRawPixel(f.h, f.cam.get(), x, 3, &v), ZA_OK);
        ASSERT_EQ(za_GetRawPixelEx(f.h, f.cam.get(), x + 6, 3, &ex), ZA_OK);
        EXPECT_EQ(v, ex);
        EXPECT_EQ(v, 3 * 64 + x + 6); // column x + 6 of line 3
    }
    EXPECT_EQ(za_GetRawPixel(f.h, f.cam.get(), 40, 0, &v), ZA_ERR_INVALID_ARGUMENT); // the window's width
    EXPECT_EQ(za_GetRawPixel(f.h, f.cam.get(), 0, 4, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za_GetRawPixelEx(f.h, f.cam.get(), 64, 0, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za_GetRawPixel(f.h, f.cam.get(), 0, 0, nullptr), ZA_ERR_INVALID_ARGUMENT);

    // A window wider and higher than the frame's lines: its far places are refused, not read.
    ZaModeRecord& wide = ZaFrame(f.slot)->record;
    wide.width = 1000;
    wide.height = 100;
    EXPECT_EQ(za_GetRawPixel(f.h, f.cam.get(), 900, 0, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(za_GetRawPixel(f.h, f.cam.get(), 0, 50, &v), ZA_ERR_INVALID_ARGUMENT);
    wide.binX2 = 0;
    EXPECT_EQ(za_GetRawPixelEx(f.h, f.cam.get(), 0, 0, &v), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(frame->data[0], 0);
    f.slot = nullptr;
    StreamBlockFree(const_cast<tFLWza*>(frame));
    EXPECT_EQ(za_GetRawPixel(f.h, f.cam.get(), 0, 0, &v), ZA_ERR_INVALID_ARGUMENT);
}

// The plane copy is pinned as it stands: with the colour-filter word 0 every plane starts at the
// frame's first sample, and its rows are the first half of each of the frame's first lines / 2
// lines (the even columns' first half), not every other line: a row of L / 2 bytes is a quarter
// of a line's samples while the description claims half the window's width.
TEST(ZaFrameQueries, PlanesCopyTheFirstQuarterOfTheFirstHalfOfTheLines) {
    FrameFixture f;
    ZAGETFRAMEEX d{};
    EXPECT_EQ(za_RetrieveFramePlaneEx(f.h, f.cam.get(), &d, 0), ZA_ERR_NO_FRAME);
    ZaModeRecord r = Record(64, 8, 1);
    r.width = 48;
    f.Frame(r, [](uint64_t i) { return uint16_t(i); });
    for (uint32_t plane = 0; plane < 4; ++plane) {
        SCOPED_TRACE(plane);
        ASSERT_EQ(za_RetrieveFramePlaneEx(f.h, f.cam.get(), &d, plane), ZA_OK);
        EXPECT_EQ(d.frame.width, 24u);
        EXPECT_EQ(d.frame.height, 4u);
        EXPECT_EQ(d.frame.totalLines, 4u);
        EXPECT_EQ(d.frame.lineLength, 32u); // L / 2
        EXPECT_EQ(d.frame.x, 0u);
        const auto* plane16 = static_cast<const uint16_t*>(d.frame.data);
        for (uint32_t row = 0; row < 4; ++row)
            for (uint32_t k = 0; k < 16; ++k) // L / 2 bytes: 16 samples, the even columns 0-30
                ASSERT_EQ(plane16[row * 16 + k], row * 64 + 2 * k);
    }
}

TEST(ZaDarkStatistics, APlantedLevelAndNoiseAreReported) {
    FrameFixture f;
    // 29 lines: 58 half lines, three parts of n = 2 * 29 / 3 - 1 = 18 steps. Dark lanes at 100 and
    // left lanes at 200 steady, right lanes at 300; dark and right alternate from step to step
    // (by 2 and 4 around their level), restarting with every part.
    const uint32_t L = 64, n = 18;
    ZaModeRecord r = Record(int32_t(L), 29, 1);
    tFLWza* frame = f.Frame(r, [](uint64_t) { return uint16_t(0); });
    for (uint32_t t = 0; t < 58; ++t) {
        uint16_t* half = frame->data + t * (L / 2);
        const int sign = (t % n) % 2 == 0 ? 1 : -1;
        for (int j = 0; j < 4; ++j) {
            half[j] = uint16_t(100 + 2 * sign);
            half[4 + j] = uint16_t(200 + 10 * j);
            half[L / 2 - 4 + j] = uint16_t(300 + 4 * sign);
        }
    }
    std::memset(frame->perFrame + 8, 0x5A, 8); // the double the statistics leave alone
    za_DarkSideInfo(f.h, f.cam.get(), frame);
    const ZaDarkStatistics s = DarkStatisticsOf(*frame);
    const double darkNoise = std::sqrt(4.0 * 4 * (n - 1) / (2.0 * n));
    EXPECT_DOUBLE_EQ(s.darkLevel, 100.0);
    EXPECT_DOUBLE_EQ(s.rightLevel, 300.0);
    for (double left : s.leftLevel) EXPECT_DOUBLE_EQ(left, (200 + 220) / 2.0); // min of each pair
    EXPECT_NEAR(s.darkNoise, darkNoise, 1e-12);
    EXPECT_NEAR(s.columnNoise, darkNoise, 1e-12); // left steady, right twice the dark noise, over 12
    for (const auto& part : s.parts) {
        EXPECT_DOUBLE_EQ(part[0], 100.0);
        EXPECT_DOUBLE_EQ(part[1], 210.0);
        EXPECT_DOUBLE_EQ(part[2], 300.0);
        EXPECT_EQ(part[3], 0.0);
    }
    uint8_t kept[8];
    std::memset(kept, 0x5A, 8);
    EXPECT_EQ(std::memcmp(frame->perFrame + 8, kept, 8), 0);

    // Too few lines for three parts: nothing is measured.
    FrameFixture small;
    tFLWza* tiny = small.Frame(Record(64, 1, 1), [](uint64_t) { return uint16_t(7); });
    za_DarkSideInfo(small.h, small.cam.get(), tiny);
    EXPECT_EQ(DarkStatisticsOf(*tiny).darkLevel, 0.0);
}

struct PipelineFixture : FrameFixture {
    PipelineFixture() {
        ZAFILTER& k = cam->filter;
        k.whiteBalance[0] = k.whiteBalance[1] = k.whiteBalance[2] = 1.0;
        for (int i = 0; i < 4; ++i) k.colorMatrix[i][i] = 1.0;
        k.luminanceGamma = k.chromaGamma = 1.0;
        k.outputBits = 8;
        cam->frame.ceLow = 0;
        cam->frame.ceHigh = 4095;
    }
    tFLWza* Scene() {
        return Frame(Record(256, 24, 1), [](uint64_t i) { return uint16_t((i % 256) * 12 + (i / 256) * 5); });
    }
    CW*& Cw() { return link.runtime->field.cw; }
};

TEST(ZaProcessFrame, NoFrameARawFrameAndAnUnknownKind) {
    PipelineFixture f;
    EXPECT_EQ(za_ProcessFrame(f.h, f.cam.get()), ZA_ERR_NO_FRAME);
    FLD* field = f.Field(Record(256, 24, 1), 0, [](uint64_t) { return uint16_t(50); });
    ASSERT_EQ(za_UpdateBayerFrameBuffer(f.cam.get(), f.slot, field), ZA_OK);
    EXPECT_EQ(za_ProcessFrame(f.h, f.cam.get()), ZA_ERR_RAW_DATA);
    ASSERT_EQ(f.Merge(field), ZA_OK);
    f.cam->filter.outputKind = 4;
    EXPECT_EQ(za_ProcessFrame(f.h, f.cam.get()), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_DOUBLE_EQ(DarkStatisticsOf(*f.Frame()).darkLevel, 50.0); // measured before the kind's test
    EXPECT_EQ(f.Cw(), nullptr);
}

// The slot's bitmap against the scalar kernels run by hand on the same frame.
TEST(ZaBitmap, TheBitmapIsTheScalarPipelinesOnTheFrame) {
    struct Case {
        int32_t kind;
        bool grey;
        int (*frameStage)(CW*&, tFLWza*, tCCT&, Impl);
        BitmapConverter bitmapStage;
    } cases[] = {
        {0, false, M16BGRA64, C64BGRA32},
        {0, true, M16BGRA64, C64BW8},
        {3, true, M16BW16, M16BWBMP8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        PipelineFixture f;
        f.cam->filter.outputKind = c.kind;
        tFLWza* frame = f.Scene();
        ASSERT_EQ(za_ProcessFrame(f.h, f.cam.get()), ZA_OK);
        ZAGETBITMAP bm{};
        ZAGETBITMAPOPT opt{1, 0, c.grey ? 1u : 0u, 0};
        ASSERT_EQ(za_RetrieveBitmapAdv(f.h, f.cam.get(), &bm, &opt), ZA_OK);
        EXPECT_EQ(bm.zoom, 1u); // zoom 0 is 1
        EXPECT_EQ(bm.width, 256u);
        EXPECT_EQ(bm.height, 24u);

        CW* ref = nullptr;
        tCCT p = ConversionParameters(*f.cam, 1);
        ASSERT_EQ(c.frameStage(ref, frame, p, Impl::Scalar), 1);
        ZAGETBITMAP expected = bm;
        std::vector<uint8_t> pixels(size_t(bm.stride) * bm.rows * bm.bytesPerPixel);
        expected.data = pixels.data();
        ASSERT_EQ(c.bitmapStage(&expected, ref, Impl::Scalar), 1);
        EXPECT_EQ(std::memcmp(bm.data, pixels.data(), pixels.size()), 0);
        FreeCW(ref);
        zaFreeBitmap(nullptr, &bm.data);
    }
}

TEST(ZaBitmap, TheBufferComesBeforeTheBitDepthsTest) {
    PipelineFixture f;
    ZAGETBITMAP bm{};
    ZAGETBITMAPOPT opt{1, 0, 1, 1};
    EXPECT_EQ(za_RetrieveBitmapAdv(f.h, f.cam.get(), &bm, &opt), ZA_ERR_NO_FRAME);
    f.Scene();
    ASSERT_EQ(za_ProcessFrame(f.h, f.cam.get()), ZA_OK);
    f.cam->filter.outputBits = 16; // grey from a colour intermediate takes 8 bits only
    EXPECT_EQ(za_RetrieveBitmapAdv(f.h, f.cam.get(), &bm, &opt), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_NE(bm.data, nullptr);
    EXPECT_EQ(bm.bytesPerPixel, 8u);
    opt.zoom = 3;
    EXPECT_EQ(za_RetrieveBitmapAdv(f.h, f.cam.get(), &bm, &opt), ZA_ERR_INVALID_ARGUMENT);
    zaFreeBitmap(nullptr, &bm.data);
}

TEST(ZaBitmap, ZoomTwoAndRotationSwapAndHalveTheGeometry) {
    PipelineFixture f;
    f.Scene();
    ASSERT_EQ(za_ProcessFrame(f.h, f.cam.get()), ZA_OK);
    ZAGETBITMAP bm{};
    ZAGETBITMAPOPT opt{1, 0, 0, 2};
    ASSERT_EQ(za_RetrieveBitmapAdv(f.h, f.cam.get(), &bm, &opt), ZA_OK);
    EXPECT_EQ(bm.width, 128u);
    EXPECT_EQ(bm.height, 12u);
    opt = {1, 1, 0, 1};
    ASSERT_EQ(za_RetrieveBitmapAdv(f.h, f.cam.get(), &bm, &opt), ZA_OK);
    EXPECT_EQ(bm.width, 24u);
    EXPECT_EQ(bm.height, 256u);
    EXPECT_EQ(bm.bytesPerPixel, 4u);
    zaFreeBitmap(nullptr, &bm.data);

    float means[4];
    EXPECT_EQ(za_GetMeans(f.h, f.cam.get(), 0, 0, 64, 4, means), ZA_OK);
    EXPECT_EQ(za_GetMeans(f.h, f.cam.get(), 0, 0, 64, 400, means), ZA_ERR_INVALID_ARGUMENT);
}

} // namespace
