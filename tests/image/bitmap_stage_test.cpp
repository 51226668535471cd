// Bitmap stage: sample mapping, row fill, transposition, converter choice and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "image_frames.h"

namespace {

// A monochrome intermediate of constant value: white (2^D) when white level = sample.
CW* Intermediate(int w, int rows, int depth, uint16_t sample, int32_t white, bool colour) {
    // The same sample everywhere makes the result independent of which pixel a test reads.
    auto frame = MakeFrame(w, rows, depth, [&](int, int) { return sample; });
    frame->record.perFrame[0] = 42;
    // 8 and 2 are the bytes of one intermediate pixel, four 16-bit samples or one, and have to
    // agree with the converter called below.
    tCCT p = DefaultParameters(colour ? 8 : 2);
    p.white = white;
    // Starts null and is filled by the converter. The caller owns the result and releases it with
    // FreeCW.
    CW* cw = nullptr;
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ((colour ? MR16BGRA64 : MR16BW16)(cw, &frame->record, p, Impl::Sse2), 1);
    return cw;
}

// White is 4096 at depth 12, one more than 12 bits hold. Shifted down to a byte it gives 4096 >> 4
// = 256, which must end as 255 and not wrap to black; the 16-bit converters pass 4096 on as it is.
TEST(BitmapStage, WhiteStaysWhite) {
    CW* colour = Intermediate(12, 3, 12, 2048, 2048, true); // v = 4096
    CW* grey = Intermediate(12, 3, 12, 2048, 2048, false);
    ASSERT_EQ(reinterpret_cast<uint16_t*>(colour->data)[0], 4096);
    struct Case {
        BitmapConverter convert;
        CW* cw;
        uint32_t bpp;
        int expected; // every sample of the first pixel
    };
    for (const Case& c :
         {Case{CR64BGRA32, colour, 4, 255}, Case{CR64BGR24, colour, 3, 255},
          Case{CR64BGR24PL, colour, 3, 255}, Case{CR64BW8, colour, 1, 255}, Case{MR16BWBMP8, grey, 1, 255},
          Case{CR64BGRA64, colour, 8, 4096}, Case{MR16BWBMP16, grey, 2, 4096}}) {
        auto b = MakeBitmap(0, 0, 12, 3, c.bpp);
        // The implementation is named because default arguments do not apply to a call through a
        // function pointer.
        ASSERT_EQ(c.convert(&b->record, c.cw, Impl::Sse2), 1);
        const uint8_t* d = b->record.data;
        // Bitmaps of 8 or 2 bytes per pixel hold 16-bit samples, the others bytes.
        const int value = c.bpp == 8 || c.bpp == 2 ? reinterpret_cast<const uint16_t*>(d)[0] : d[0];
        EXPECT_EQ(value, c.expected) << c.bpp;
    }
    FreeCW(colour);
    FreeCW(grey);
}

TEST(BitmapStage, ZaSixteenBitSaturates) {
    // The step from white to dark lies between columns 31 and 32. The bitmap below starts at
    // column 31, so its first two pixels show both levels.
    auto frame = MakeZaFrame(64, 4, [](int, int c) { return static_cast<uint16_t>(c < 32 ? 2048 : 100); });
    tCCT p = DefaultParameters(8);
    p.white = 2048;
    CW* cw = nullptr;
    ASSERT_EQ(M16BGRA64(cw, &frame->record, p), 1);
    auto b = MakeBitmap(31, 0, 4, 2, 8);
    ASSERT_EQ(C64BGRA64(&b->record, cw), 1);
    const uint16_t* px = reinterpret_cast<const uint16_t*>(b->record.data);
    EXPECT_EQ(px[0], 65535); // 4096 x 16
    EXPECT_EQ(px[4], 3200);  // 100 scaled to 200, times 16
    FreeCW(cw);
}

// The bitmap is 5 pixels wide with rows of 8, and the two converters differ in what they leave in
// the last 3: the grey one writes zeros, the colour one goes on with image pixels. Sample 1600
// appears as 1600 >> 4 = 100.
TEST(BitmapStage, RowEndsUpToTheStride) {
    CW* grey = Intermediate(16, 2, 12, 1600, 4095, false);
    CW* colour = Intermediate(16, 2, 12, 1600, 4095, true);
    auto g8 = MakeBitmap(0, 0, 5, 2, 1);
    ASSERT_EQ(MR16BWBMP8(&g8->record, grey), 1);
    auto bgr = MakeBitmap(0, 0, 5, 2, 3);
    ASSERT_EQ(CR64BGR24(&bgr->record, colour), 1);
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(g8->record.data[row * 8 + x], x < 5 ? 100 : 0) << x;
            // Offset 1 takes the middle byte of a pixel. Columns 5 to 7 exist in the 16-pixel
            // intermediate and hold the same value.
            EXPECT_EQ(bgr->record.data[(row * 8 + x) * 3 + 1], 100) << x; // pixels past the width too
        }
    }
    FreeCW(grey);
    FreeCW(colour);
}

// Both variants read one intermediate into separate bitmaps. Widths 1 to 7 from column 1 exercise
// short rows and leftover pixels, and comparing whole buffers also covers what is written past the
// width.
TEST(BitmapStage, OtherVendorVariantIsIdentical) {
    CW* cw = Intermediate(16, 3, 12, 777, 4095, true);
    for (uint32_t width = 1; width <= 7; ++width) {
        auto a = MakeBitmap(1, 0, width, 3, 4), b = MakeBitmap(1, 0, width, 3, 4);
        ASSERT_EQ(CR64BGRA32(&a->record, cw), 1);
        ASSERT_EQ(CR64BGRA32_AMD(&b->record, cw), 1);
        EXPECT_EQ(Bytes(*a), Bytes(*b)) << width;
    }
    FreeCW(cw);
}

// With 6 bits per sample there is nothing left for the byte output, so even a nearly white 60 of
// 63 gives 0. The 16-bit output keeps the 60.
TEST(BitmapStage, DepthBelowEightGivesBlackBytes) {
    CW* cw = Intermediate(16, 2, 6, 60, 63, true);
    auto b8 = MakeBitmap(0, 0, 16, 2, 4), b16 = MakeBitmap(0, 0, 16, 2, 8);
    ASSERT_EQ(CR64BGRA32(&b8->record, cw), 1);
    ASSERT_EQ(CR64BGRA64(&b16->record, cw), 1);
    EXPECT_EQ(b8->record.data[5], 0);
    EXPECT_EQ(reinterpret_cast<const uint16_t*>(b16->record.data)[4], 60);
    FreeCW(cw);
}

TEST(BitmapStage, TransposedTakesColumns) {
    // 16 times (row + column) survives the shift by 4 as row + column, so a byte tells which
    // intermediate pixel it came from.
    auto frame = MakeZaFrame(64, 20, [](int r, int c) { return static_cast<uint16_t>(16 * (r + c)); });
    tCCT p = DefaultParameters(8);
    CW* cw = nullptr;
    ASSERT_EQ(M16BGRA64(cw, &frame->record, p), 1);
    // The start 3, 2 still means column and row of the intermediate. Bitmap x therefore runs down
    // rows 2 to 18 of the 20, and y along columns 3 to 7.
    auto b = MakeBitmap(3, 2, 17, 5, 1); // 17 intermediate rows become 17 columns
    ASSERT_EQ(C64BW8_90(&b->record, cw), 1);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 17; ++x) {
            const int r = 2 + x, c = 3 + y; // intermediate pixel (row, column)
            // The stride is 20 because 17 bytes are rounded up to a multiple of 4. At x = 16, y =
            // 4 the expected value is 18 + 7 = 25.
            EXPECT_EQ(b->record.data[y * 20 + x], (16 * (r + c)) >> 4) << x << "," << y;
        }
        // The transposed converter leaves the row padding alone, unlike the two converters in
        // RowEndsUpToTheStride.
        for (int x = 17; x < 20; ++x)
            EXPECT_EQ(b->record.data[y * 20 + x], 0xA5); // not written
    }
    EXPECT_EQ(b->record.statistics[0], 0.0); // per-frame block copied (black level 0)
    FreeCW(cw);
}

// The region itself fits, 17 of 20 rows and 5 of 64 columns, so the refusal can come from nothing
// but the row length.
TEST(BitmapStage, TransposedRowsWiderThanTheStrideAreRefused) {
    auto frame = MakeZaFrame(64, 20, [](int, int) { return uint16_t{16}; });
    tCCT p = DefaultParameters(8);
    CW* cw = nullptr;
    ASSERT_EQ(M16BGRA64(cw, &frame->record, p), 1);
    for (BitmapConverter convert : {C64BW8_90, C64BGRA32_90}) {
        // The buffer has to match the converter's pixel size, or the row check would be tested
        // with the wrong stride.
        const uint32_t bpp = convert == C64BW8_90 ? 1 : 4;
        auto b = MakeBitmap(0, 0, 4, 5, bpp); // a buffer of 4 x 5 pixels
        b->record.width = 17;                 // rows of 17 pixels would run past the buffer's end
        EXPECT_EQ(convert(&b->record, cw, Impl::Sse2), kStatusRefused);
        // The buffer still holds its fill value throughout, which shows that the check comes
        // before the first write.
        EXPECT_EQ(Bytes(*b), std::vector<uint8_t>(b->bytes, 0xA5));
    }
    FreeCW(cw);
}

// A missing intermediate gives 0, while one that does not suit the bitmap gives kStatusRefused.
// The same bitmap is changed step by step, so a field must be put back before the next one is
// tried.
TEST(BitmapStage, Refusals) {
    CW* colour = Intermediate(16, 4, 12, 100, 4095, true);
    CW* grey = Intermediate(16, 4, 12, 100, 4095, false);
    auto b = MakeBitmap(0, 0, 16, 4, 4);
    EXPECT_EQ(CR64BGRA32(&b->record, nullptr), 0);
    EXPECT_EQ(CR64BGRA32(&b->record, grey), kStatusRefused); // intermediate of the other kind
    b->record.zoom = 2; // a region of 32 x 8 intermediate pixels
    EXPECT_EQ(CR64BGRA32(&b->record, colour), kStatusRefused);
    // Stays 0 for the remaining checks, which therefore work on a region the size of the bitmap.
    b->record.zoom = 0; // taken as 1
    EXPECT_EQ(CR64BGRA32(&b->record, colour), 1);
    b->record.roiX = 1; // one column past the intermediate
    EXPECT_EQ(CR64BGRA32(&b->record, colour), kStatusRefused);
    // Put back so that the fifth row, one more than the intermediate has, is the sole reason for
    // the next refusal.
    b->record.roiX = 0;
    b->record.height = 5;
    EXPECT_EQ(CR64BGRA32(&b->record, colour), kStatusRefused);
    FreeCW(colour);
    FreeCW(grey);
}

// The 2 x 2 means of an intermediate, written over its top-left quarter in place: what a
// bitmap at zoom 2 shows of it at zoom 1.
void HalveInPlace(CW& cw, int bpp, bool za) {
    // The two kinds of intermediate keep their row count in different fields; the caller tells
    // which one applies.
    const int32_t rows = za ? int32_t(cw.za.rows) : cw.rows;
    // Derived from the pitch, so padding pixels at the row end are averaged too.
    const int32_t pixels = cw.pitch / bpp;
    auto at = [&](int32_t row, int32_t column, int c) {
        return reinterpret_cast<uint16_t*>(cw.data + size_t(row) * cw.pitch + size_t(column) * bpp) + c;
    };
    // Rounds halves up, and is applied to pairs and then to their results, which is not the same
    // as one mean of four. For 0, 1, 0, 0 the steps give 1, 0 and then 1, where a single rounded
    // mean would give 0.
    auto mean = [](uint32_t a, uint32_t b) { return (a + b + 1) >> 1; };
    // Going up in rows and columns makes the in-place write work: the source block at 2y, 2x is
    // not overwritten before it is read. Row 0 writes column x after reading 2x and 2x + 1. An odd
    // last row or column is left out.
    for (int32_t y = 0; 2 * y + 1 < rows; ++y)
        for (int32_t x = 0; 2 * x + 1 < pixels; ++x)
            for (int c = 0; c < bpp / 2; ++c)
                *at(y, x, c) = uint16_t(mean(mean(*at(2 * y, 2 * x, c), *at(2 * y, 2 * x + 1, c)),
                                             mean(*at(2 * y + 1, 2 * x, c), *at(2 * y + 1, 2 * x + 1, c))));
}

// Zoom 2: every converter shows the 2 x 2 means of the intermediate, as the same converter at
// zoom 1 shows an intermediate halved beforehand; the region must hold twice the bitmap.
TEST(BitmapStage, ZoomTwoShowsTheMeansOfTwoByTwoBlocks) {
    // Varies along both directions with a small product term, so that swapped rows and columns or
    // a wrong neighbour change the result. The remainder keeps it within 12 bits.
    auto sample = [](int r, int c) { return uint16_t((r * 397 + c * 131 + (r * c) % 7) % 4096); };
    struct Case {
        const char* name;
        BitmapConverter convert;
        bool za, colour;
        uint32_t bpp;
        bool planar;
    };
    const Case cases[] = {
        {"CR64BGRA32", CR64BGRA32, false, true, 4, false},  {"CR64BGRA64", CR64BGRA64, false, true, 8, false},
        {"CR64BGR24", CR64BGR24, false, true, 3, false},    {"CR64BGR48PL", CR64BGR48PL, false, true, 6, true},
        {"CR64BW8", CR64BW8, false, true, 1, false},        {"MR16BWBMP8", MR16BWBMP8, false, false, 1, false},
        {"MR16BWBMP16", MR16BWBMP16, false, false, 2, false}, {"C64BGRA32", C64BGRA32, true, true, 4, false},
        {"C64BW8", C64BW8, true, true, 1, false},           {"C64BGRA32_90", C64BGRA32_90, true, true, 4, false},
        {"C64BW8_90", C64BW8_90, true, true, 1, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Transposed converters swap the limits: the bitmap width uses up intermediate rows, 2 x
        // 13 = 26 of 30.
        const bool transposed = t.convert == C64BGRA32_90 || t.convert == C64BW8_90;
        const int w = 64, rows = 30;
        CW* cw = nullptr;
        tCCT p = DefaultParameters(t.colour ? 8 : 2);
        // Both are declared out here so that the frame in use lives until the end of the pass; the
        // other stays null.
        std::unique_ptr<TestFrame> frame;
        std::unique_ptr<TestZaFrame> zaFrame;
        if (t.za) {
            zaFrame = MakeZaFrame(w, rows, sample);
            ASSERT_EQ((t.colour ? M16BGRA64 : M16BW16)(cw, &zaFrame->record, p, Impl::Sse2), 1);
        } else {
            frame = MakeFrame(w, rows, 12, sample);
            ASSERT_EQ((t.colour ? MR16BGRA64 : MR16BW16)(cw, &frame->record, p, Impl::Sse2), 1);
        }
        // 13 x 9 bitmap pixels from 26 x 18 intermediate pixels (transposed: 18 columns of 26 rows).
        const uint32_t width = 13, height = 9;
        auto zoomed = MakeBitmap(0, 0, width, height, t.bpp, t.planar);
        auto zoomedScalar = MakeBitmap(0, 0, width, height, t.bpp, t.planar);
        zoomed->record.zoom = zoomedScalar->record.zoom = 2;
        // Both zoomed bitmaps have to be made before HalveInPlace, which destroys the full-size
        // data they read.
        ASSERT_EQ(t.convert(&zoomed->record, cw, Impl::Sse2), 1);
        ASSERT_EQ(t.convert(&zoomedScalar->record, cw, Impl::Scalar), 1);
        // 16 bitmap rows (transposed: columns) would take 32 of the 30 intermediate rows.
        auto tooTall = MakeBitmap(0, 0, transposed ? 16 : width, transposed ? height : 16, t.bpp, t.planar);
        tooTall->record.zoom = 2;
        // Height, or width when transposed, is the one thing wrong here: 13 or 9 pixels in the
        // other direction still fit.
        EXPECT_EQ(t.convert(&tooTall->record, cw, Impl::Sse2), kStatusRefused) << "region past the rows";
        // At zoom 3 this needs 12 x 12 intermediate pixels, well within 64 x 30, so the refusal is
        // due to the factor.
        auto small = MakeBitmap(0, 0, 4, 4, t.bpp, t.planar);
        small->record.zoom = 3; // inside the intermediate, but no converter zooms by 3
        EXPECT_EQ(t.convert(&small->record, cw, Impl::Sse2), kStatusRefused);

        HalveInPlace(*cw, t.colour ? 8 : 2, t.za);
        auto reference = MakeBitmap(0, 0, width, height, t.bpp, t.planar);
        // Made at zoom 1 by the scalar path, and serves as reference for both implementations,
        // which must match it byte for byte.
        ASSERT_EQ(t.convert(&reference->record, cw, Impl::Scalar), 1);
        EXPECT_EQ(Bytes(*zoomed), Bytes(*reference));
        EXPECT_EQ(Bytes(*zoomedScalar), Bytes(*reference));
        FreeCW(cw);
    }
}

// The choice depends on the intermediate as well as on the requested format. A grey intermediate
// gets a grey converter with the grey flag on or off, provided the kind is 3; kind 3 on a colour
// one is refused.
TEST(BitmapStage, ConverterChoice) {
    CW* colour = Intermediate(16, 4, 12, 100, 4095, true);
    CW* grey = Intermediate(16, 4, 12, 100, 4095, false);
    struct Case {
        CW* cw;
        bool grey;
        uint32_t kind, layout, bits;
        bool otherVendor;
        BitmapChoice expected;
    };
    // Two outcomes carry no converter: a refusal, and the last row, where kind 5 gives status 0
    // with a null pointer. A caller must therefore test the pointer too and not rely on the
    // status. The vendor flag is tried on the 8-bit BGRA format, where it selects the AMD variant.
    const Case cases[] = {
        {colour, false, 1, 0, 8, false, {0, CR64BGRA32}},
        {colour, false, 1, 0, 8, true, {0, CR64BGRA32_AMD}},
        {colour, false, 0, 0, 16, false, {0, CR64BGRA64}},
        {colour, false, 2, 1, 8, false, {0, CR64BGR24}},
        {colour, false, 2, 2, 16, false, {0, CR64BGR48PL}},
        {colour, true, 1, 0, 8, false, {0, CR64BW8}},
        {grey, true, 3, 0, 16, false, {0, MR16BWBMP16}},
        {grey, false, 3, 2, 8, false, {0, MR16BWBMP8}},
        {grey, false, 1, 0, 8, false, {kStatusRefused, nullptr}},
        {colour, false, 3, 0, 8, false, {kStatusRefused, nullptr}},
        {colour, false, 1, 0, 12, false, {kStatusRefused, nullptr}},
        {colour, false, 5, 0, 8, false, {0, nullptr}},
    };
    for (const Case& c : cases) {
        const BitmapChoice got =
            ChooseBitmapConverter(*c.cw, c.grey, c.kind, c.layout, c.bits, c.otherVendor);
        EXPECT_EQ(got.status, c.expected.status) << c.kind << " " << c.layout << " " << c.bits;
        EXPECT_EQ(got.convert, c.expected.convert) << c.kind << " " << c.layout << " " << c.bits;
    }
    FreeCW(colour);
    FreeCW(grey);
}

} // namespace
