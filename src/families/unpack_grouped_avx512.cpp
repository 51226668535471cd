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

    // Lane k: the Bytes bytes at p + k Step, zero above them. Every group starts at an even
    // offset, so one word permute over two loads of the span takes them all; the loads are
    // masked to the span, which ends inside the four groups.
    template <size_t Step, size_t Bytes> static V PerLane(const uint8_t* p) {
        constexpr size_t span = 3 * Step + Bytes;
        static_assert(Step % 2 == 0 && span <= 128);
        struct Index {
            uint16_t word[32];
        };
        static constexpr Index index = [] {
            Index x{};
            for (size_t k = 0; k < 4; ++k)
                for (size_t j = 0; j < 8; ++j)
                    x.word[8 * k + j] = static_cast<uint16_t>(j < Bytes / 2 ? k * Step / 2 + j : 0);
            return x;
        }();
        constexpr uint32_t words = (1u << (Bytes / 2)) - 1;
        constexpr __mmask32 keep = words | words << 8 | words << 16 | words << 24;
        const V a = _mm512_maskz_loadu_epi8(Mask(span), p);
        const V b = span > 64 ? _mm512_maskz_loadu_epi8(Mask(span - 64), p + 64) : Zero();
        return _mm512_maskz_permutex2var_epi16(keep, a, _mm512_loadu_si512(index.word), b);
    }
    static __mmask64 Mask(size_t bytes) { return bytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1; }
    template <size_t Step> static V Load128PerLane(const uint8_t* p) { return PerLane<Step, 16>(p); }
    template <size_t Step> static V Load64PerLane(const uint8_t* p) { return PerLane<Step, 8>(p); }
    template <size_t Step> static V Load96PerLane(const uint8_t* p) { return PerLane<Step, 12>(p); }
    template <size_t Step> static V Load32PerLane(const uint8_t* p) { return PerLane<Step, 4>(p); }
    // Lane k of `first` and of `second` are group k's two halves: out gets first 0, second 0,
    // first 1, second 1, ... (64-bit elements 0-7 of first, 8-15 of second).
    template <bool Stream> static void StoreInOrder(uint8_t* out, V first, V second) {
        const V a = _mm512_permutex2var_epi64(first, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), second);
        const V b = _mm512_permutex2var_epi64(first, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), second);
        Store<Stream>(out, a);
        Store<Stream>(out + 64, b);
    }
    template <bool Stream> static void Store(uint8_t* out, V v) {
        if constexpr (Stream)
            _mm512_stream_si512(reinterpret_cast<V*>(out), v);
        else
            _mm512_store_si512(reinterpret_cast<V*>(out), v);
    }
};

} // namespace

size_t UnpackGroupsAvx512(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups,
                          bool stream) {
    return WideUnpacker<Avx512>::Groups(bitsPerSample, in, out, groups, stream);
}
