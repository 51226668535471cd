// AVX2 form of the grouped unpacker: two groups a step (see unpack_wide_kernel.h). Compiled with
// -mavx2.
#include <immintrin.h>

#include <cstring>

#include "families/unpack_wide.h"
#include "families/unpack_wide_kernel.h"

namespace {

// Supplies the 256-bit register operations that WideUnpacker is built on, and the entry point that
// runs it. One group lives in each 128-bit lane: the loads place group k's bytes in lane k, the
// arithmetic and byte shuffles stay inside lanes, and StoreInOrder puts the halves back in group
// order. An odd last group is not touched; the returned count leaves it to the caller.
struct Avx2 {
    using V = __m256i;
    static constexpr size_t kLanes = 2;

    static V Zero() { return _mm256_setzero_si256(); }
    static V Words32(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    // Takes sixteen values, lowest byte first. Both lanes get the same pattern because the byte
    // shuffle indexes within its own lane.
    template <class... B> static V Lanes16(B... bytes) {
        return _mm256_broadcastsi128_si256(_mm_setr_epi8(static_cast<char>(bytes)...));
    }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V MulWords(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static V ShiftWordsLeft(V a, int n) { return _mm256_slli_epi16(a, n); }
    static V ShiftWordsRight(V a, int n) { return _mm256_srli_epi16(a, n); }
    static V ShuffleInLanes(V a, V pattern) { return _mm256_shuffle_epi8(a, pattern); }
    static V UnpackLowBytes(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static V UnpackHighBytes(V a, V b) { return _mm256_unpackhi_epi8(a, b); }

    // Step is the packed group size: at 10 bits it is 20, so lane 1 gets bytes 20 to 35.
    template <size_t Step> static V Load128PerLane(const uint8_t* p) {
        return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + Step)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    template <size_t Step> static V Load64PerLane(const uint8_t* p) {
        return _mm256_set_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + Step)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // Reads exactly 12 bytes per group, 8 and then 4. A 16-byte load at the low part of a 28-byte
    // group would run 4 bytes past the group's end.
    template <size_t Step> static V Load96PerLane(const uint8_t* p) {
        auto at = [p](size_t k) {
            int32_t last;
            std::memcpy(&last, p + k * Step + 8, 4);
            return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * Step)), last, 2);
        };
        return _mm256_set_m128i(at(1), at(0));
    }
    template <size_t Step> static V Load32PerLane(const uint8_t* p) {
        int32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + Step, 4);
        return _mm256_set_m128i(_mm_cvtsi32_si128(b), _mm_cvtsi32_si128(a));
    }
    // Lane k of `first` and of `second` are group k's two halves.
    template <bool Stream> static void StoreInOrder(uint8_t* out, V first, V second) {
        // 0x20 joins the two low lanes, which are group 0's samples 0-7 and 8-15; 0x31 joins the
        // high lanes, group 1's.
        Store<Stream>(out, _mm256_permute2x128_si256(first, second, 0x20));
        Store<Stream>(out + 32, _mm256_permute2x128_si256(first, second, 0x31));
    }
    template <bool Stream> static void Store(uint8_t* out, V v) {
        // Both stores need out aligned to 32 bytes. The streamed one is weakly ordered, hence the
        // caller's fence.
        if constexpr (Stream)
            _mm256_stream_si256(reinterpret_cast<V*>(out), v);
        else
            _mm256_store_si256(reinterpret_cast<V*>(out), v);
    }
};

} // namespace

size_t UnpackGroupsAvx2(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups, bool stream) {
    return WideUnpacker<Avx2>::Groups(bitsPerSample, in, out, groups, stream);
}
