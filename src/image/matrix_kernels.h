// Colour matrix and gamma kernels: the block buffers of a demosaic call through the composed
// colour matrix in luma/difference form, the rational luma gain and the chroma gain, back to
// blue, green, red, limited to 0..SAT4, stored as four u16 words (blue, green, red, 0).
#pragma once

#include <cstdint>

#include "image/colour_setup.h"
#include "image/demosaic_kernels.h"
#include "image/pixel_ops.h"

// How the two rows of a block leave the kernel.
enum class MatrixOut {
    Full,  // 16 pixels per row
    Pairs, // adjacent pixels averaged: 8 pixels per row
};

// ---- scalar reference ----

struct Bgr {
    uint16_t b, g, r;
};

inline Bgr MatrixPixel(const ColourCoefficients& k, uint16_t sb, uint16_t sg, uint16_t sr) {
    using O = pix::ScalarOps;
    const int64_t b = static_cast<int16_t>(sb), g = static_cast<int16_t>(sg), r = static_cast<int16_t>(sr);
    int32_t s[3];
    for (int row = 0; row < 3; ++row) {
        const int64_t sum = b * k.MBG[row][0] + g * k.MBG[row][1] + r * k.MCR[row][0] +
                            int64_t{kMatrixConstant} * k.MCR[row][1];
        s[row] = static_cast<int32_t>(static_cast<uint32_t>(sum)); // 32-bit wrap as the SIMD sums
    }
    const uint16_t t = static_cast<uint16_t>(pix::Sat16(s[1] >> k.SCL));
    const uint16_t v = static_cast<uint16_t>(pix::Sat16(s[2] >> k.SCL));
    const float y = pix::ToFloat(s[0]);
    const float gain = pix::MaxF(k.KS, k.SQ + k.KQ * pix::Rcp(y + k.BQ));
    const uint16_t luma = static_cast<uint16_t>(pix::Sat16(pix::RoundToInt(y * gain)));
    const uint16_t cf = static_cast<uint16_t>(pix::Sat16(pix::RoundToInt(gain * k.DQ + k.D1)));
    const uint16_t t2 = O::MulHi(t, cf), v2 = O::MulHi(v, cf);
    const uint16_t sat = static_cast<uint16_t>(k.SAT4);
    auto limit = [&](uint16_t x) { return O::MaxZero(O::MinS(x, sat)); };
    return Bgr{limit(O::AddSat(luma, v2)), limit(O::AddSat(luma, t2)),
               limit(O::SubSat(O::SubSat(luma, v2), t2))};
}

inline void StorePixel(uint16_t* p, Bgr c, int shift) {
    p[0] = static_cast<uint16_t>(c.b << shift);
    p[1] = static_cast<uint16_t>(c.g << shift);
    p[2] = static_cast<uint16_t>(c.r << shift);
    p[3] = 0;
}

// Writes the block's rows T and B to rowT and rowB; `shift` is 2 for 14-bit data.
template <MatrixOut M>
void MatrixScalar(const ColourCoefficients& k, const DemosaicBlock& blk, uint16_t* rowT, uint16_t* rowB,
                  int shift) {
    using O = pix::ScalarOps;
    for (int row = 0; row < 2; ++row) {
        uint16_t* dst = row == 0 ? rowT : rowB;
        Bgr px[16];
        for (int i = 0; i < 16; ++i)
            px[i] = MatrixPixel(k, blk.b[row][i], blk.g[row][i], blk.r[row][i]);
        if constexpr (M == MatrixOut::Full) {
            for (int i = 0; i < 16; ++i)
                StorePixel(dst + 4 * i, px[i], shift);
        } else {
            for (int i = 0; i < 8; ++i) {
                const Bgr a = px[2 * i], b = px[2 * i + 1];
                StorePixel(dst + 4 * i, Bgr{O::Avg(a.b, b.b), O::Avg(a.g, b.g), O::Avg(a.r, b.r)}, shift);
            }
        }
    }
}

// ---- lanes: SSE2 here, AVX2 and AVX-512 in their units ----

// The matrix step's constants in the lanes of O (pixel_ops.h).
template <class O> struct MatrixLanes {
    using V = typename O::V;
    using F = typename O::F;
    V mbg[3], mcr[3], fff, sat;
    __m128i scl;
    F ks, sq, kq, bq, dq, d1;
    explicit MatrixLanes(const ColourCoefficients& k) {
        auto pair = [](int16_t lo, int16_t hi) {
            return O::Splat32(static_cast<uint16_t>(lo) | (uint32_t{static_cast<uint16_t>(hi)} << 16));
        };
        for (int row = 0; row < 3; ++row) {
            mbg[row] = pair(k.MBG[row][0], k.MBG[row][1]);
            mcr[row] = pair(k.MCR[row][0], k.MCR[row][1]);
        }
        fff = O::Splat(static_cast<uint16_t>(kMatrixConstant));
        scl = _mm_cvtsi32_si128(k.SCL);
        sat = O::Splat(static_cast<uint16_t>(k.SAT4));
        ks = O::SplatF(k.KS);
        sq = O::SplatF(k.SQ);
        kq = O::SplatF(k.KQ);
        bq = O::SplatF(k.BQ);
        dq = O::SplatF(k.DQ);
        d1 = O::SplatF(k.D1);
    }
};

// One register of pixels: blue, green, red in, blue, green, red limited to 0..SAT4 out. The
// interleaves and packs work within 128-bit lanes, so the pixels come out in the order they went
// in, at every width.
template <class O>
inline __attribute__((always_inline)) void MatrixStep(const MatrixLanes<O>& c, typename O::V& b,
                                                      typename O::V& g, typename O::V& r) {
    using V = typename O::V;
    using F = typename O::F;
    const V bgLo = O::InterleaveLo(b, g), bgHi = O::InterleaveHi(b, g);
    const V rcLo = O::InterleaveLo(r, c.fff), rcHi = O::InterleaveHi(r, c.fff);
    auto sum = [&](int row, V bg, V rc) {
        return O::Add32(O::MulAddPairs(bg, c.mbg[row]), O::MulAddPairs(rc, c.mcr[row]));
    };
    auto difference = [&](int row) {
        return O::Pack32(O::ShrS32(sum(row, bgLo, rcLo), c.scl), O::ShrS32(sum(row, bgHi, rcHi), c.scl));
    };
    const V t = difference(1), v = difference(2);
    auto gains = [&](V sy, V& luma, V& cf) {
        const F y = O::ToFloat(sy);
        const F gain = O::MaxF(c.ks, O::AddF(c.sq, O::MulF(c.kq, O::Rcp(O::AddF(y, c.bq)))));
        luma = O::Round(O::MulF(y, gain));
        cf = O::Round(O::AddF(O::MulF(gain, c.dq), c.d1));
    };
    V lumaLo, lumaHi, cfLo, cfHi;
    gains(sum(0, bgLo, rcLo), lumaLo, cfLo);
    gains(sum(0, bgHi, rcHi), lumaHi, cfHi);
    const V luma = O::Pack32(lumaLo, lumaHi), cf = O::Pack32(cfLo, cfHi);
    const V t2 = O::MulHi(t, cf), v2 = O::MulHi(v, cf);
    auto limit = [&](V x) { return O::MaxZero(O::MinS(x, c.sat)); };
    b = limit(O::AddSat(luma, v2));
    g = limit(O::AddSat(luma, t2));
    r = limit(O::SubSat(O::SubSat(luma, v2), t2));
}

template <bool kStream> inline void Store16(uint16_t* p, __m128i v) {
    if constexpr (kStream)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

// Interleaves eight pixels into (blue, green, red, 0) words and stores them (64 bytes).
template <bool kStream> inline void StoreBgr0x8(uint16_t* p, __m128i b, __m128i g, __m128i r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bgLo = _mm_unpacklo_epi16(b, g), bgHi = _mm_unpackhi_epi16(b, g);
    const __m128i r0Lo = _mm_unpacklo_epi16(r, zero), r0Hi = _mm_unpackhi_epi16(r, zero);
    Store16<kStream>(p, _mm_unpacklo_epi32(bgLo, r0Lo));
    Store16<kStream>(p + 8, _mm_unpackhi_epi32(bgLo, r0Lo));
    Store16<kStream>(p + 16, _mm_unpacklo_epi32(bgHi, r0Hi));
    Store16<kStream>(p + 24, _mm_unpackhi_epi32(bgHi, r0Hi));
}

// Averages adjacent pixels of eight: four (blue, green, red, 0) pixels (32 bytes).
template <bool kStream>
inline void StorePairsBgr0x4(uint16_t* p, __m128i b, __m128i g, __m128i r, int shift) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    const __m128i sh = _mm_cvtsi32_si128(shift);
    auto pairs = [&](__m128i x) {
        return _mm_sll_epi16(_mm_and_si128(_mm_avg_epu16(x, _mm_srli_epi32(x, 16)), low), sh);
    };
    const __m128i bg = _mm_or_si128(pairs(b), _mm_slli_epi32(pairs(g), 16));
    const __m128i r0 = pairs(r);
    Store16<kStream>(p, _mm_unpacklo_epi32(bg, r0));
    Store16<kStream>(p + 8, _mm_unpackhi_epi32(bg, r0));
}

template <MatrixOut M, bool kStream>
void MatrixSimd(const MatrixLanes<pix::Sse2Ops>& c, const DemosaicBlock& blk, uint16_t* rowT, uint16_t* rowB,
                int shift) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    for (int row = 0; row < 2; ++row) {
        uint16_t* dst = row == 0 ? rowT : rowB;
        for (int half = 0; half < 2; ++half) {
            auto load = [&](const uint16_t(*plane)[16]) {
                return _mm_load_si128(reinterpret_cast<const __m128i*>(&plane[row][8 * half]));
            };
            __m128i b = load(blk.b), g = load(blk.g), r = load(blk.r);
            MatrixStep(c, b, g, r);
            if constexpr (M == MatrixOut::Full)
                StoreBgr0x8<kStream>(dst + 32 * half, _mm_sll_epi16(b, sh), _mm_sll_epi16(g, sh),
                                     _mm_sll_epi16(r, sh));
            else
                StorePairsBgr0x4<kStream>(dst + 16 * half, b, g, r, shift);
        }
    }
}
