// Colour frame stage: Bayer frame to the colour intermediate in blocks of two rows, each block
// demosaiced and then passed through the colour matrix and gamma kernels.
#include <algorithm>
#include <cstring>

#include "image/colour_avx2.h"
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

// Staging rows of the 3:1 reduction: three blocks of 16 pixels.
struct Staging {
    alignas(16) uint16_t row[2][48 * 4];
};

// The kernels of one unit, selected once per conversion.
struct UnitKernels {
    void (*demosaicSimd)(const RawRows&, const DemosaicWeights<pix::Sse2Ops>&, DemosaicBlock&);
    void (*demosaicScalar)(const RawRows&, ptrdiff_t, ptrdiff_t, ptrdiff_t,
                           const DemosaicWeights<pix::ScalarOps>&, DemosaicBlock&);
};

template <Demosaic K> UnitKernels KernelsFor(bool fourteen) {
    if (fourteen) return {DemosaicSimd<K, true>, DemosaicScalar<K, true>};
    return {DemosaicSimd<K, false>, DemosaicScalar<K, false>};
}

UnitKernels Select(const ColourJob& j) {
    switch (j.kernel) {
    case Demosaic::Int9:
        return KernelsFor<Demosaic::Int9>(j.fourteen);
    case Demosaic::IntX:
        return KernelsFor<Demosaic::IntX>(j.fourteen);
    default:
        return KernelsFor<Demosaic::Int9B2>(j.fourteen);
    }
}

struct Context {
    const ColourJob& job;
    const ColourCoefficients& k;
    UnitKernels kernels;
    DemosaicWeights<pix::Sse2Ops> simdWeights;
    DemosaicWeights<pix::ScalarOps> scalarWeights;
    MatrixConstants matrix;
    int shift;
};

// out = A(p1, A(p0, p2)) of three consecutive staged pixels, per channel.
void ReduceThreeSimd(const Staging& s, uint16_t* rowT, uint16_t* rowB, int shift) {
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
            Store16<true>(dst + 4 * o, _mm_sll_epi16(_mm_unpacklo_epi64(reduce(o), reduce(o + 1)), sh));
    }
}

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
    // Blocks at the ends of a row read one pair to the left and two to the right of the block:
    // those go through a copy with the edge samples replicated.
    constexpr int kMaxPairs = 48 + 3;
    alignas(16) uint16_t local[7][2][kMaxPairs];
    RawRows at;
    if (pair >= 1 && pair + pairs + 1 < std::min(j.evenLen, j.oddLen)) {
        for (int i = 0; i < 7; ++i)
            at.row[i] = rows.row[i] + pair;
        at.half = rows.half;
    } else {
        for (int i = 0; i < 7; ++i) {
            for (int n = 0; n < pairs + 3; ++n) {
                local[i][0][n] = rows.row[i][std::clamp<ptrdiff_t>(pair - 1 + n, 0, j.evenLen - 1)];
                local[i][1][n] =
                    rows.row[i][rows.half + std::clamp<ptrdiff_t>(pair - 1 + n, 0, j.oddLen - 1)];
            }
            at.row[i] = &local[i][0][1];
        }
        at.half = kMaxPairs;
    }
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
        ReduceThreeSimd(s, rowT, rowB, cx.shift);
    } else {
        cx.kernels.demosaicSimd(at, cx.simdWeights, blk);
        if (j.factor == 2)
            MatrixSimd<MatrixOut::Pairs, true>(cx.matrix, blk, rowT, rowB, cx.shift);
        else
            MatrixSimd<MatrixOut::Full, true>(cx.matrix, blk, rowT, rowB, cx.shift);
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

// Units whose reads stay inside the rows, [first, end): the SIMD forms read those in place. The
// reads of a unit grow with its pair, so they are one run.
void InteriorUnits(const ColourJob& j, int& first, int& end) {
    const int pairs = PairsPerUnit(j);
    auto inside = [&](int u) {
        const ptrdiff_t pair = j.firstPair + ptrdiff_t{u} * pairs;
        return pair >= 1 && pair + pairs + 1 < std::min(j.evenLen, j.oddLen);
    };
    first = 0;
    while (first < j.units && !inside(first))
        ++first;
    end = first;
    while (end < j.units && inside(end))
        ++end;
}

void RunColour(const ColourJob& j, const ColourCoefficients& k, Impl impl) {
    const Context cx{j,
                     k,
                     Select(j),
                     DemosaicWeights<pix::Sse2Ops>(k),
                     DemosaicWeights<pix::ScalarOps>(k),
                     MatrixConstants(k),
                     j.fourteen ? 2 : 0};
    const int pairs = PairsPerUnit(j);
    const int unitBytes = UnitPixels(j) * 8;
    // AVX2 takes the interior units two at a time; its streaming stores need 32-byte rows.
    const bool avx2 = impl == Impl::Avx2 && RetInterProcessData()->avx2 && j.factor != 3 &&
                      reinterpret_cast<uintptr_t>(j.dst) % 32 == 0 && j.dstPitch % 32 == 0;
    int interior = 0, interiorEnd = 0;
    InteriorUnits(j, interior, interiorEnd);
    const int wide = avx2 ? (interiorEnd - interior) / 2 : 0;
    for (int r = 2; r < j.rowEnd; r += 2) {
        RawRows rows;
        for (int i = 0; i < 7; ++i)
            rows.row[i] = j.frame + ClampRow(r + j.firstLine - 2 + i, j.frameRows) * j.linePitch;
        rows.half = j.half;
        uint8_t* dst = j.dst + r * j.dstPitch;
        auto unitRow = [&](int u, ptrdiff_t pitch) {
            return reinterpret_cast<uint16_t*>(dst + pitch + u * unitBytes);
        };
        for (int u = 0; u < j.units; ++u) {
            const ptrdiff_t pair = j.firstPair + ptrdiff_t{u} * pairs;
            if (wide && u == interior) {
                ColourUnitsAvx2(k, j.kernel, j.fourteen, j.factor == 2 ? MatrixOut::Pairs : MatrixOut::Full,
                                rows, pair, wide, unitRow(u, 0), unitRow(u, j.dstPitch), cx.shift);
                u += 2 * wide - 1;
            } else if (impl != Impl::Scalar)
                UnitSimd(cx, rows, pair, unitRow(u, 0), unitRow(u, j.dstPitch));
            else
                UnitScalar(cx, rows, pair, unitRow(u, 0), unitRow(u, j.dstPitch));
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

Impl FastestImpl() {
    return RetInterProcessData()->avx2 ? Impl::Avx2 : Impl::Sse2;
}

int CR16BGRA64(CW*& cw, tFLW* frame, tCCT& p, int nextLine, Impl impl) {
    return ColourFieldHeader(cw, frame, p, nextLine, impl);
}

float C16BGRA64(CW*& cw, tFLWza* frame, tCCT& p, Impl impl) {
    return ColourZa(cw, frame, p, impl);
}
