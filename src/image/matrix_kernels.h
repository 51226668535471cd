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

// ---- SSE2 ----

struct MatrixConstants {
    __m128i mbg[3], mcr[3], fff, scl, sat;
    __m128 ks, sq, kq, bq, dq, d1;
    explicit MatrixConstants(const ColourCoefficients& k) {
        auto pair = [](int16_t lo, int16_t hi) {
            return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(lo) |
                                                       (uint32_t{static_cast<uint16_t>(hi)} << 16)));
        };
        for (int row = 0; row < 3; ++row) {
            mbg[row] = pair(k.MBG[row][0], k.MBG[row][1]);
            mcr[row] = pair(k.MCR[row][0], k.MCR[row][1]);
        }
        fff = _mm_set1_epi16(kMatrixConstant);
        scl = _mm_cvtsi32_si128(k.SCL);
        sat = _mm_set1_epi16(k.SAT4);
        ks = _mm_set1_ps(k.KS);
        sq = _mm_set1_ps(k.SQ);
        kq = _mm_set1_ps(k.KQ);
        bq = _mm_set1_ps(k.BQ);
        dq = _mm_set1_ps(k.DQ);
        d1 = _mm_set1_ps(k.D1);
    }
};

// Eight pixels: blue, green, red in, blue, green, red limited to 0..SAT4 out.
inline void Matrix8(const MatrixConstants& c, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i bgLo = _mm_unpacklo_epi16(b, g), bgHi = _mm_unpackhi_epi16(b, g);
    const __m128i rcLo = _mm_unpacklo_epi16(r, c.fff), rcHi = _mm_unpackhi_epi16(r, c.fff);
    auto sum = [&](int row, __m128i bg, __m128i rc) {
        return _mm_add_epi32(_mm_madd_epi16(bg, c.mbg[row]), _mm_madd_epi16(rc, c.mcr[row]));
    };
    auto difference = [&](int row) {
        return _mm_packs_epi32(_mm_sra_epi32(sum(row, bgLo, rcLo), c.scl),
                               _mm_sra_epi32(sum(row, bgHi, rcHi), c.scl));
    };
    const __m128i t = difference(1), v = difference(2);
    auto gains = [&](__m128i sy, __m128i& luma, __m128i& cf) {
        const __m128 y = _mm_cvtepi32_ps(sy);
        const __m128 gain =
            _mm_max_ps(c.ks, _mm_add_ps(c.sq, _mm_mul_ps(c.kq, _mm_rcp_ps(_mm_add_ps(y, c.bq)))));
        luma = _mm_cvtps_epi32(_mm_mul_ps(y, gain));
        cf = _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(gain, c.dq), c.d1));
    };
    __m128i lumaLo, lumaHi, cfLo, cfHi;
    gains(sum(0, bgLo, rcLo), lumaLo, cfLo);
    gains(sum(0, bgHi, rcHi), lumaHi, cfHi);
    const __m128i luma = _mm_packs_epi32(lumaLo, lumaHi), cf = _mm_packs_epi32(cfLo, cfHi);
    const __m128i t2 = _mm_mulhi_epi16(t, cf), v2 = _mm_mulhi_epi16(v, cf);
    const __m128i zero = _mm_setzero_si128();
    auto limit = [&](__m128i x) { return _mm_max_epi16(_mm_min_epi16(x, c.sat), zero); };
    b = limit(_mm_adds_epi16(luma, v2));
    g = limit(_mm_adds_epi16(luma, t2));
    r = limit(_mm_subs_epi16(_mm_subs_epi16(luma, v2), t2));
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
void MatrixSimd(const MatrixConstants& c, const DemosaicBlock& blk, uint16_t* rowT, uint16_t* rowB,
                int shift) {
    const __m128i sh = _mm_cvtsi32_si128(shift);
    for (int row = 0; row < 2; ++row) {
        uint16_t* dst = row == 0 ? rowT : rowB;
        for (int half = 0; half < 2; ++half) {
            auto load = [&](const uint16_t(*plane)[16]) {
                return _mm_load_si128(reinterpret_cast<const __m128i*>(&plane[row][8 * half]));
            };
            __m128i b = load(blk.b), g = load(blk.g), r = load(blk.r);
            Matrix8(c, b, g, r);
            if constexpr (M == MatrixOut::Full)
                StoreBgr0x8<kStream>(dst + 32 * half, _mm_sll_epi16(b, sh), _mm_sll_epi16(g, sh),
                                     _mm_sll_epi16(r, sh));
            else
                StorePairsBgr0x4<kStream>(dst + 16 * half, b, g, r, shift);
        }
    }
}
