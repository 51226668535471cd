// Demosaic kernels: from two raw rows of a Bayer frame (red at even row and even column) to red,
// green and blue of two output rows, at four times the 12-bit scale plus the bias 0xC000.
// Each kernel is written once over the lane operations of pixel_ops.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/colour_setup.h"
#include "image/pixel_ops.h"

enum class Demosaic { Int9, IntX, Int9B2 };

// Column pairs one kernel call consumes.
constexpr int DemosaicPairs(Demosaic d) {
    return d == Demosaic::Int9B2 ? 16 : 8;
}

// The block buffers: per colour, row T (the pair's first row) and row B, 16 pixels each.
struct DemosaicBlock {
    alignas(16) uint16_t g[2][16];
    alignas(16) uint16_t r[2][16];
    alignas(16) uint16_t b[2][16];
};

// Raw rows r - 2 .. r + 4 of a row pair, each pointing at the block's first sample of the even
// column half; the odd half is `half` samples further.
struct RawRows {
    const uint16_t* row[7];
    ptrdiff_t half;
};

template <class O> struct DemosaicWeights {
    using V = typename O::V;
    V KR1, KR2, KG1, KG2, KB1, KB2, KSR, KSG, KSB, bias;
    explicit DemosaicWeights(const ColourCoefficients& k)
        : KR1(O::Splat(k.KR1)), KR2(O::Splat(k.KR2)), KG1(O::Splat(k.KG1)), KG2(O::Splat(k.KG2)),
          KB1(O::Splat(k.KB1)), KB2(O::Splat(k.KB2)), KSR(O::Splat(static_cast<uint16_t>(k.KSR))),
          KSG(O::Splat(static_cast<uint16_t>(k.KSG))), KSB(O::Splat(static_cast<uint16_t>(k.KSB))),
          bias(O::Splat(kDemosaicBias)) {}
};

// Samples around the cell: E(dy, dk) = X(r + dy, c + 2 dk), O(dy, dk) = X(r + dy, c + 2 dk + 1).
// 14-bit data is reduced to 12 bits as it is read.
template <bool k14> struct SimdTaps {
    const RawRows& rows;
    ptrdiff_t at;
    static __m128i Get(const uint16_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return k14 ? _mm_srli_epi16(v, 2) : v;
    }
    __m128i E(int dy, int dk) const { return Get(rows.row[dy + 2] + at + dk); }
    __m128i O(int dy, int dk) const { return Get(rows.row[dy + 2] + rows.half + at + dk); }
};

// One lane; samples beyond the row's ends are replaced by the nearest sample of the same colour.
template <bool k14> struct ScalarTaps {
    const RawRows& rows;
    ptrdiff_t pair;
    ptrdiff_t evenLen, oddLen;
    static ptrdiff_t Clamp(ptrdiff_t i, ptrdiff_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }
    static uint16_t Get(uint16_t v) { return k14 ? static_cast<uint16_t>(v >> 2) : v; }
    uint16_t E(int dy, int dk) const { return Get(rows.row[dy + 2][Clamp(pair + dk, evenLen)]); }
    uint16_t O(int dy, int dk) const { return Get(rows.row[dy + 2][rows.half + Clamp(pair + dk, oddLen)]); }
};

// Outputs of one lane group: cells o00, o01, o10, o11 (Int9, IntX) or rows T, B (Int9B2).
template <class O> struct CellValues { typename O::V g[4], r[4], b[4]; };

// Without sharpening (main weights 16384, sharpening weights 0: sharpness 0 or below) the weighted
// difference of Int9 and Int9B2 is the main sum divided by 4; the SIMD forms then leave out the
// multiplies and the sharpening sums. The scalar reference always takes the full form.
inline bool PlainWeights(const ColourCoefficients& k) {
    return k.KR1 == 16384 && k.KG1 == 16384 && k.KB1 == 16384 && k.KR2 == 0 && k.KG2 == 0 && k.KB2 == 0;
}

template <class O, bool kPlain>
typename O::V Sharpened(typename O::V main, typename O::V sharp, typename O::V k1, typename O::V k2) {
    if constexpr (kPlain)
        return O::Shr(main, 2);
    else
        return O::SubSatU(O::MulHiU(main, k1), O::MulHiU(sharp, k2));
}

template <class O, bool kPlain, class T>
void Int9Cells(const T& t, const DemosaicWeights<O>& w, CellValues<O>& out) {
    using V = typename O::V;
    auto sum2 = [](V a, V b) { return O::Add(a, b); };
    auto sum4 = [](V a, V b, V c, V d) { return O::Add(O::Add(a, b), O::Add(c, d)); };
    auto sharpened = [](V main, V sharp, V k1, V k2) { return Sharpened<O, kPlain>(main, sharp, k1, k2); };
    // 9 n9 + 3 (n3a + n3b) + n1 as 8 n9 + 2 (n3a + n3b) + the sum of all four (wrapping sums
    // alike): the last two terms are shared by the outputs on a diagonal.
    auto bilinear = [](V n9, V cross) { return O::Add(O::Shl(n9, 3), cross); };
    auto green = [&](V m0, V m1, V r0, V r1, V r2, V r3) {
        return sharpened(O::Shl(sum2(m0, m1), 3), O::Shl(sum4(r0, r1, r2, r3), 2), w.KG1, w.KG2);
    };
    out.g[0] = green(t.O(0, 0), t.E(1, 0), t.O(0, -1), t.E(-1, 0), t.E(1, 1), t.O(2, 0));
    out.g[1] = green(t.O(0, 0), t.E(1, 1), t.O(0, 1), t.E(-1, 1), t.O(2, 0), t.E(1, 0));
    out.g[2] = green(t.E(1, 0), t.O(2, 0), t.O(2, -1), t.E(3, 0), t.O(0, 0), t.E(1, 1));
    out.g[3] = green(t.E(1, 1), t.O(2, 0), t.O(2, 1), t.E(3, 1), t.O(0, 0), t.E(1, 0));

    const V r00 = t.E(0, 0), r01 = t.E(0, 1), r20 = t.E(2, 0), r21 = t.E(2, 1);
    const V square = sum4(r00, r01, r20, r21);
    auto cross = [&](V a, V b) { return O::Add(O::Shl(sum2(a, b), 1), square); };
    const V main = cross(r01, r20), anti = cross(r00, r21);
    const V left = sum2(t.E(0, -1), t.E(2, -1)), right = sum2(t.E(0, 2), t.E(2, 2));
    const V above = sum2(t.E(-2, 0), t.E(-2, 1)), below = sum2(t.E(4, 0), t.E(4, 1));
    out.r[0] = sharpened(bilinear(r00, main), O::Add(square, O::Add(left, above)), w.KR1, w.KR2);
    out.r[1] = sharpened(bilinear(r01, anti), O::Add(square, O::Add(above, right)), w.KR1, w.KR2);
    out.r[2] = sharpened(bilinear(r20, anti), O::Add(square, O::Add(left, below)), w.KR1, w.KR2);
    out.r[3] = sharpened(bilinear(r21, main), O::Add(square, O::Add(right, below)), w.KR1, w.KR2);

    const V b0 = t.O(1, 0), bu = t.O(-1, 0), bd = t.O(3, 0), bl = t.O(1, -1), br = t.O(1, 1);
    const V bul = t.O(-1, -1), bur = t.O(-1, 1), bdl = t.O(3, -1), bdr = t.O(3, 1);
    const V ring = O::Add(sum4(bu, bd, bl, br), sum4(bul, bur, bdl, bdr));
    // 9 b0 + 3 (n3a + n3b) + n1, with 9 b0 shared.
    const V nine = O::Add(O::Shl(b0, 3), b0);
    auto blue = [&](V n3a, V n3b, V n1) {
        const V three = sum2(n3a, n3b);
        return O::Add(O::Add(nine, n1), O::Add(O::Shl(three, 1), three));
    };
    out.b[0] = sharpened(blue(bu, bl, bul), ring, w.KB1, w.KB2);
    out.b[1] = sharpened(blue(bu, br, bur), ring, w.KB1, w.KB2);
    out.b[2] = sharpened(blue(bd, bl, bdl), ring, w.KB1, w.KB2);
    out.b[3] = sharpened(blue(bd, br, bdr), ring, w.KB1, w.KB2);
}

template <class O, class T> void IntXCells(const T& t, const DemosaicWeights<O>& w, CellValues<O>& out) {
    using V = typename O::V;
    auto sum4 = [](V a, V b, V c, V d) { return O::Add(O::Add(a, b), O::Add(c, d)); };
    // Green and its detail for one output: main pair, ring, diagonal pair.
    V detail[4];
    auto green = [&](int i, V m0, V m1, V r0, V r1, V r2, V r3, V d0, V d1) {
        const V n = O::Shl(O::Add(m0, m1), 1);
        const V s4 = sum4(r0, r1, r2, r3);
        const V l = O::Avg(O::Add(s4, O::Add(d0, d1)), O::Shr(s4, 1));
        const V g = O::Avg(l, n);
        const V d = O::Sub(n, g);
        detail[i] = O::AddSat(O::AddSat(d, d), O::AddSat(d, d));
        out.g[i] = O::MaxZero(O::AddSat(g, O::MulHi(detail[i], w.KSG)));
    };
    green(0, t.O(0, 0), t.E(1, 0), t.O(0, -1), t.E(-1, 0), t.E(1, 1), t.O(2, 0), t.O(2, -1), t.E(-1, 1));
    green(1, t.O(0, 0), t.E(1, 1), t.O(0, 1), t.E(-1, 1), t.O(2, 0), t.E(1, 0), t.O(2, 1), t.E(-1, 0));
    green(2, t.E(1, 0), t.O(2, 0), t.O(2, -1), t.E(3, 0), t.O(0, 0), t.E(1, 1), t.O(0, -1), t.E(3, 1));
    green(3, t.E(1, 1), t.O(2, 0), t.O(2, 1), t.E(3, 1), t.O(0, 0), t.E(1, 0), t.O(0, 1), t.E(3, 0));

    auto withDetail = [&](V p, int i, V k) { return O::MaxZero(O::AddSat(p, O::MulHi(detail[i], k))); };
    const V r00 = t.E(0, 0), r01 = t.E(0, 1), r20 = t.E(2, 0), r21 = t.E(2, 1);
    const V a = O::Avg(r01, r20), b = O::Avg(r21, r00);
    const V ab = O::Add(a, b);
    out.r[0] = withDetail(O::Add(O::Add(r00, O::Avg(r00, a)), ab), 0, w.KSR);
    out.r[1] = withDetail(O::Add(O::Avg(O::Add(O::Shl(r01, 1), r01), b), ab), 1, w.KSR);
    out.r[2] = withDetail(O::Add(O::Add(r20, O::Avg(b, r20)), ab), 2, w.KSR);
    out.r[3] = withDetail(O::Add(O::Add(r21, O::Avg(a, r21)), ab), 3, w.KSR);

    const V twoB0 = O::Shl(t.O(1, 0), 1);
    const V bl = t.O(1, -1), br = t.O(1, 1), bu = t.O(-1, 0), bd = t.O(3, 0);
    auto blue = [&](int i, V c, V corner) {
        return withDetail(O::Add(O::Add(twoB0, c), O::Avg(corner, c)), i, w.KSB);
    };
    out.b[0] = blue(0, O::Avg(bl, bu), t.O(-1, -1));
    out.b[1] = blue(1, O::Avg(br, bu), t.O(-1, 1));
    out.b[2] = blue(2, O::Avg(bl, bd), t.O(3, -1));
    out.b[3] = blue(3, O::Avg(br, bd), t.O(3, 1));
}

// 2:1 horizontal reduction: one output per cell and row; out index 0 is row T, 1 row B.
template <class O, bool kPlain, class T>
void Int9B2Cells(const T& t, const DemosaicWeights<O>& w, CellValues<O>& out) {
    using V = typename O::V;
    auto sum4 = [](V a, V b, V c, V d) { return O::Add(O::Add(a, b), O::Add(c, d)); };
    auto sharpened = [](V main, V sharp, V k1, V k2) { return Sharpened<O, kPlain>(main, sharp, k1, k2); };
    const V gm = O::Avg(t.E(1, 0), t.E(1, 1));
    const V gTop = O::Add(t.O(0, 0), gm), gBottom = O::Add(gm, t.O(2, 0));
    const V ringT =
        O::Avg(O::Shl(sum4(t.O(0, -1), t.E(-1, 0), t.O(0, 1), t.E(-1, 1)), 2), O::Shl(gBottom, 3));
    const V ringB = O::Avg(O::Shl(sum4(t.O(2, -1), t.E(3, 0), t.O(2, 1), t.E(3, 1)), 2), O::Shl(gTop, 3));
    out.g[0] = sharpened(O::Shl(gTop, 3), ringT, w.KG1, w.KG2);
    out.g[1] = sharpened(O::Shl(gBottom, 3), ringB, w.KG1, w.KG2);

    const V top = O::Add(t.E(0, 0), t.E(0, 1)), bottom = O::Add(t.E(2, 0), t.E(2, 1));
    const V q = O::Add(top, bottom);
    const V wide = O::Avg(O::Add(t.E(0, 2), t.E(2, 2)), O::Add(t.E(0, -1), t.E(2, -1)));
    const V qw = O::Add(q, wide);
    out.r[0] = sharpened(O::Add(O::Shl(top, 2), O::Shl(q, 1)), O::Add(O::Add(t.E(-2, 0), t.E(-2, 1)), qw),
                         w.KR1, w.KR2);
    out.r[1] = sharpened(O::Add(O::Shl(bottom, 2), O::Shl(q, 1)), O::Add(O::Add(t.E(4, 0), t.E(4, 1)), qw),
                         w.KR1, w.KR2);

    const V b0 = t.O(1, 0);
    const V p2 = O::Add(t.O(1, -1), t.O(1, 1));
    const V nine = O::Add(O::Shl(b0, 3), b0);
    auto main = [&](V mid, V corners) {
        return O::Add(O::Add(O::Add(nine, p2), O::Add(O::Shl(mid, 1), mid)), O::Avg(corners, p2));
    };
    const V ring = O::Add(sum4(t.O(-1, 0), t.O(3, 0), t.O(1, -1), t.O(1, 1)),
                          sum4(t.O(-1, -1), t.O(-1, 1), t.O(3, -1), t.O(3, 1)));
    out.b[0] = sharpened(main(t.O(-1, 0), O::Add(t.O(-1, -1), t.O(-1, 1))), ring, w.KB1, w.KB2);
    out.b[1] = sharpened(main(t.O(3, 0), O::Add(t.O(3, -1), t.O(3, 1))), ring, w.KB1, w.KB2);
}

// kPlain: weights for which PlainWeights holds (IntX has no such form).
template <Demosaic K, class O, bool kPlain = false, class T>
void DemosaicCells(const T& t, const DemosaicWeights<O>& w, CellValues<O>& out) {
    if constexpr (K == Demosaic::Int9)
        Int9Cells<O, kPlain>(t, w, out);
    else if constexpr (K == Demosaic::IntX)
        IntXCells<O>(t, w, out);
    else
        Int9B2Cells<O, kPlain>(t, w, out);
}

// SSE2: one call fills the whole block.
template <Demosaic K, bool k14, bool kPlain = false>
void DemosaicSimd(const RawRows& rows, const DemosaicWeights<pix::Sse2Ops>& w, DemosaicBlock& blk) {
    using O = pix::Sse2Ops;
    auto store = [&](uint16_t* p, __m128i v) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), O::AddSatU(v, w.bias));
    };
    CellValues<O> c;
    if constexpr (K == Demosaic::Int9B2) {
        for (int pass = 0; pass < 2; ++pass) {
            DemosaicCells<K, O, kPlain>(SimdTaps<k14>{rows, 8 * pass}, w, c);
            for (int row = 0; row < 2; ++row) {
                store(&blk.g[row][8 * pass], c.g[row]);
                store(&blk.r[row][8 * pass], c.r[row]);
                store(&blk.b[row][8 * pass], c.b[row]);
            }
        }
    } else {
        DemosaicCells<K, O, kPlain>(SimdTaps<k14>{rows, 0}, w, c);
        for (int row = 0; row < 2; ++row) {
            const int i = 2 * row;
            store(&blk.g[row][0], _mm_unpacklo_epi16(c.g[i], c.g[i + 1]));
            store(&blk.g[row][8], _mm_unpackhi_epi16(c.g[i], c.g[i + 1]));
            store(&blk.r[row][0], _mm_unpacklo_epi16(c.r[i], c.r[i + 1]));
            store(&blk.r[row][8], _mm_unpackhi_epi16(c.r[i], c.r[i + 1]));
            store(&blk.b[row][0], _mm_unpacklo_epi16(c.b[i], c.b[i + 1]));
            store(&blk.b[row][8], _mm_unpackhi_epi16(c.b[i], c.b[i + 1]));
        }
    }
}

// Scalar reference: lane by lane, reading the frame rows directly with edge replication.
// `pair` is the block's first column pair within rows whose halves hold evenLen and oddLen samples.
template <Demosaic K, bool k14>
void DemosaicScalar(const RawRows& rows, ptrdiff_t pair, ptrdiff_t evenLen, ptrdiff_t oddLen,
                    const DemosaicWeights<pix::ScalarOps>& w, DemosaicBlock& blk) {
    using O = pix::ScalarOps;
    CellValues<O> c;
    for (int lane = 0; lane < DemosaicPairs(K); ++lane) {
        DemosaicCells<K, O>(ScalarTaps<k14>{rows, pair + lane, evenLen, oddLen}, w, c);
        for (int row = 0; row < 2; ++row) {
            if constexpr (K == Demosaic::Int9B2) {
                blk.g[row][lane] = O::AddSatU(c.g[row], w.bias);
                blk.r[row][lane] = O::AddSatU(c.r[row], w.bias);
                blk.b[row][lane] = O::AddSatU(c.b[row], w.bias);
            } else {
                for (int col = 0; col < 2; ++col) {
                    blk.g[row][2 * lane + col] = O::AddSatU(c.g[2 * row + col], w.bias);
                    blk.r[row][2 * lane + col] = O::AddSatU(c.r[2 * row + col], w.bias);
                    blk.b[row][2 * lane + col] = O::AddSatU(c.b[2 * row + col], w.bias);
                }
            }
        }
    }
}
