// AVX-512 form of the grouped unpacker: four groups a step (see unpack_wide_kernel.h). Compiled
// with -mavx512f -mavx512bw.
#include <immintrin.h>

#include <cstring>

#include "families/unpack_wide.h"
#include "families/unpack_wide_kernel.h"

namespace {

struct Avx512 {
    using V = __m512i;
    static constexpr size_t kLanes = 4;

    static V Zero() { return _mm512_setzero_si512(); }
    static V Words32(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    template <class... B> static V Lanes16(B... bytes) {
        const uint8_t lane[16] = {static_cast<uint8_t>(bytes)...};
        uint64_t half[2];
        std::memcpy(half, lane, sizeof half);
        const auto a = static_cast<long long>(half[0]), b = static_cast<long long>(half[1]);
        return _mm512_set_epi64(b, a, b, a, b, a, b, a);
    }
    static V And(V a, V b) { return _mm512_and_si512(a, b); }
    static V Or(V a, V b) { return _mm512_or_si512(a, b); }
    static V MulWords(V a, V b) { return _mm512_mullo_epi16(a, b); }
    static V ShiftWordsLeft(V a, int n) { return _mm512_slli_epi16(a, n); }
    static V ShiftWordsRight(V a, int n) { return _mm512_srli_epi16(a, n); }
    static V ShuffleInLanes(V a, V pattern) { return _mm512_shuffle_epi8(a, pattern); }
    static V UnpackLowBytes(V a, V b) { return _mm512_unpacklo_epi8(a, b); }
    static V UnpackHighBytes(V a, V b) { return _mm512_unpackhi_epi8(a, b); }

    // 64-bit values into the elements of the register (built without undefined upper parts,
    // which this compiler's headers warn of).
    static long long At(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<long long>(v);
    }
    static long long At32(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    template <size_t Step> static V Load128PerLane(const uint8_t* p) {
        return _mm512_set_epi64(At(p + 3 * Step + 8), At(p + 3 * Step), At(p + 2 * Step + 8), At(p + 2 * Step),
                                At(p + Step + 8), At(p + Step), At(p + 8), At(p));
    }
    template <size_t Step> static V Load64PerLane(const uint8_t* p) {
        return _mm512_set_epi64(0, At(p + 3 * Step), 0, At(p + 2 * Step), 0, At(p + Step), 0, At(p));
    }
    template <size_t Step> static V Load32PerLane(const uint8_t* p) {
        return _mm512_set_epi64(0, At32(p + 3 * Step), 0, At32(p + 2 * Step), 0, At32(p + Step), 0, At32(p));
    }
    // Lane k of `first` and of `second` are group k's two halves: out gets first 0, second 0,
    // first 1, second 1, ... (64-bit elements 0-7 of first, 8-15 of second).
    static void StreamInOrder(uint8_t* out, V first, V second) {
        const V a = _mm512_permutex2var_epi64(first, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second);
        const V b = _mm512_permutex2var_epi64(first, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), second);
        _mm512_stream_si512(reinterpret_cast<V*>(out), a);
        _mm512_stream_si512(reinterpret_cast<V*>(out + 64), b);
    }
    static void Fence() { _mm_sfence(); }
};

} // namespace

size_t UnpackGroupsAvx512(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups) {
    return WideUnpacker<Avx512>::Groups(bitsPerSample, in, out, groups);
}
