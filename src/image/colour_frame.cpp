// Colour frame stage: Bayer frame to the colour intermediate in blocks of two rows, each block
// demosaiced and then passed through the colour matrix and gamma kernels.
#include <algorithm>
#include <cstring>

#include "image/colour_avx2.h"
#include "image/colour_avx512.h"
#include "image/colour_setup.h"
#include "image/cw_buffer.h"
#include "image/demosaic_kernels.h"
#include "image/frame_stage.h"
#include "image/matrix_kernels.h"
#include "platform/interprocess.h"

namespace {

struct ColourJob {
    const uint16_t* frame;
    ptrdiff_t linePitch;       // samples
    ptrdiff_t half;            // samples from the even-column half to the odd-column half
    ptrdiff_t evenLen, oddLen; // samples inside the line per half
    int frameRows;
    int firstLine;       // raw row of output row 0 (the mosaic's phase)
    ptrdiff_t firstPair; // column pair of the first block
    uint8_t* dst;
    ptrdiff_t dstPitch;
    int rowEnd; // row pairs start at 2, 4, ... while below rowEnd
    int units;  // per row pair
    Demosaic kernel;
    int factor; // horizontal reduction after the demosaic: 1, 2 or 3
    bool fourteen;
};

constexpr int kUnitPixelsFull = 16;

int CallsPerUnit(const ColourJob& j) {
    return j.factor == 3 ? 3 : 1;
}
int PairsPerUnit(const ColourJob& j) {
    return DemosaicPairs(j.kernel) * CallsPerUnit(j);
}
int UnitPixels(const ColourJob& j) {
    return j.factor == 2 ? 8 : kUnitPixelsFull;
}

// Rows outside the frame are replaced by the nearest row of the same parity.
ptrdiff_t ClampRow(ptrdiff_t y, ptrdiff_t rows) {
    if (y < 0) return -y % 2;
    if (y >= rows) return rows - 1 - ((y - (rows - 1)) % 2);
    return y;
}

// Whether the reads of a block of `span` column pairs at `pair` (one pair to its left, two to its
// right) stay inside both halves of the rows.
bool Inside(const ColourJob& j, ptrdiff_t pair, int span) {
    return pair >= 1 && pair + span + 1 < std::min(j.evenLen, j.oddLen);
}

RawRows Offset(const RawRows& rows, ptrdiff_t pair) {
    RawRows at;
    for (int i = 0; i < 7; ++i)
        at.row[i] = rows.row[i] + pair;
    at.half = rows.half;
    return at;
}

// A block at the ends of a row reads through a copy of its samples with the edge samples
// replicated.
struct EdgeRows {
    static constexpr int kMaxSpan = 64; // the widest block: four Int9B2 units
    alignas(32) uint16_t s[7][2][kMaxSpan + 3];
};

// Samples [first, first + count) of a half of `len` samples; those before it repeat its first,
// those after it its last. The copy reads nothing outside the half.
void CopyClamped(const uint16_t* half, ptrdiff_t len, ptrdiff_t first, int count, uint16_t* out) {
    const ptrdiff_t before = std::clamp<ptrdiff_t>(-first, 0, count);
    const ptrdiff_t end = std::clamp<ptrdiff_t>(len - first, before, count);
    std::fill(out, out + before, half[0]);
    const uint16_t* from = half + first;
    auto eight = [&](ptrdiff_t i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    };
    if (end - before < 8) {
        for (ptrdiff_t i = before; i < end; ++i)
            out[i] = from[i];
    } else {
        // Groups of eight, the last one ending at `end` (overlapping the one before it).
        for (ptrdiff_t i = before; i + 8 < end; i += 8)
            eight(i);
        eight(end - 8);
    }
    std::fill(out + end, out + count, half[len - 1]);
}

RawRows CopyEdge(const ColourJob& j, const RawRows& rows, ptrdiff_t pair, int span, EdgeRows& e) {
    RawRows at;
    for (int i = 0; i < 7; ++i) {
        CopyClamped(rows.row[i], j.evenLen, pair - 1, span + 3, e.s[i][0]);
        CopyClamped(rows.row[i] + rows.half, j.oddLen, pair - 1, span + 3, e.s[i][1]);
        at.row[i] = &e.s[i][0][1];
    }
    at.half = EdgeRows::kMaxSpan + 3;
    return at;
}

// Staging rows of the 3:1 reduction: three blocks of 16 pixels.
struct Staging {
    alignas(16) uint16_t row[2][48 * 4];
};

// out = A(p1, A(p0, p2)) of three consecutive staged pixels, per channel.
template <bool kStream> void ReduceThreeSimd(const Staging& s, uint16_t* rowT, uint16_t* rowB, int shift) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    for (int row = 0; row < 2; ++row) {
        uint16_t* dst = row == 0 ? rowT : rowB;
        auto px = [&](int i) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s.row[row][4 * i]));
        };
        auto reduce = [&](int o) {
            return _mm_avg_epu16(px(3 * o + 1), _mm_avg_epu16(px(3 * o), px(3 * o + 2)));
        };
        for (int o = 0; o < 16; o += 2)
            Store16<kStream>(dst + 4 * o, _mm_sll_epi16(_mm_unpacklo_epi64(reduce(o), reduce(o + 1)), sh));
    }
}

// The kernels of one unit, selected once per conversion.
struct UnitKernels {
    void (*demosaicSimd)(const RawRows&, const DemosaicWeights<pix::Sse2Ops>&, DemosaicBlock&);
    void (*demosaicScalar)(const RawRows&, ptrdiff_t, ptrdiff_t, ptrdiff_t,
                           const DemosaicWeights<pix::ScalarOps>&, DemosaicBlock&);
    // SSE2 stores into the intermediate: the matrix stage of factors 1 and 2, the 3:1 reduction.
    void (*matrixSimd)(const MatrixLanes<pix::Sse2Ops>&, const DemosaicBlock&, uint16_t*, uint16_t*, int);
    void (*reduceSimd)(const Staging&, uint16_t*, uint16_t*, int);
};

template <Demosaic K, bool kPlain> UnitKernels DemosaicFor(bool fourteen) {
    if (fourteen) return {DemosaicSimd<K, true, kPlain>, DemosaicScalar<K, true>, nullptr, nullptr};
    return {DemosaicSimd<K, false, kPlain>, DemosaicScalar<K, false>, nullptr, nullptr};
}

template <Demosaic K> UnitKernels DemosaicFor(bool plain, bool fourteen) {
    return plain ? DemosaicFor<K, true>(fourteen) : DemosaicFor<K, false>(fourteen);
}

template <bool kStream> void SetStores(UnitKernels& u, int factor) {
    u.matrixSimd = factor == 2 ? MatrixSimd<MatrixOut::Pairs, kStream> : MatrixSimd<MatrixOut::Full, kStream>;
    u.reduceSimd = ReduceThreeSimd<kStream>;
}

UnitKernels Select(const ColourJob& j, const ColourCoefficients& k, bool stream) {
    const bool plain = PlainWeights(k);
    UnitKernels u = j.kernel == Demosaic::Int9   ? DemosaicFor<Demosaic::Int9>(plain, j.fourteen)
                    : j.kernel == Demosaic::IntX ? DemosaicFor<Demosaic::IntX, false>(j.fourteen)
                                                 : DemosaicFor<Demosaic::Int9B2>(plain, j.fourteen);
    if (stream)
        SetStores<true>(u, j.factor);
    else
        SetStores<false>(u, j.factor);
    return u;
}

struct Context {
    const ColourJob& job;
    const ColourCoefficients& k;
    UnitKernels kernels;
    DemosaicWeights<pix::Sse2Ops> simdWeights;
    DemosaicWeights<pix::ScalarOps> scalarWeights;
    MatrixLanes<pix::Sse2Ops> matrix;
    int shift;
};

void ReduceThreeScalar(const Staging& s, uint16_t* rowT, uint16_t* rowB, int shift) {
    using O = pix::ScalarOps;
    for (int row = 0; row < 2; ++row) {
        uint16_t* dst = row == 0 ? rowT : rowB;
        for (int o = 0; o < 16; ++o)
            for (int c = 0; c < 4; ++c) {
                const uint16_t* p = &s.row[row][12 * o + c];
                dst[4 * o + c] = static_cast<uint16_t>(O::Avg(p[4], O::Avg(p[0], p[8])) << shift);
            }
    }
}

void UnitSimd(const Context& cx, const RawRows& rows, ptrdiff_t pair, uint16_t* rowT, uint16_t* rowB) {
    const ColourJob& j = cx.job;
    const int pairs = PairsPerUnit(j);
    EdgeRows edge;
    const RawRows at = Inside(j, pair, pairs) ? Offset(rows, pair) : CopyEdge(j, rows, pair, pairs, edge);
    DemosaicBlock blk;
    if (j.factor == 3) {
        Staging s;
        for (int call = 0; call < 3; ++call) {
            RawRows c = at;
            for (auto& r : c.row)
                r += call * DemosaicPairs(j.kernel);
            cx.kernels.demosaicSimd(c, cx.simdWeights, blk);
            MatrixSimd<MatrixOut::Full, false>(cx.matrix, blk, &s.row[0][64 * call], &s.row[1][64 * call], 0);
        }
        cx.kernels.reduceSimd(s, rowT, rowB, cx.shift);
    } else {
        cx.kernels.demosaicSimd(at, cx.simdWeights, blk);
        cx.kernels.matrixSimd(cx.matrix, blk, rowT, rowB, cx.shift);
    }
}

void UnitScalar(const Context& cx, const RawRows& rows, ptrdiff_t pair, uint16_t* rowT, uint16_t* rowB) {
    const ColourJob& j = cx.job;
    DemosaicBlock blk;
    if (j.factor == 3) {
        Staging s;
        for (int call = 0; call < 3; ++call) {
            cx.kernels.demosaicScalar(rows, pair + call * DemosaicPairs(j.kernel), j.evenLen, j.oddLen,
                                      cx.scalarWeights, blk);
            MatrixScalar<MatrixOut::Full>(cx.k, blk, &s.row[0][64 * call], &s.row[1][64 * call], 0);
        }
        ReduceThreeScalar(s, rowT, rowB, cx.shift);
    } else {
        cx.kernels.demosaicScalar(rows, pair, j.evenLen, j.oddLen, cx.scalarWeights, blk);
        if (j.factor == 2)
            MatrixScalar<MatrixOut::Pairs>(cx.k, blk, rowT, rowB, cx.shift);
        else
            MatrixScalar<MatrixOut::Full>(cx.k, blk, rowT, rowB, cx.shift);
    }
}

// Wide steps of `wide` units from unit u on whose reads stay inside the rows.
int InsideSteps(const ColourJob& j, int u, int wide) {
    const int span = wide * PairsPerUnit(j);
    const ptrdiff_t pair = j.firstPair + ptrdiff_t{u} * PairsPerUnit(j);
    if (!Inside(j, pair, span)) return 0;
    const ptrdiff_t last = std::min(j.evenLen, j.oddLen) - span - 2; // last pair a step may start at
    return static_cast<int>(std::min<ptrdiff_t>((j.units - u) / wide, (last - pair) / span + 1));
}

// The bitmap stage reads the intermediate right after this stage. Stores that leave it in the
// cache spare that read a trip to memory when it fits beside the frame and the bitmap (half of
// one core's share of the cache); a larger one, or any when the cache size is unknown, is streamed
// past the cache: stores through the cache would first read every line from memory and evict
// what the other cores keep there.
bool StreamIntermediate(const ColourJob& j) {
    return uint64_t(j.frameRows) * uint64_t(j.dstPitch) > RetInterProcessData()->coreCacheBytes / 2;
}

void RunColour(const ColourJob& j, const ColourCoefficients& k, Impl impl) {
    const bool stream = StreamIntermediate(j);
    const Context cx{j,
                     k,
                     Select(j, k, stream),
                     DemosaicWeights<pix::Sse2Ops>(k),
                     DemosaicWeights<pix::ScalarOps>(k),
                     MatrixLanes<pix::Sse2Ops>(k),
                     j.fourteen ? 2 : 0};
    const int pairs = PairsPerUnit(j);
    const int unitBytes = UnitPixels(j) * 8;
    // AVX-512 takes the units four at a time, AVX2 two at a time; their stores need rows aligned to
    // the register.
    auto alignedTo = [&](uintptr_t bytes) {
        return reinterpret_cast<uintptr_t>(j.dst) % bytes == 0 && uintptr_t(j.dstPitch) % bytes == 0;
    };
    const bool wideForms = j.factor != 3 && WantsAvx2(impl);
    const bool avx2 = wideForms && RetInterProcessData()->avx2 && alignedTo(32);
    const bool avx512 = wideForms && impl == Impl::Avx512 && Avx512Usable() && alignedTo(64);
    const bool plain = PlainWeights(k);
    for (int r = 2; r < j.rowEnd; r += 2) {
        RawRows rows;
        for (int i = 0; i < 7; ++i)
            rows.row[i] = j.frame + ClampRow(r + j.firstLine - 2 + i, j.frameRows) * j.linePitch;
        rows.half = j.half;
        uint8_t* dst = j.dst + r * j.dstPitch;
        auto unitRow = [&](int u, ptrdiff_t pitch) {
            return reinterpret_cast<uint16_t*>(dst + pitch + u * unitBytes);
        };
        const MatrixOut out = j.factor == 2 ? MatrixOut::Pairs : MatrixOut::Full;
        for (int u = 0; u < j.units;) {
            const ptrdiff_t pair = j.firstPair + ptrdiff_t{u} * pairs;
            const int wide = avx512 && u + 3 < j.units ? 4 : (avx2 && u + 1 < j.units ? 2 : 1);
            if (wide > 1) {
                // A run of steps that read in place, or one step at an end of the row through a copy.
                const int inPlace = InsideSteps(j, u, wide);
                const int steps = std::max(inPlace, 1);
                EdgeRows edge;
                const RawRows at = inPlace ? rows : CopyEdge(j, rows, pair, wide * pairs, edge);
                const ptrdiff_t from = inPlace ? pair : 0;
                if (wide == 4)
                    ColourUnitsAvx512(k, j.kernel, plain, j.fourteen, out, stream, at, from, steps,
                                      unitRow(u, 0), unitRow(u, j.dstPitch), cx.shift);
                else
                    ColourUnitsAvx2(k, j.kernel, plain, j.fourteen, out, stream, at, from, steps,
                                    unitRow(u, 0), unitRow(u, j.dstPitch), cx.shift);
                u += wide * steps;
                continue;
            }
            if (impl != Impl::Scalar)
                UnitSimd(cx, rows, pair, unitRow(u, 0), unitRow(u, j.dstPitch));
            else
                UnitScalar(cx, rows, pair, unitRow(u, 0), unitRow(u, j.dstPitch));
            ++u;
        }
    }
    _mm_sfence();
}

// Kernel choice from the binning: h = 2 for even binning, reduction b = binning / h.
bool ChooseKernels(ColourJob& j, int32_t binning, int32_t select) {
    const int h = binning % 2 == 0 ? 2 : 1;
    const int b = binning / h;
    if (binning < 1 || b < 1 || b > 3) return false;
    j.factor = b;
    j.kernel = h == 2 ? Demosaic::Int9B2 : (select == 0 ? Demosaic::Int9 : Demosaic::IntX);
    return true;
}

int ColourFieldHeader(CW*& cw, tFLW* frame, tCCT& p, int nextLine, Impl impl) {
    if (!frame) return 0;
    if (frame->currentSlot < 0 || frame->currentSlot > 2 || !frame->data || p.bytesPerPixel != 8)
        return kStatusRefused;
    const FLD& field = frame->fields[frame->currentSlot];
    const uint32_t depth = FrameDepth(*frame);
    const uint32_t w = LineWidth(field);
    const uint32_t rows = FrameRows(field);
    if (depth < 4 || depth == 13 || depth > 14 || w < 2 || frame->pitch % 4 != 0 ||
        frame->pitch < 2 * uint64_t{w} || rows > AllocatedLines(field))
        return kStatusRefused;
    ColourJob j{};
    if (!ChooseKernels(j, p.binning, p.demosaicSelect)) return kStatusRefused;

    pix::MxcsrScope mxcsr;
    ColourCoefficients k;
    const bool fourteen = depth == 14;
    if (!InitMX(k, *frame, p, fourteen ? frame->statistics[0] / 4 : frame->statistics[0]))
        return kStatusRefused;

    if (!ProvideFieldHeaderCW(cw, *frame, p, 128)) return kStatusNoMemory;

    j.frame = frame->data;
    j.linePitch = frame->pitch / 2;
    j.half = frame->pitch / 4;
    j.evenLen = (w + 1) / 2;
    j.oddLen = w / 2;
    j.frameRows = static_cast<int>(rows);
    j.firstLine = nextLine ? 1 : 0;
    j.firstPair = 0;
    j.dst = cw->data;
    j.dstPitch = cw->pitch;
    j.rowEnd = static_cast<int>(rows) - 2;
    j.fourteen = fourteen;
    const int columns = 2 * PairsPerUnit(j);
    j.units = std::min<int>((static_cast<int>(w) + columns - 1) / columns, (cw->pitch / 8) / UnitPixels(j));
    RunColour(j, k, impl);
    return 0;
}

float ColourZa(CW*& cw, tFLWza* frame, tCCT& p, Impl impl) {
    if (!frame) return 0.0f;
    const ZaFrameWords& f = frame->words;
    const uint32_t w = f.lineWidth;
    if (!frame->data || p.bytesPerPixel != 8 || w < 2 || w % 2 != 0 || f.rows > f.lineCount) return 0.0f;
    ColourJob j{};
    if (!ChooseKernels(j, p.binning, p.demosaicSelect)) return 0.0f;

    pix::MxcsrScope mxcsr;
    ColourCoefficients k;
    if (!InitMX(k, *frame, p)) return 0.0f;

    const uint32_t b = static_cast<uint32_t>(p.binning);
    const uint32_t firstPixel = (b / 2 + 16) / b;
    // The first written pixel (column 16 of the frame) falls on a 64-byte boundary.
    const size_t skew = 64 - (firstPixel * 8) % 64;
    if (!ProvideZaCW(cw, *frame, p, kZaColourKind, f.binnedX * b, skew)) return 0.0f;

    j.frame = frame->data;
    j.linePitch = w;
    j.half = w / 2;
    j.evenLen = j.oddLen = w / 2;
    j.frameRows = static_cast<int>(f.rows);
    j.firstLine = 0;
    j.firstPair = 8;
    j.dst = cw->data + firstPixel * 8;
    j.dstPitch = cw->pitch;
    j.rowEnd = static_cast<int>(f.rows) - 4;
    j.fourteen = false;
    const int h = j.kernel == Demosaic::Int9B2 ? 2 : 1;
    const int blocks = std::max(0, (static_cast<int>(w) - 32) >> 4) / h;
    const int room = (static_cast<int>(cw->za.width) - static_cast<int>(firstPixel)) / UnitPixels(j);
    j.units = std::max(0, std::min(blocks / CallsPerUnit(j), room));
    RunColour(j, k, impl);
    return 1.0f;
}

} // namespace

bool Avx512Usable() {
    static const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return usable;
}

Impl FastestImpl() {
    if (!RetInterProcessData()->avx2) return Impl::Sse2;
    return Avx512Usable() ? Impl::Avx512 : Impl::Avx2;
}

int CR16BGRA64(CW*& cw, tFLW* frame, tCCT& p, int nextLine, Impl impl) {
    return ColourFieldHeader(cw, frame, p, nextLine, impl);
}

float C16BGRA64(CW*& cw, tFLWza* frame, tCCT& p, Impl impl) {
    return ColourZa(cw, frame, p, impl);
}
