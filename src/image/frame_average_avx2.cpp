// AVX2 forms of the averaging over integer sums: eight 32-bit or sixteen 16-bit sums per
// register. Compiled with -mavx2; everything here but the entry points has internal linkage (see
// colour_avx2.cpp).
#include <immintrin.h>

#include "image/average_kernels.h"

namespace {

using V = __m256i;

__m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
V Load256(const void* p) {
    return _mm256_loadu_si256(static_cast<const V*>(p));
}
void Store256(void* p, V v) {
    _mm256_storeu_si256(static_cast<V*>(p), v);
}
// The pack instructions work within 128-bit lanes: put their halves back in order.
V InOrder(V packed) {
    // 0xD8 picks quarters 0, 2, 1, 3: packing lo and hi leaves lo0 hi0 lo1 hi1, and swapping the
    // middle two restores sample order.
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

struct Avx2Sums {
    using V = __m256i;
    using Sum = uint32_t;
    static constexpr size_t W = 8;
    static V Splat(uint32_t x) { return _mm256_set1_epi32(static_cast<int32_t>(x)); }
    static V Add(V a, V b) { return _mm256_add_epi32(a, b); }
    // The multiply takes only the even 32-bit lanes, so the odd ones are moved down and multiplied
    // apart. shift2 is 32 less than shift1, which leaves the odd quotients in the upper halves,
    // where the blend picks them up. For d = 3 and 16-bit samples the magic is 1431655766 and the
    // shifts are 32 and 0: 10 * 1431655766 >> 32 = 3.
    static V Quotient(V x, V magic, const Divisor& d) {
        const V even = _mm256_srl_epi64(_mm256_mul_epu32(x, magic), _mm_cvtsi32_si128(static_cast<int>(d.shift1)));
        const V odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), magic),
                                       _mm_cvtsi32_si128(static_cast<int>(d.shift2)));
        return _mm256_blend_epi32(even, odd, 0xAA);
    }
    static V LoadSums(const Sum* p) { return Load256(p); }
    static void StoreSums(Sum* p, V v) { Store256(p, v); }
    // A nonzero 32-bit multiplier exists only for sums bounded below 2^31, so no lane can
    // overflow.
    static bool Full(V, V) { return false; }
    static void Load(const uint16_t* p, V& lo, V& hi) {
        lo = _mm256_cvtepu16_epi32(Load128(p));
        hi = _mm256_cvtepu16_epi32(Load128(p + 8));
    }
    static void Load(const uint8_t* p, V& lo, V& hi) {
        lo = _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p))));
        hi = _mm256_cvtepu8_epi32(_mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p + 8))));
    }
    // The signed pack saturates at 32767, the same limit as in SumsScalar.
    static void Store(uint16_t* p, V lo, V hi) { Store256(p, InOrder(_mm256_packs_epi32(lo, hi))); }
    static void Store(uint8_t* p, V lo, V hi) {
        const V w = InOrder(_mm256_packs_epi32(lo, hi));
        // Packing the two 128-bit halves as separate operands keeps the order, so no second
        // permute is needed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
    }
};

struct Avx2Sums16 {
    using V = __m256i;
    using Sum = uint16_t;
    static constexpr size_t W = 16;
    static V Splat(uint32_t x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
    // Saturation keeps an overflow visible to Full: 65000 + 1000 gives 65535, where a wrapping add
    // would leave 464.
    static V Add(V a, V b) { return _mm256_adds_epu16(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V Srl(V a, int n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static V MulHi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V Quotient(V x, V magic, const Divisor& d) { return Quotient16<Avx2Sums16>(x, magic, d); }
    static V LoadSums(const Sum* p) { return Load256(p); }
    static void StoreSums(Sum* p, V v) { Store256(p, v); }
    // A sum of exactly 65535 counts as full too, since it can't be told from a saturated one;
    // SumsScalar draws the same line.
    static bool Full(V lo, V hi) {
        const V ones = _mm256_set1_epi16(-1);
        const V full = _mm256_or_si256(_mm256_cmpeq_epi16(lo, ones), _mm256_cmpeq_epi16(hi, ones));
        return !_mm256_testz_si256(full, full);
    }
    static void Load(const uint16_t* p, V& lo, V& hi) {
        lo = Load256(p);
        hi = Load256(p + 16);
    }
    static void Load(const uint8_t* p, V& lo, V& hi) {
        lo = _mm256_cvtepu8_epi16(Load128(p));
        hi = _mm256_cvtepu8_epi16(Load128(p + 16));
    }
    static void Store(uint16_t* p, V lo, V hi) {
        // The minimum must be unsigned: a signed one would take means from 32768 up as negative
        // and let them through.
        const V top = _mm256_set1_epi16(32767);
        Store256(p, _mm256_min_epu16(lo, top));
        Store256(p + 16, _mm256_min_epu16(hi, top));
    }
    static void Store(uint8_t* p, V lo, V hi) { Store256(p, InOrder(_mm256_packus_epi16(lo, hi))); }
};

} // namespace

// Callers must first check that the processor has AVX2 and that d.magic is nonzero. Sums adds the
// returned count to its position and hands the remaining samples to SumsScalar.
size_t AverageSumStepsAvx2(uint16_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add) {
    return AverageSumSteps<Avx2Sums>(samples, sums, count, d, add);
}
size_t AverageSumStepsAvx2(uint8_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add) {
    return AverageSumSteps<Avx2Sums>(samples, sums, count, d, add);
}
// With 16-bit sums the scalar loop may stop early as well; Average then widens the accumulator and
// goes on from that sample.
size_t AverageSumStepsAvx2(uint16_t* samples, uint16_t* sums, size_t count, const Divisor& d, bool add) {
    return AverageSumSteps<Avx2Sums16>(samples, sums, count, d, add);
}
size_t AverageSumStepsAvx2(uint8_t* samples, uint16_t* sums, size_t count, const Divisor& d, bool add) {
    return AverageSumSteps<Avx2Sums16>(samples, sums, count, d, add);
}
