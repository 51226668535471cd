// AVX2 units of the colour frame stage: the demosaic and the colour matrix and gamma kernels over
// sixteen lanes, with the instructions of the SSE2 form widened (the same reciprocal estimate,
// rounding and saturation), so the results are the SSE2 form's bit for bit.
// This file is compiled with -mavx2: everything here but the entry point has internal linkage, so
// that no AVX2 copy of a shared inline function can stand in for the one the rest of the library
// calls on a processor without AVX2.
#include "image/colour_avx2.h"

#include <immintrin.h>

namespace {

struct Avx2Ops {
    using V = __m256i;
    static V Splat(uint16_t x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
    static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Shl(V a, int n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static V Shr(V a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static V Avg(V a, V b) { return _mm256_avg_epu16(a, b); }
    static V MulHiU(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V MulHi(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V SubSatU(V a, V b) { return _mm256_subs_epu16(a, b); }
    static V AddSatU(V a, V b) { return _mm256_adds_epu16(a, b); }
    static V AddSat(V a, V b) { return _mm256_adds_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm256_subs_epi16(a, b); }
    static V MaxZero(V a) { return _mm256_max_epi16(a, _mm256_setzero_si256()); }
    static V MinS(V a, V b) { return _mm256_min_epi16(a, b); }
    using F = __m256;
    static V Splat32(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }
    static F SplatF(float x) { return _mm256_set1_ps(x); }
    static V InterleaveLo(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static V InterleaveHi(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm256_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static V ShrS32(V a, __m128i n) { return _mm256_sra_epi32(a, n); }
    static V Pack32(V lo, V hi) { return _mm256_packs_epi32(lo, hi); }
    static F ToFloat(V a) { return _mm256_cvtepi32_ps(a); }
    static V Round(F a) { return _mm256_cvtps_epi32(a); }
    static F AddF(F a, F b) { return _mm256_add_ps(a, b); }
    static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
    static F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
    static F Rcp(F a) { return _mm256_rcp_ps(a); }
};

using Weights = DemosaicWeights<Avx2Ops>;

template <bool k14> struct Avx2Taps {
    const RawRows& rows;
    ptrdiff_t at;
    static __m256i Get(const uint16_t* p) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return k14 ? _mm256_srli_epi16(v, 2) : v;
    }
    __m256i E(int dy, int dk) const { return Get(rows.row[dy + 2] + at + dk); }
    __m256i O(int dy, int dk) const { return Get(rows.row[dy + 2] + rows.half + at + dk); }
};

// Sixteen demosaiced pixels of one row, in pixel order.
struct Planes {
    __m256i b, g, r;
};

// Two units of one row pair: out[row][unit].
template <Demosaic K, bool k14, bool kPlain>
void DemosaicTwoUnits(const RawRows& rows, ptrdiff_t at, const Weights& w, Planes (&out)[2][2]) {
    using O = Avx2Ops;
    CellValues<O> c;
    auto biased = [&](__m256i v) { return O::AddSatU(v, w.bias); };
    if constexpr (K == Demosaic::Int9B2) {
        // One call per unit: sixteen pairs give sixteen pixels of each row.
        for (int unit = 0; unit < 2; ++unit) {
            DemosaicCells<K, O, kPlain>(Avx2Taps<k14>{rows, at + 16 * unit}, w, c);
            for (int row = 0; row < 2; ++row)
                out[row][unit] = Planes{biased(c.b[row]), biased(c.g[row]), biased(c.r[row])};
        }
    } else {
        // Sixteen pairs, even and odd columns interleaved; the in-lane unpacks leave pixels 0-7
        // and 16-23 in one register, 8-15 and 24-31 in the other.
        DemosaicCells<K, O, kPlain>(Avx2Taps<k14>{rows, at}, w, c);
        for (int row = 0; row < 2; ++row) {
            const int i = 2 * row;
            auto split = [&](const __m256i* cells, __m256i& first, __m256i& second) {
                const __m256i lo = _mm256_unpacklo_epi16(cells[i], cells[i + 1]);
                const __m256i hi = _mm256_unpackhi_epi16(cells[i], cells[i + 1]);
                first = biased(_mm256_permute2x128_si256(lo, hi, 0x20));
                second = biased(_mm256_permute2x128_si256(lo, hi, 0x31));
            };
            split(c.b, out[row][0].b, out[row][1].b);
            split(c.g, out[row][0].g, out[row][1].g);
            split(c.r, out[row][0].r, out[row][1].r);
        }
    }
}

// Into the intermediate, past the cache or through it.
template <bool kStream> void Put(uint16_t* p, __m256i v) {
    if constexpr (kStream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// Sixteen (blue, green, red, 0) pixels (128 bytes).
template <bool kStream> void StoreFull(uint16_t* p, const Planes& px, __m128i sh) {
    const __m256i b = _mm256_sll_epi16(px.b, sh), g = _mm256_sll_epi16(px.g, sh),
                  r = _mm256_sll_epi16(px.r, sh), zero = _mm256_setzero_si256();
    const __m256i bgLo = _mm256_unpacklo_epi16(b, g), bgHi = _mm256_unpackhi_epi16(b, g);
    const __m256i r0Lo = _mm256_unpacklo_epi16(r, zero), r0Hi = _mm256_unpackhi_epi16(r, zero);
    // Pixels (0 1 | 8 9), (2 3 | 10 11), (4 5 | 12 13), (6 7 | 14 15).
    const __m256i q0 = _mm256_unpacklo_epi32(bgLo, r0Lo), q1 = _mm256_unpackhi_epi32(bgLo, r0Lo);
    const __m256i q2 = _mm256_unpacklo_epi32(bgHi, r0Hi), q3 = _mm256_unpackhi_epi32(bgHi, r0Hi);
    Put<kStream>(p, _mm256_permute2x128_si256(q0, q1, 0x20));
    Put<kStream>(p + 16, _mm256_permute2x128_si256(q2, q3, 0x20));
    Put<kStream>(p + 32, _mm256_permute2x128_si256(q0, q1, 0x31));
    Put<kStream>(p + 48, _mm256_permute2x128_si256(q2, q3, 0x31));
}

// Adjacent pixels of sixteen averaged: eight (blue, green, red, 0) pixels (64 bytes).
template <bool kStream> void StorePairs(uint16_t* p, const Planes& px, __m128i sh) {
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    auto pairs = [&](__m256i x) {
        return _mm256_sll_epi16(_mm256_and_si256(_mm256_avg_epu16(x, _mm256_srli_epi32(x, 16)), low), sh);
    };
    const __m256i bg = _mm256_or_si256(pairs(px.b), _mm256_slli_epi32(pairs(px.g), 16));
    const __m256i r0 = pairs(px.r);
    // Pixels (0 1 | 4 5) and (2 3 | 6 7).
    const __m256i lo = _mm256_unpacklo_epi32(bg, r0), hi = _mm256_unpackhi_epi32(bg, r0);
    Put<kStream>(p, _mm256_permute2x128_si256(lo, hi, 0x20));
    Put<kStream>(p + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <Demosaic K, bool k14, bool kPlain, bool kStream>
void Run(const ColourCoefficients& k, MatrixOut out, const RawRows& rows, ptrdiff_t pair, int count,
         uint16_t* rowT, uint16_t* rowB, int shift) {
    const Weights w(k);
    const MatrixLanes<Avx2Ops> m(k);
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const ptrdiff_t pairsPerStep = 2 * DemosaicPairs(K);
    const ptrdiff_t unitWords = out == MatrixOut::Full ? 64 : 32;
    for (int step = 0; step < count; ++step) {
        Planes px[2][2];
        DemosaicTwoUnits<K, k14, kPlain>(rows, pair + step * pairsPerStep, w, px);
        for (int row = 0; row < 2; ++row) {
            uint16_t* dst = (row == 0 ? rowT : rowB) + 2 * step * unitWords;
            for (int unit = 0; unit < 2; ++unit) {
                MatrixStep(m, px[row][unit].b, px[row][unit].g, px[row][unit].r);
                if (out == MatrixOut::Full)
                    StoreFull<kStream>(dst + unit * unitWords, px[row][unit], sh);
                else
                    StorePairs<kStream>(dst + unit * unitWords, px[row][unit], sh);
            }
        }
    }
}

using RunUnits = void (*)(const ColourCoefficients&, MatrixOut, const RawRows&, ptrdiff_t, int, uint16_t*,
                          uint16_t*, int);

template <Demosaic K, bool kPlain> RunUnits Pick(bool fourteen, bool stream) {
    if (fourteen) return stream ? Run<K, true, kPlain, true> : Run<K, true, kPlain, false>;
    return stream ? Run<K, false, kPlain, true> : Run<K, false, kPlain, false>;
}

template <Demosaic K> RunUnits Pick(bool plain, bool fourteen, bool stream) {
    return plain ? Pick<K, true>(fourteen, stream) : Pick<K, false>(fourteen, stream);
}

} // namespace

void ColourUnitsAvx2(const ColourCoefficients& k, Demosaic kernel, bool plain, bool fourteen, MatrixOut out,
                     bool stream, const RawRows& rows, ptrdiff_t pair, int count, uint16_t* rowT,
                     uint16_t* rowB, int shift) {
    const RunUnits run = kernel == Demosaic::Int9   ? Pick<Demosaic::Int9>(plain, fourteen, stream)
                         : kernel == Demosaic::IntX ? Pick<Demosaic::IntX, false>(fourteen, stream)
                                                    : Pick<Demosaic::Int9B2>(plain, fourteen, stream);
    run(k, out, rows, pair, count, rowT, rowB, shift);
}
