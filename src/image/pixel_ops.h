// Arithmetic primitives of the pixel kernels in two forms with identical results: eight 16-bit
// lanes of SSE2, and one lane in plain integers (the scalar reference). Kernels are written once
// over these and instantiated with either; the AVX2 and AVX-512 units give the same operations
// over wider registers in their own files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <emmintrin.h>

namespace pix {

inline int16_t Sat16(int32_t v) {
    return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
}
inline uint16_t SatU16(int32_t v) {
    return static_cast<uint16_t>(std::clamp<int32_t>(v, 0, 65535));
}
inline uint8_t SatU8(int32_t v) {
    return static_cast<uint8_t>(std::clamp<int32_t>(v, 0, 255));
}

// One lane, unsigned 16-bit words with the wrap-around and saturation of the SSE2 instructions.
struct ScalarOps {
    using V = uint16_t;
    static V Splat(uint16_t x) { return x; }
    static V Add(V a, V b) { return static_cast<V>(a + b); }
    static V Sub(V a, V b) { return static_cast<V>(a - b); }
    static V Shl(V a, int n) { return static_cast<V>(a << n); }
    static V Shr(V a, int n) { return static_cast<V>(a >> n); }
    static V Avg(V a, V b) { return static_cast<V>((a + b + 1) >> 1); }
    static V MulHiU(V a, V b) { return static_cast<V>((uint32_t{a} * b) >> 16); }
    static V MulHi(V a, V b) {
        return static_cast<V>((int32_t{static_cast<int16_t>(a)} * static_cast<int16_t>(b)) >> 16);
    }
    static V SubSatU(V a, V b) { return a > b ? static_cast<V>(a - b) : V{0}; }
    static V AddSatU(V a, V b) { return SatU16(a + b); }
    static V AddSat(V a, V b) {
        return static_cast<V>(Sat16(int32_t{static_cast<int16_t>(a)} + static_cast<int16_t>(b)));
    }
    static V SubSat(V a, V b) {
        return static_cast<V>(Sat16(int32_t{static_cast<int16_t>(a)} - static_cast<int16_t>(b)));
    }
    static V MaxZero(V a) { return static_cast<int16_t>(a) < 0 ? V{0} : a; }
    static V MinS(V a, V b) { return static_cast<int16_t>(a) < static_cast<int16_t>(b) ? a : b; }
};

// Eight lanes of SSE2.
struct Sse2Ops {
    using V = __m128i;
    static V Splat(uint16_t x) { return _mm_set1_epi16(static_cast<int16_t>(x)); }
    static V Add(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Shl(V a, int n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static V Shr(V a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static V Avg(V a, V b) { return _mm_avg_epu16(a, b); }
    static V MulHiU(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V MulHi(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V SubSatU(V a, V b) { return _mm_subs_epu16(a, b); }
    static V AddSatU(V a, V b) { return _mm_adds_epu16(a, b); }
    static V AddSat(V a, V b) { return _mm_adds_epi16(a, b); }
    static V SubSat(V a, V b) { return _mm_subs_epi16(a, b); }
    static V MaxZero(V a) { return _mm_max_epi16(a, _mm_setzero_si128()); }
    static V MinS(V a, V b) { return _mm_min_epi16(a, b); }
    // The colour matrix step: 32-bit sums and single-precision gains in the same register width.
    using F = __m128;
    static V Splat32(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }
    static F SplatF(float x) { return _mm_set1_ps(x); }
    static V InterleaveLo(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static V InterleaveHi(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static V MulAddPairs(V a, V b) { return _mm_madd_epi16(a, b); }
    static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static V ShrS32(V a, __m128i n) { return _mm_sra_epi32(a, n); }
    static V Pack32(V lo, V hi) { return _mm_packs_epi32(lo, hi); }
    static F ToFloat(V a) { return _mm_cvtepi32_ps(a); }
    static V Round(F a) { return _mm_cvtps_epi32(a); }
    static F AddF(F a, F b) { return _mm_add_ps(a, b); }
    static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
    static F MaxF(F a, F b) { return _mm_max_ps(a, b); }
    static F Rcp(F a) { return _mm_rcp_ps(a); }
};

// Single-precision steps of the matrix kernel, one lane, through the same instructions as the
// packed form so that the reciprocal estimate and the rounding agree bit for bit.
inline float Rcp(float x) {
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
}
inline float MaxF(float a, float b) {
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b)));
}
inline int32_t RoundToInt(float x) {
    return _mm_cvtss_si32(_mm_set_ss(x));
}
inline float ToFloat(int32_t x) {
    return _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), x));
}

// Puts the SSE control register into its default state (round to nearest, no flush to zero) for
// the duration of a conversion and gives the caller back its own.
class MxcsrScope {
  public:
    MxcsrScope() : saved_(_mm_getcsr()) { _mm_setcsr(kDefault); }
    ~MxcsrScope() { _mm_setcsr(saved_); }
    MxcsrScope(const MxcsrScope&) = delete;
    MxcsrScope& operator=(const MxcsrScope&) = delete;

  private:
    static constexpr unsigned kDefault = 0x1F80;
    unsigned saved_;
};

} // namespace pix
