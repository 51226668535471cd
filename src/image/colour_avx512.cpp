// AVX-512 units of the colour frame stage: the demosaic and the colour matrix and gamma kernels
// over 32 lanes, with the instructions of the AVX2 form widened. The reciprocal estimate stays the
// 256-bit one (the 512-bit instruction is a different, finer estimate), so the results are the
// other forms' bit for bit. Compiled with -mavx512f -mavx512bw: everything
// here but the entry point has internal linkage (see colour_avx2.cpp).
#include "image/colour_avx512.h"

#include <immintrin.h>

// The unmasked intrinsics of g++ 12 pass an undefined register as the masked-off source, which
// its flow analysis reports once they are inlined here (as certain or possible by the level of
// optimisation).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace {

using V = __m512i;

struct Avx512Ops {
    using V = __m512i;
    static V Splat(uint16_t x) { return _mm512_set1_epi16(static_cast<int16_t>(x)); }
    static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm512_sub_epi16(a, b); }
    static V Shl(V a, int n) { return _mm512_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static V Shr(V a, int n) { return _mm512_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static V Avg(V a, V b) { return _mm512_avg_epu16(a, b); }
    static V MulHiU(V a, V b) { return _mm512_mulhi_epu16(a, b); }
    static V MulHi(V a, V b) { return _mm512_mulhi_epi16(a, b); }
    static V SubSatU(V a, V b) { return _mm512_subs_epu16(a, b); }
    static V AddSatU(V a, V b) { return _mm512_adds_epu16(a, b); }
    static V AddSat(V a, V b) { return _mm512_adds_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm512_subs_epi16(a, b); }
    static V MaxZero(V a) { return _mm512_max_epi16(a, _mm512_setzero_si512()); }
    static V MinS(V a, V b) { return _mm512_min_epi16(a, b); }
    using F = __m512;
    static V Splat32(uint32_t x) { return _mm512_set1_epi32(static_cast<int32_t>(x)); }
    static F SplatF(float x) { return _mm512_set1_ps(x); }
    static V InterleaveLo(V a, V b) { return _mm512_unpacklo_epi16(a, b); }
    static V InterleaveHi(V a, V b) { return _mm512_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm512_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm512_add_epi32(a, b); }
    static V ShrS32(V a, __m128i n) { return _mm512_sra_epi32(a, n); }
    static V Pack32(V lo, V hi) { return _mm512_packs_epi32(lo, hi); }
    static F ToFloat(V a) { return _mm512_cvtepi32_ps(a); }
    static V Round(F a) { return _mm512_cvtps_epi32(a); }
    static F AddF(F a, F b) { return _mm512_add_ps(a, b); }
    static F MulF(F a, F b) { return _mm512_mul_ps(a, b); }
    static F MaxF(F a, F b) { return _mm512_max_ps(a, b); }
    // The estimate of the narrower forms, half by half (the 512-bit instruction is a finer one).
    static F Rcp(F a) {
        const __m256 lo = _mm256_rcp_ps(_mm512_castps512_ps256(a));
        const __m256 hi = _mm256_rcp_ps(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)));
        return _mm512_castpd_ps(
            _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
    }
};

using Weights = DemosaicWeights<Avx512Ops>;

template <bool k14> struct Avx512Taps {
    const RawRows& rows;
    ptrdiff_t at;
    static V Get(const uint16_t* p) {
        const V v = _mm512_loadu_si512(p);
        return k14 ? _mm512_srli_epi16(v, 2) : v;
    }
    V E(int dy, int dk) const { return Get(rows.row[dy + 2] + at + dk); }
    V O(int dy, int dk) const { return Get(rows.row[dy + 2] + rows.half + at + dk); }
};

// Indexes that interleave the lanes of two registers a and b (a0 b0 a1 b1 ...): the first or
// second half of their words, the first or second half of their dwords.
template <class T, int kLanes> struct Interleave {
    alignas(64) T lo[kLanes], hi[kLanes];
    constexpr Interleave() : lo(), hi() {
        for (int i = 0; i < kLanes; ++i) {
            lo[i] = static_cast<T>((i % 2 ? kLanes : 0) + i / 2);
            hi[i] = static_cast<T>((i % 2 ? kLanes : 0) + kLanes / 2 + i / 2);
        }
    }
};
constexpr Interleave<uint16_t, 32> kWords;
constexpr Interleave<uint32_t, 16> kDwords;

struct Shuffles {
    V wordsLo = _mm512_load_si512(kWords.lo), wordsHi = _mm512_load_si512(kWords.hi);
    V dwordsLo = _mm512_load_si512(kDwords.lo), dwordsHi = _mm512_load_si512(kDwords.hi);
};

// Thirty-two demosaiced pixels of one row, in pixel order.
struct Planes {
    V b, g, r;
};

// Four units of one row pair: out[row][half], each half 32 pixels (two units).
template <Demosaic K, bool k14, bool kPlain>
void DemosaicFourUnits(const RawRows& rows, ptrdiff_t at, const Weights& w, const Shuffles& s,
                       Planes (&out)[2][2]) {
    using O = Avx512Ops;
    CellValues<O> c;
    auto biased = [&](V v) { return O::AddSatU(v, w.bias); };
    if constexpr (K == Demosaic::Int9B2) {
        // One call per two units: 32 pairs give 32 pixels of each row.
        for (int half = 0; half < 2; ++half) {
            DemosaicCells<K, O, kPlain>(Avx512Taps<k14>{rows, at + 32 * half}, w, c);
            for (int row = 0; row < 2; ++row)
                out[row][half] = Planes{biased(c.b[row]), biased(c.g[row]), biased(c.r[row])};
        }
    } else {
        // 32 pairs, even and odd columns interleaved into pixels 0-31 and 32-63.
        DemosaicCells<K, O, kPlain>(Avx512Taps<k14>{rows, at}, w, c);
        for (int row = 0; row < 2; ++row) {
            const int i = 2 * row;
            auto split = [&](const V* cells, V& first, V& second) {
                first = biased(_mm512_permutex2var_epi16(cells[i], s.wordsLo, cells[i + 1]));
                second = biased(_mm512_permutex2var_epi16(cells[i], s.wordsHi, cells[i + 1]));
            };
            split(c.b, out[row][0].b, out[row][1].b);
            split(c.g, out[row][0].g, out[row][1].g);
            split(c.r, out[row][0].r, out[row][1].r);
        }
    }
}

template <bool kStream> void Put(uint16_t* p, V v) {
    if constexpr (kStream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
    else
        _mm512_store_si512(p, v);
}

// (blue-green, red-0) dword pairs of sixteen pixels into 16 pixels (128 bytes).
template <bool kStream> void PutDwordPairs(uint16_t* p, V bg, V r0, const Shuffles& s) {
    Put<kStream>(p, _mm512_permutex2var_epi32(bg, s.dwordsLo, r0));
    Put<kStream>(p + 32, _mm512_permutex2var_epi32(bg, s.dwordsHi, r0));
}

// Thirty-two (blue, green, red, 0) pixels (256 bytes).
template <bool kStream> void StoreFull(uint16_t* p, const Planes& px, __m128i sh, const Shuffles& s) {
    const V b = _mm512_sll_epi16(px.b, sh), g = _mm512_sll_epi16(px.g, sh), r = _mm512_sll_epi16(px.r, sh);
    const V rLo = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(r));
    const V rHi = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(r, 1));
    PutDwordPairs<kStream>(p, _mm512_permutex2var_epi16(b, s.wordsLo, g), rLo, s);
    PutDwordPairs<kStream>(p + 64, _mm512_permutex2var_epi16(b, s.wordsHi, g), rHi, s);
}

// Adjacent pixels of 32 averaged: sixteen (blue, green, red, 0) pixels (128 bytes).
template <bool kStream> void StorePairs(uint16_t* p, const Planes& px, __m128i sh, const Shuffles& s) {
    const V low = _mm512_set1_epi32(0xFFFF);
    auto pairs = [&](V x) {
        return _mm512_sll_epi16(_mm512_and_si512(_mm512_avg_epu16(x, _mm512_srli_epi32(x, 16)), low), sh);
    };
    PutDwordPairs<kStream>(p, _mm512_or_si512(pairs(px.b), _mm512_slli_epi32(pairs(px.g), 16)), pairs(px.r), s);
}

template <Demosaic K, bool k14, bool kPlain, bool kStream>
void Run(const ColourCoefficients& k, MatrixOut out, const RawRows& rows, ptrdiff_t pair, int count,
         uint16_t* rowT, uint16_t* rowB, int shift) {
    const Weights w(k);
    const MatrixLanes<Avx512Ops> m(k);
    const Shuffles s;
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const ptrdiff_t pairsPerStep = 4 * DemosaicPairs(K);
    const ptrdiff_t halfWords = out == MatrixOut::Full ? 128 : 64; // two units
    for (int step = 0; step < count; ++step) {
        Planes px[2][2];
        DemosaicFourUnits<K, k14, kPlain>(rows, pair + step * pairsPerStep, w, s, px);
        for (int row = 0; row < 2; ++row) {
            uint16_t* dst = (row == 0 ? rowT : rowB) + 2 * step * halfWords;
            for (int half = 0; half < 2; ++half) {
                MatrixStep(m, px[row][half].b, px[row][half].g, px[row][half].r);
                if (out == MatrixOut::Full)
                    StoreFull<kStream>(dst + half * halfWords, px[row][half], sh, s);
                else
                    StorePairs<kStream>(dst + half * halfWords, px[row][half], sh, s);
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

void ColourUnitsAvx512(const ColourCoefficients& k, Demosaic kernel, bool plain, bool fourteen, MatrixOut out,
                       bool stream, const RawRows& rows, ptrdiff_t pair, int count, uint16_t* rowT,
                       uint16_t* rowB, int shift) {
    const RunUnits run = kernel == Demosaic::Int9   ? Pick<Demosaic::Int9>(plain, fourteen, stream)
                         : kernel == Demosaic::IntX ? Pick<Demosaic::IntX, false>(fourteen, stream)
                                                    : Pick<Demosaic::Int9B2>(plain, fourteen, stream);
    run(k, out, rows, pair, count, rowT, rowB, shift);
}
