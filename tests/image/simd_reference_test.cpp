// The SSE2, AVX2 and AVX-512 kernels against the scalar reference, bit for bit, over every mosaic
// phase, kernel, output format and the widths and heights that hit every tail, with all buffers
// against guard pages. The wide forms are compared where the processor has them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image_frames.h"
#include "platform/interprocess.h"

namespace {

// A hash of the position rather than a running generator, so a sample depends only on its row,
// column and depth and failures repeat. The mask keeps the low bits: depth 12 gives values from 0
// to 4095.
uint16_t Noise(int r, int c, int depth) {
    uint32_t x = static_cast<uint32_t>(r * 7919 + c * 104729 + 12345);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<uint16_t>(x & ((1u << depth) - 1));
}

// One table row per bitmap converter. bytesPerPixel sizes the output buffer, and transposed marks
// the converters whose bitmap has width and height exchanged.
struct Converter {
    const char* name;
    BitmapConverter convert;
    uint32_t bytesPerPixel;
    bool transposed;
};

const Converter kColourBitmaps[] = {
    {"CR64BGRA32", CR64BGRA32, 4, false},   {"CR64BGRA32_AMD", CR64BGRA32_AMD, 4, false},
    {"CR64BGRA64", CR64BGRA64, 8, false},   {"CR64BGR24", CR64BGR24, 3, false},
    {"CR64BGR48", CR64BGR48, 6, false},     {"CR64BGR24PL", CR64BGR24PL, 3, false},
    {"CR64BGR48PL", CR64BGR48PL, 6, false}, {"CR64BW8", CR64BW8, 1, false},
    {"CR64BW16", CR64BW16, 2, false}};
const Converter kGreyBitmaps[] = {{"MR16BWBMP8", MR16BWBMP8, 1, false},
                                  {"MR16BWBMP16", MR16BWBMP16, 2, false}};
const Converter kZaColourBitmaps[] = {{"C64BGRA32", C64BGRA32, 4, false},
                                      {"C64BGRA64", C64BGRA64, 8, false},
                                      {"C64BW8", C64BW8, 1, false},
                                      {"C64BGRA32_90", C64BGRA32_90, 4, true},
                                      {"C64BW8_90", C64BW8_90, 1, true}};
const Converter kZaGreyBitmaps[] = {{"M16BWBMP8", M16BWBMP8, 1, false}, {"M16BWBMP16", M16BWBMP16, 2, false}};

// Every converter over the whole intermediate and over regions that start off the first column.
template <size_t N>
void CompareBitmaps(CW* simd, CW* scalar, const Converter (&list)[N], const std::string& what) {
    for (const Converter& c : list) {
        for (uint32_t roiX : {0u, 1u, 3u}) {
            // The shifted regions also start one row down, so both offsets are exercised together.
            const uint32_t roiY = roiX ? 1 : 0;
            const uint32_t width = static_cast<uint32_t>(scalar->width),
                           rows = static_cast<uint32_t>(scalar->rows);
            // Skips regions with nothing left. The subtractions below are unsigned and would wrap
            // to huge sizes.
            if (width <= roiX || rows <= roiY) continue;
            // A transposed bitmap takes its width from the rows. For an intermediate 64 wide with
            // 12 rows and roiX 3, the request is 11 wide and 61 high.
            auto a = c.transposed ? MakeBitmap(roiX, roiY, rows - roiY, width - roiX, c.bytesPerPixel)
                                  : MakeBitmap(roiX, roiY, width - roiX, rows - roiY, c.bytesPerPixel);
            // Copies the geometry from the first request, where any exchange of width and height
            // has already been made.
            auto b = MakeBitmap(a->record.roiX, a->record.roiY, a->record.width, a->record.height,
                                c.bytesPerPixel);
            // A failed ASSERT returns from this helper only; the calling test goes on with its
            // next case.
            ASSERT_EQ(c.convert(&a->record, simd, Impl::Sse2), 1) << what << " " << c.name;
            ASSERT_EQ(c.convert(&b->record, scalar, Impl::Scalar), 1) << what << " " << c.name;
            // The comparison covers the whole buffer, so a stray write into the line padding by
            // just one form fails too.
            ASSERT_EQ(Bytes(*a), Bytes(*b)) << what << " " << c.name << " roi " << roiX;
        }
    }
}

// Converts with the scalar reference, and with SSE2, AVX2 and AVX-512 into intermediates against
// a guard page, and compares the intermediates and every bitmap taken from the SSE2 one (the
// bitmap stage has no wide form). `convert` returns true on success.
template <size_t N>
void CompareConversions(const std::function<bool(CW*&, Impl)>& convert, const Converter (&bitmaps)[N],
                        const std::string& what) {
    // Starting from null, the converter makes these two blocks itself, which is why they go to
    // FreeCW at the end. The guarded blocks belong to their GuardedBuffer and must not be passed
    // to it.
    CW* scalar = nullptr;
    CW* like = nullptr;
    ASSERT_TRUE(convert(scalar, Impl::Scalar)) << what;
    // Serves only as the model for size and pixel offset in GuardedLike; its pixels are not
    // compared.
    ASSERT_TRUE(convert(like, Impl::Sse2)) << what;
    for (Impl impl : {Impl::Sse2, Impl::Avx2, Impl::Avx512}) {
        // The avx2 flag gates both wide forms; AVX-512 must pass the next check as well.
        if (impl != Impl::Sse2 && !RetInterProcessData()->avx2) continue;
        if (impl == Impl::Avx512 && !Avx512Usable()) continue;
        const std::string form =
            what + (impl == Impl::Avx512 ? " avx512" : impl == Impl::Avx2 ? " avx2" : " sse2");
        // Each form gets a fresh block, so pixels left by an earlier form cannot hide a missing
        // write.
        GuardedCW guarded = GuardedLike(*like);
        ASSERT_TRUE(convert(guarded.cw, impl)) << form;
        ASSERT_EQ(Pixels(*guarded.cw), Pixels(*scalar)) << form;
        if (impl == Impl::Sse2) CompareBitmaps(guarded.cw, scalar, bitmaps, form);
    }
    FreeCW(scalar);
    FreeCW(like);
}

// Sharpness comes last with a default so that most sweeps can name just the first four values.
struct ColourCase {
    Phase phase;
    int binning;
    int select;
    int depth;
    double sharpness = 1.5;
};

std::string Describe(int w, int rows, const ColourCase& c) {
    return "w " + std::to_string(w) + " rows " + std::to_string(rows) + " phase " +
           std::to_string(static_cast<int>(c.phase)) + " binning " + std::to_string(c.binning) + " select " +
           std::to_string(c.select) + " depth " + std::to_string(c.depth) + " sharpness " +
           std::to_string(c.sharpness);
}

tCCT ColourParameters(const ColourCase& c) {
    tCCT p = DefaultParameters(8);
    // Red and blue gains differ, so exchanging the two channels changes the result.
    p.kR = 1.7;
    p.kB = 1.3;
    p.sharpness = c.sharpness;
    // Each group of four colour coefficients sums to 1, as in 1.4 - 0.3 - 0.1. The matrix is not
    // symmetric, so reading it transposed would give other pixels.
    const double m[16] = {1.4, -0.3, -0.1, 0, -0.2, 1.3, -0.1, 0, 0, -0.4, 1.4, 0, 0, 0, 0, 1};
    std::copy(std::begin(m), std::end(m), p.matrix);
    p.gammaY = 0.45;
    p.gammaC = 0.7;
    p.binning = c.binning;
    p.demosaicSelect = c.select;
    return p;
}

void CheckColour(int w, int rows, const ColourCase& c,
                 GuardedBuffer::Place place = GuardedBuffer::Place::Back) {
    const std::string what = Describe(w, rows, c);
    auto frame = MakeFrame(
        w, rows, c.depth, [&](int r, int col) { return Noise(r, col, c.depth); }, place);
    // MakeFrame leaves every field at mosaic 1 and binning 1. The binning set here has to agree
    // with the one ColourParameters puts into the parameters.
    for (FLD& f : frame->record.fields) {
        f.xmode.mode.zaMosaic = MosaicCode(c.phase);
        f.xmode.mode.dwBinX = c.binning;
    }
    frame->record.statistics[0] = c.depth == 14 ? 256 : 64;
    tCCT p = ColourParameters(c);
    // CR16BGRA64 reports success as 0, unlike the other converters tested here, which return 1;
    // the lambda turns either convention into a bool.
    CompareConversions(
        [&](CW*& cw, Impl impl) { return CR16BGRA64(cw, &frame->record, p, NextLine(c.phase), impl) == 0; },
        kColourBitmaps, what);
}

// The 67 consecutive widths from 65 to 131 cover every remainder modulo 64, hence every tail
// length of steps of 64 pixels or of any divisor of 64.
TEST(SimdMatchesScalar, ColourEveryPhaseAndWidthTail) {
    for (Phase phase : kPhases)
        for (int w = 64 + 1; w <= 64 + 67; ++w)
            CheckColour(w, 9, ColourCase{phase, 1, 0, 12});
}

// Starts at a single row, where a pixel has no neighbours above or below, and uses an odd width.
TEST(SimdMatchesScalar, ColourHeights) {
    for (Phase phase : kPhases)
        for (int rows = 1; rows <= 21; ++rows)
            CheckColour(37, rows, ColourCase{phase, 1, 0, 12});
}

// The other colour tests keep the default Back placement, which catches reads past the end; Front
// is there to catch reads before the first row.
TEST(SimdMatchesScalar, ColourFrameAgainstFrontGuard) {
    for (Phase phase : kPhases)
        for (int w : {2, 17, 48, 99})
            CheckColour(w, 8, ColourCase{phase, 1, 4, 12}, GuardedBuffer::Place::Front);
}

// Widths go from 2 to 158 in steps of 13, so odd and even ones alternate. The smallest is narrower
// than one bin for binnings 3, 4 and 6.
TEST(SimdMatchesScalar, ColourKernelsBinningsAndDepths) {
    for (int binning : {1, 2, 3, 4, 6})
        for (int select : {0, 4})
            for (int depth : {8, 10, 12, 14})
                for (Phase phase : {Phase::RGGB, Phase::GRBG})
                    for (int w = 2; w <= 16 * 6 + 67; w += 13)
                        CheckColour(w, 11, ColourCase{phase, binning, select, depth});
}

// Rows wide enough for runs of wide steps that read in place between the steps at both ends, whose
// reads go through a copy; widths on and off every step's multiple.
TEST(SimdMatchesScalar, ColourWideRows) {
    for (int binning : {1, 2, 4})
        for (int select : {0, 4})
            for (double sharpness : {1.5, 0.0})
                for (int w : {257, 300, 384, 517, 530})
                    CheckColour(w, 5, ColourCase{Phase::GRBG, binning, select, binning == 2 ? 14 : 12, sharpness});
}

// Sharpness 0 or below: the SIMD forms of Int9 and Int9B2 leave out the sharpening terms.
TEST(SimdMatchesScalar, ColourWithoutSharpening) {
    for (double sharpness : {0.0, -1.0})
        for (int binning : {1, 2, 4})
            for (int depth : {12, 14})
                for (int w : {2, 45, 130, 163})
                    CheckColour(w, 9, ColourCase{Phase::GBRG, binning, 0, depth, sharpness});
}

// The intermediate goes past the cache or through it by its size against the cache the processor
// probe found; both give the same pixels.
TEST(SimdMatchesScalar, ColourStoredPastAndThroughTheCache) {
    // The processor data is shared by the whole process, so the probed size is put back after the
    // loops. A failed ASSERT inside CheckColour returns only from its helper, so the restore is
    // still reached.
    const DWORD cache = RetInterProcessData()->coreCacheBytes;
    // The two extremes fall on either side of the size comparison whatever the intermediate's own
    // size is.
    for (DWORD bytes : {DWORD{0}, DWORD{0xFFFFFFFF}}) {
        RetInterProcessData()->coreCacheBytes = bytes;
        for (int binning : {1, 2, 3, 4})
            for (int w : {2, 45, 130, 300})
                CheckColour(w, 9, ColourCase{Phase::RGGB, binning, 0, 12});
    }
    RetInterProcessData()->coreCacheBytes = cache;
}

// Runs one frame through both mono converters, first to a colour intermediate and then to a grey
// one, each with its own list of bitmap converters.
void CheckMono(int w, int rows, int binning, uint32_t arrangement, int depth) {
    const std::string what = "mono w " + std::to_string(w) + " rows " + std::to_string(rows) + " binning " +
                             std::to_string(binning) + " arrangement " + std::to_string(arrangement);
    auto frame = MakeFrame(w, rows, depth, [&](int r, int c) { return Noise(r, c, depth); });
    for (FLD& f : frame->record.fields)
        f.xmode.mode.dwRDO = arrangement;
    for (bool colour : {true, false}) {
        tCCT p = DefaultParameters(colour ? 8 : 2);
        p.binning = binning;
        // With 12-bit noise, samples fall below, between and above these limits, so clipping at
        // both ends is compared. At depth 8 the largest sample is 255 and the upper limit is not
        // reached.
        p.black = 100;
        p.white = 3000;
        auto convert = [&](CW*& cw, Impl impl) {
            return (colour ? MR16BGRA64 : MR16BW16)(cw, &frame->record, p, impl) == 1;
        };
        // The two lists have different lengths and so different array types. The template needs
        // the exact type to deduce N, which rules out choosing the list with a conditional
        // expression.
        if (colour)
            CompareConversions(convert, kColourBitmaps, what);
        else
            CompareConversions(convert, kGreyBitmaps, what);
    }
}

// Arrangement is varied only at binning 2, each value with its own depth. Width 1 is included,
// which is less than one bin there.
TEST(SimdMatchesScalar, MonoEveryModeAndWidthTail) {
    for (int w = 1; w <= 16 + 67; ++w) {
        CheckMono(w, 3, 1, 0, 12);
        CheckMono(w, 3, 2, 0, 12);
        CheckMono(w, 3, 2, 1, 15);
        CheckMono(w, 3, 2, 2, 8);
    }
}

// Converts the same za frame three ways: colour, mono to a colour intermediate, and mono to a grey
// one. Select and the colour gains reach only the first.
void CheckZa(int w, int rows, int binning, int select, int mosaic, uint32_t modeType) {
    const std::string what = "za w " + std::to_string(w) + " binning " + std::to_string(binning) +
                             " select " + std::to_string(select) + " mosaic " + std::to_string(mosaic);
    auto frame = MakeZaFrame(
        w, rows, [](int r, int c) { return Noise(r, c, 12); }, 80);
    frame->record.mosaic = mosaic;
    frame->record.words.modeType = modeType;
    // ColourParameters reads neither phase nor depth, so RGGB here has no effect; the pattern
    // comes from the record's mosaic word.
    tCCT colourParameters = ColourParameters(ColourCase{Phase::RGGB, binning, select, 12});
    CompareConversions(
        [&](CW*& cw, Impl impl) { return C16BGRA64(cw, &frame->record, colourParameters, impl) == 1.0f; },
        kZaColourBitmaps, what);
    for (bool colour : {true, false}) {
        tCCT p = DefaultParameters(colour ? 8 : 2);
        p.binning = binning;
        auto convert = [&](CW*& cw, Impl impl) {
            return (colour ? M16BGRA64 : M16BW16)(cw, &frame->record, p, impl) == 1;
        };
        if (colour)
            CompareConversions(convert, kZaColourBitmaps, what);
        else
            CompareConversions(convert, kZaGreyBitmaps, what);
    }
}

TEST(SimdMatchesScalar, ZaLayout) {
    // Only even widths are used, because MakeZaFrame splits each line into two equal halves.
    for (int w = 2; w <= 48 + 67; w += 2)
        CheckZa(w, 12, 1, 0, 1, 0);
    for (int binning : {2, 3, 4, 6})
        for (int w = 34; w <= 200; w += 22)
            CheckZa(w, 12, binning, 4, 4, 1);
    // The loops above use mosaic 4 and select 4 only with binning; this case covers them at
    // binning 1.
    CheckZa(64, 12, 1, 4, 4, 0);
}

} // namespace
