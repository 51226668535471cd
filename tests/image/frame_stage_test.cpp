// Frame stage: scaling, binning, the demosaic arithmetic, the rows a colour conversion writes,
// 14-bit data, refusals and the caller's floating-point state.
#include <gtest/gtest.h>

#include <cstring>

#include "image/demosaic_kernels.h"
#include "image_frames.h"

namespace {

// Runs small synthetic frames through the converters and checks the pixels, header and status that
// come back, and calls the scalar demosaic kernel directly on a hand-made window of raw rows. A
// converter takes the intermediate cw by reference: the tests start it at null, the converter
// allocates it or reuses a matching block, and the test frees it after a successful conversion.
// GreyAt and ColourAt step rows by the pitch in bytes before casting to samples. Success is 1 from
// the MR16 converters, 0 from CR16BGRA64 and 1.0f from C16BGRA64.
uint16_t GreyAt(const CW& cw, int row, int column) {
    return reinterpret_cast<const uint16_t*>(cw.data + row * cw.pitch)[column];
}

const uint16_t* ColourAt(const CW& cw, int row, int column) {
    return reinterpret_cast<const uint16_t*>(cw.data + row * cw.pitch) + 4 * column;
}

TEST(MonoFrame, ScaleFactor) {
    struct Case {
        int32_t black, white;
        int depth;
        uint16_t sample, expected;
    };
    // The results fit a factor of 2^depth / (white - black + 1). At depth 15 that is 32768 / 4096
    // = 8, so 4095 gives 32760 and 4100 would give 32800, limited to 32767. Equal levels would ask
    // for 4096, but one step above black yields only 127, so the factor is capped too. White below
    // black, or a sample below black, gives 0.
    const Case cases[] = {
        {0, 4095, 12, 4095, 4095},  {0, 4095, 12, 100, 100},  {0, 4095, 15, 4095, 32760},
        {0, 4095, 15, 4100, 32767}, {100, 100, 12, 101, 127}, {200, 100, 12, 4000, 0},
        {100, 4195, 12, 50, 0},
    };
    for (const Case& c : cases) {
        auto frame = MakeFrame(16, 2, c.depth, [&](int, int) { return c.sample; });
        tCCT p = DefaultParameters(2);
        p.black = c.black;
        p.white = c.white;
        CW* cw = nullptr;
        ASSERT_EQ(MR16BW16(cw, &frame->record, p), 1);
        EXPECT_EQ(GreyAt(*cw, 1, 15), c.expected) << c.black << " " << c.white << " " << c.depth;
        FreeCW(cw);
    }
}

TEST(MonoFrame, BinnedColumnPairs) {
    auto frame = MakeFrame(8, 2, 12, [](int, int c) { return static_cast<uint16_t>(10 * c); });
    tCCT p = DefaultParameters(2);
    p.binning = 2;
    struct Case {
        uint32_t arrangement;
        uint16_t expected[4];
    };
    // The columns hold 0, 10, .. 70. Arrangement 1 averages direct neighbours, (0 + 10) / 2 = 5;
    // arrangement 2 averages columns two apart, (0 + 20) / 2 = 10 and (10 + 30) / 2 = 20, then
    // moves on by four.
    const Case cases[] = {{1, {5, 25, 45, 65}}, {2, {10, 20, 50, 60}}};
    for (const Case& c : cases) {
        for (FLD& f : frame->record.fields)
            f.xmode.mode.dwRDO = c.arrangement;
        CW* cw = nullptr;
        ASSERT_EQ(MR16BW16(cw, &frame->record, p), 1);
        EXPECT_EQ(cw->width, 4);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(GreyAt(*cw, 0, k), c.expected[k]) << c.arrangement << " " << k;
        FreeCW(cw);
    }
}

TEST(MonoFrame, FourChannelsAndHeader) {
    auto frame = MakeFrame(20, 3, 12, [](int r, int c) { return static_cast<uint16_t>(r * 100 + c); });
    frame->record.statistics[0] = 33.5;
    tCCT p = DefaultParameters(8);
    CW* cw = nullptr;
    ASSERT_EQ(MR16BGRA64(cw, &frame->record, p), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cw->data) % 128, 0u);
    // Not an equality, since padding for the 128-byte alignment may lie between the header and the
    // first row.
    EXPECT_GE(cw->data, reinterpret_cast<uint8_t*>(cw) + sizeof(CW));
    EXPECT_EQ(cw->fields[1].bytesPerPixel, 8u);
    EXPECT_EQ(cw->statistics[0], 33.5);
    EXPECT_EQ(cw->fieldNumber, 7u);
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(ColourAt(*cw, 2, 13)[ch], 213);
    // Same geometry again: the block is reused.
    CW* before = cw;
    ASSERT_EQ(MR16BGRA64(cw, &frame->record, p), 1);
    EXPECT_EQ(cw, before);
    FreeCW(cw);
}

// The demosaic kernels on a 7-row window of raw rows.
struct RawWindow {
    uint16_t samples[7][2][32]{}; // rows r - 2 .. r + 4, halves, 32 pairs
    RawRows rows() {
        RawRows r;
        for (int i = 0; i < 7; ++i)
            r.row[i] = &samples[i][0][0];
        // Distance in samples from a row's first half to its second. The row pointers refer into
        // this object, so the window must outlive the RawRows.
        r.half = 32;
        return r;
    }
    void Fill(uint16_t x) {
        for (auto& row : samples)
            for (auto& half : row)
                for (auto& s : half)
                    s = x;
    }
};

ColourCoefficients Weights(double sharpness) {
    auto frame = MakeFrame(8, 8, 12, [](int, int) { return uint16_t{0}; });
    tCCT p = DefaultParameters(8);
    p.sharpness = sharpness;
    ColourCoefficients k{};
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(InitMX(k, frame->record, p, 0));
    return k;
}

template <Demosaic K> DemosaicBlock Interpolate(RawWindow& w, const ColourCoefficients& k) {
    DemosaicBlock blk{};
    // Output starts at pair 8, so pixel 2k of a block row belongs to window index 8 + k and has
    // samples on both sides of it.
    DemosaicScalar<K, false>(w.rows(), 8, 32, 32, DemosaicWeights<pix::ScalarOps>(k), blk);
    return blk;
}

TEST(Demosaic, UniformFieldGivesFourTimesTheValue) {
    RawWindow w;
    w.Fill(1000);
    const ColourCoefficients plain = Weights(0);
    for (const DemosaicBlock& blk :
         {Interpolate<Demosaic::Int9>(w, plain), Interpolate<Demosaic::IntX>(w, Weights(3)),
          Interpolate<Demosaic::Int9B2>(w, plain)}) {
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(blk.g[row][i], 4000 + kDemosaicBias);
                EXPECT_EQ(blk.r[row][i], 4000 + kDemosaicBias);
                EXPECT_EQ(blk.b[row][i], 4000 + kDemosaicBias);
            }
    }
    w.Fill(4095);
    const DemosaicBlock sharp = Interpolate<Demosaic::Int9>(w, Weights(1));
    // Green is exactly 4 x 4095 because its weights 24576 and 8192 differ by exactly 16384. The
    // red weights 21845 and 10923 are rounded thirds, which costs red one unit.
    EXPECT_EQ(sharp.g[0][0], 16380 + kDemosaicBias);
    EXPECT_EQ(sharp.r[0][0], 16379 + kDemosaicBias);
}

TEST(Demosaic, PlainBilinearWithoutSharpness) {
    RawWindow w;
    for (int i = 0; i < 7; ++i)
        for (int h = 0; h < 2; ++h)
            for (int n = 0; n < 32; ++n)
                w.samples[i][h][n] = static_cast<uint16_t>((i * 977 + h * 131 + n * 61) % 4096);
    const DemosaicBlock blk = Interpolate<Demosaic::Int9>(w, Weights(0));
    for (int k = 0; k < 8; ++k) {
        const int n = 8 + k; // red at rows r and r + 2 (window rows 2 and 4), even half
        // Weights 9, 3, 3 and 1 add up to 16, and the shift by 2 leaves four times the mean. For k
        // = 0: 9 x 2442 + 3 x 2503 + 3 x 300 + 361 = 30748, and 30748 >> 2 = 7687.
        const int expected = (9 * w.samples[2][0][n] + 3 * w.samples[2][0][n + 1] + 3 * w.samples[4][0][n] +
                              w.samples[4][0][n + 1]) >>
                             2;
        EXPECT_EQ(blk.r[0][2 * k], expected + kDemosaicBias) << k;
    }
}

TEST(Demosaic, SharpeningNeverGoesNegative) {
    RawWindow w;
    // Pixel 0 interpolates red from pairs 8 and 9 only, so this sample at pair 10 can reach it
    // through the sharpening term alone.
    w.samples[2][0][10] = 4095;
    const DemosaicBlock blk = Interpolate<Demosaic::Int9>(w, Weights(5.99));
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 16; ++i)
            EXPECT_GE(blk.r[row][i], kDemosaicBias);
    EXPECT_EQ(blk.r[0][0], kDemosaicBias); // a neighbour: sharpening term larger than the main term
}

// Intermediate rows written by a colour conversion: pairs from row 2 while below rows - 2.
TEST(ColourFrame, RowsWritten) {
    struct Case {
        int rows, first, last; // last < first: none
    };
    // With 4 rows, 2 < 2 fails and nothing is written; with 6 only the pair at 2 passes; with 9
    // the pairs at 2, 4 and 6 are below 7, giving rows 2 to 7.
    for (const Case& c : {Case{4, 0, -1}, Case{6, 2, 3}, Case{9, 2, 7}}) {
        auto frame = MakeFrame(32, c.rows, 12, [](int, int) { return uint16_t{2000}; });
        tCCT p = DefaultParameters(8);
        CW* cw = nullptr;
        ASSERT_EQ(CR16BGRA64(cw, &frame->record, p, 0), 0);
        // Unwritten rows are recognised by reading 0, which is why each case begins with a new
        // intermediate and a non-zero scene.
        for (int r = 0; r < c.rows; ++r)
            EXPECT_EQ(ColourAt(*cw, r, 5)[1] != 0, r >= c.first && r <= c.last) << c.rows << " row " << r;
        FreeCW(cw);
    }
}

TEST(ColourFrame, FourteenBitDataIsTheTwelveBitPathTimesFour) {
    auto sample = [](int r, int c) { return static_cast<uint16_t>((r * 1013 + c * 37) % 16384); };
    auto f14 = MakeFrame(40, 10, 14, sample);
    auto f12 = MakeFrame(40, 10, 12, [&](int r, int c) { return static_cast<uint16_t>(sample(r, c) >> 2); });
    // Kept at four times the 12-bit frame's value, like the samples, so both frames describe the
    // same scene.
    f14->record.statistics[0] = 400;
    f12->record.statistics[0] = 100;
    tCCT p = DefaultParameters(8);
    p.gammaY = 0.45;
    p.sharpness = 1;
    CW* a = nullptr;
    CW* b = nullptr;
    ASSERT_EQ(CR16BGRA64(a, &f14->record, p, 0), 0);
    ASSERT_EQ(CR16BGRA64(b, &f12->record, p, 0), 0);
    EXPECT_EQ(FrameDepth(f14->record), 14u);
    // Ten rows give the pairs at 2, 4 and 6, so only rows 2 to 7 hold converted pixels.
    for (int r = 2; r < 8; ++r)
        for (int c = 0; c < 40; ++c)
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(ColourAt(*a, r, c)[ch], ColourAt(*b, r, c)[ch] * 4);
    FreeCW(a);
    FreeCW(b);
}

TEST(FrameStage, Refusals) {
    auto frame = MakeFrame(32, 8, 12, [](int, int) { return uint16_t{1}; });
    CW* cw = nullptr;
    tCCT grey = DefaultParameters(2), colour = DefaultParameters(8);
    EXPECT_EQ(MR16BW16(cw, nullptr, grey), 0);
    // For this converter 0 is also the success status, so a null frame shows only in cw staying
    // null, as checked further down.
    EXPECT_EQ(CR16BGRA64(cw, nullptr, colour, 0), 0);
    EXPECT_EQ(MR16BGRA64(cw, &frame->record, grey), kStatusRefused); // intermediate kind mismatch
    tCCT binned = colour;
    binned.binning = 5;
    EXPECT_EQ(CR16BGRA64(cw, &frame->record, binned, 0), kStatusRefused);
    for (uint32_t depth : {0u, 13u, 15u}) {
        for (FLD& f : frame->record.fields)
            f.flags = depth;
        EXPECT_EQ(CR16BGRA64(cw, &frame->record, colour, 0), kStatusRefused) << depth;
    }
    for (FLD& f : frame->record.fields)
        f.flags = 0;
    EXPECT_EQ(MR16BW16(cw, &frame->record, grey), kStatusRefused);
    // A valid depth again, so that the next refusal can come only from the pitch.
    for (FLD& f : frame->record.fields)
        f.flags = 12;
    // 32 samples of 2 bytes need 64 bytes per line.
    frame->record.pitch = 32; // shorter than a line
    EXPECT_EQ(MR16BW16(cw, &frame->record, grey), kStatusRefused);
    EXPECT_EQ(cw, nullptr);
    auto za = MakeZaFrame(33, 8, [](int, int) { return uint16_t{1}; });
    EXPECT_EQ(C16BGRA64(cw, &za->record, colour), 0.0f); // odd za line width
}

// A monochrome za frame (mosaic code 0) in a colour intermediate stays grey across a vertical
// edge (a mosaic's demosaicing would give its neighbours unequal channels), white balance or not.
TEST(ColourFrame, AZaFrameWithoutAMosaicGivesGreyPixels) {
    auto za = MakeZaFrame(64, 12, [](int, int c) { return static_cast<uint16_t>(c < 30 ? 400 : 2400); });
    za->record.mosaic = 0;
    tCCT p = DefaultParameters(8);
    p.kR = 1.3, p.kB = 0.7;
    CW* cw = nullptr;
    ASSERT_EQ(C16BGRA64(cw, &za->record, p), 1.0f);
    for (int row = 2; row < 8; ++row)
        for (int column = 0; column < cw->width; ++column) {
            const uint16_t* px = ColourAt(*cw, row, column);
            ASSERT_EQ(px[0], px[1]) << row << " " << column;
            ASSERT_EQ(px[1], px[2]) << row << " " << column;
        }
    EXPECT_NE(ColourAt(*cw, 4, 4)[1], ColourAt(*cw, 4, 40)[1]); // both sides of the edge are there
    FreeCW(cw);
}

// Allocated lines times the intermediate's pitch that reach 2^32 bytes: a 32-bit size would wrap
// to a block of no pixel rows, into which the converter would then write the frame's rows.
TEST(FrameStage, IntermediateBeyondFourGigabytesIsNotAllocated) {
    auto frame = MakeFrame(64, 4, 12, [](int, int) { return uint16_t{1}; });
    struct Case {
        uint32_t bytesPerPixel;
        int32_t lines; // 2^32 bytes of intermediate rows
    };
    // A row takes 64 x 2 = 128 or 64 x 8 = 512 bytes, and 128 x 2^25 = 512 x 2^23 = 2^32. The
    // frame really holds 4 rows, so the size must be rejected before any row is converted.
    for (const Case& c : {Case{2, 1 << 25}, Case{8, 1 << 23}}) {
        for (FLD& f : frame->record.fields)
            f.xmode.mode.Vtotal = c.lines;
        tCCT p = DefaultParameters(c.bytesPerPixel);
        CW* cw = nullptr;
        const int status =
            c.bytesPerPixel == 2 ? MR16BW16(cw, &frame->record, p) : CR16BGRA64(cw, &frame->record, p, 0);
        EXPECT_EQ(status, kStatusNoMemory) << c.bytesPerPixel;
        EXPECT_EQ(cw, nullptr);
        FreeCW(cw);
    }
}

// A line width of 2^31 or more doubles past 32 bits: it must not pass for one that fits the pitch.
TEST(FrameStage, LineWidthBeyondThePitchIsRefusedWithoutWrapping) {
    auto frame = MakeFrame(32, 4, 12, [](int, int) { return uint16_t{1}; });
    for (FLD& f : frame->record.fields)
        f.xmode.mode.Htotal = INT32_MIN + 1; // twice it is 2 in 32 bits
    tCCT grey = DefaultParameters(2), colour = DefaultParameters(8);
    // Binning keeps the intermediate small enough to allocate; otherwise the status could be
    // kStatusNoMemory and the width check would go untested.
    grey.binning = 16; // an intermediate row the allocation limits admit
    colour.binning = 6;
    CW* cw = nullptr;
    EXPECT_EQ(MR16BW16(cw, &frame->record, grey), kStatusRefused);
    EXPECT_EQ(CR16BGRA64(cw, &frame->record, colour, 0), kStatusRefused);
    EXPECT_EQ(cw, nullptr);
}

TEST(ColourFrame, LeavesTheCallersFloatingPointStateAlone) {
    auto frame =
        MakeFrame(48, 10, 12, [](int r, int c) { return static_cast<uint16_t>((r * 311 + c * 97) % 4096); });
    tCCT p = DefaultParameters(8);
    p.gammaY = 0.45;
    CW* plain = nullptr;
    ASSERT_EQ(CR16BGRA64(plain, &frame->record, p, 0), 0);
    const unsigned saved = _mm_getcsr();
    const unsigned odd =
        (saved & ~0x6000u) | 0x6000u | 0x8040u; // round toward zero, flush and denormals to zero
    _mm_setcsr(odd);
    CW* cw = nullptr;
    const int status = CR16BGRA64(cw, &frame->record, p, 0);
    const unsigned after = _mm_getcsr();
    // Restored before the assertions, since a failing ASSERT leaves the test at once and later
    // tests would run with the odd rounding.
    _mm_setcsr(saved);
    ASSERT_EQ(status, 0);
    // Compares the whole register, including the sticky exception flags, so flags raised by the
    // conversion must not reach the caller either.
    EXPECT_EQ(after, odd);
    // Equal pixels show that the conversion does not take over the caller's rounding mode.
    EXPECT_EQ(Pixels(*cw), Pixels(*plain));
    FreeCW(cw);
    FreeCW(plain);
}

} // namespace
