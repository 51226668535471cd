// AVX2 form of the averaging over integer sums: eight sums per register. Compiled with -mavx2;
// everything here but the entry points has internal linkage (see colour_avx2.cpp).
#include <immintrin.h>

#include "image/average_kernels.h"

namespace {

struct Avx2Sums {
    using V = __m256i;
    static constexpr size_t W = 8;
    static V Splat(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    static V Srl(V a, int n) { return _mm256_srl_epi32(a, _mm_cvtsi32_si128(n)); }
    static V MulHi(V a, V b) {
        const V even = _mm256_srli_epi64(_mm256_mul_epu32(a, b), 32);
        const V odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), b);
        return _mm256_blend_epi32(even, odd, 0xAA);
    }
    static V LoadSums(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void StoreSums(uint32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static __m128i Load128(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static __m128i Load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
    static void Load(const uint16_t* p, V& lo, V& hi) {
        lo = _mm256_cvtepu16_epi32(Load128(p));
        hi = _mm256_cvtepu16_epi32(Load128(p + 8));
    }
    static void Load(const uint8_t* p, V& lo, V& hi) {
        lo = _mm256_cvtepu8_epi32(Load64(p));
        hi = _mm256_cvtepu8_epi32(Load64(p + 8));
    }
    // Sixteen 16-bit values in order (the pack works within 128-bit lanes).
    static V Pack(V lo, V hi) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8); }
    static void Store(uint16_t* p, V lo, V hi) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), Pack(lo, hi));
    }
    static void Store(uint8_t* p, V lo, V hi) {
        const V w = Pack(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
};

} // namespace

size_t AverageSumStepsAvx2(uint16_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add) {
    return AverageSumSteps<Avx2Sums>(samples, sums, count, d, add);
}
size_t AverageSumStepsAvx2(uint8_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add) {
    return AverageSumSteps<Avx2Sums>(samples, sums, count, d, add);
}
