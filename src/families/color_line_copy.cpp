#include "families/color_line_copy.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "families/split_words_avx512.h"
#include "image/line_copy.h"

namespace {

// A destination line: its even half from the start, its odd half from pitch / 2 bytes.
struct SplitLine {
    uint8_t* even;
    uint8_t* odd;
};

SplitLine LineAt(void* dst, uint32_t pitch) {
    uint8_t* line = static_cast<uint8_t*>(dst);
    return {line, line + pitch / 2};
}

uint16_t Get16(const uint8_t* p, size_t i) {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, sizeof v);
    return v;
}

void Put16(uint8_t* p, size_t i, uint16_t v) {
    std::memcpy(p + 2 * i, &v, sizeof v);
}

// Samples of a source line when halves of half(samples) fit the pitch; 0 when nothing is to be
// written, negative when refused. Compared in 64 bits so that no product wraps on 32-bit builds.
template <typename Half>
int64_t CheckedSamples(const void* dst1, const void* dst2, const void* src, uint32_t pitch, int32_t bytes,
                       Half half) {
    if (bytes < 0) return -1;
    const int64_t samples = bytes / 2;
    const int64_t halfSamples = half(samples);
    if (halfSamples == 0) return 0;
    if (dst1 == nullptr || dst2 == nullptr || src == nullptr) return -1;
    if (2 * halfSamples > int64_t{pitch / 2}) return -1;
    return samples;
}

int64_t SplitHalf(int64_t samples) {
    return (samples + 1) / 2;
}
// The channel merges fill whole groups only: 2 samples per half for each group.
int64_t TwoChannelHalf(int64_t samples) {
    return samples / 4 * 2;
}
int64_t FourChannelHalf(int64_t samples) {
    return samples / 8 * 2;
}

// Splits samples [from, n) one at a time; from is even.
template <typename Sample> void SplitPlain(SplitLine line, const uint8_t* src, size_t from, size_t n) {
    for (size_t i = from; i < n; ++i) {
        const uint16_t v = sizeof(Sample) == 1 ? src[i] : Get16(src, i);
        Put16(i % 2 ? line.odd : line.even, i / 2, v);
    }
}

// Places one two-channel group k (t0..t3) of a line whose halves hold `half` samples.
void PlaceGroup(SplitLine line, size_t half, size_t k, uint16_t t0, uint16_t t1, uint16_t t2, uint16_t t3) {
    Put16(line.even, k, t0);
    Put16(line.odd, k, t2);
    Put16(line.even, half - 1 - k, t3);
    Put16(line.odd, half - 1 - k, t1);
}

void TwoChannelPlain(SplitLine line, const uint8_t* src, size_t fromGroup, size_t groups) {
    for (size_t k = fromGroup; k < groups; ++k)
        PlaceGroup(line, 2 * groups, k, Get16(src, 4 * k), Get16(src, 4 * k + 1), Get16(src, 4 * k + 2),
                   Get16(src, 4 * k + 3));
}

void FourChannelPlain(SplitLine first, SplitLine second, const uint8_t* src, size_t fromGroup,
                      size_t groups) {
    for (size_t k = fromGroup; k < groups; ++k) {
        auto s = [&](size_t j) { return Get16(src, 8 * k + j); };
        PlaceGroup(first, 2 * groups, k, s(0), s(4), s(5), s(1));
        PlaceGroup(second, 2 * groups, k, s(2), s(6), s(7), s(3));
    }
}

__m128i Load(const uint8_t* p, size_t vector) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p) + vector);
}

// Stores 8 words at word position i.
void Store(uint8_t* p, size_t i, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i), v);
}

struct Halves {
    __m128i even;
    __m128i odd;
};

// Even and odd words of 16 samples. Sign-extending each word before the saturating pack keeps
// every value in range, so the pack copies the bits unchanged.
Halves Split(__m128i a, __m128i b) {
    const __m128i evenA = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    const __m128i evenB = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    return {_mm_packs_epi32(evenA, evenB), _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16))};
}

__m128i Reverse(__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

// Stores 8 consecutive groups' t0..t3 vectors of a channel-merged line.
void PlaceGroups(SplitLine line, size_t half, size_t k, __m128i t0, __m128i t1, __m128i t2, __m128i t3) {
    Store(line.even, k, t0);
    Store(line.odd, k, t2);
    Store(line.even, half - 8 - k, Reverse(t3));
    Store(line.odd, half - 8 - k, Reverse(t1));
}

// Splits samples [16 b, 16 b + 16) with vector operations.
template <typename Sample> void SplitBlock(SplitLine line, const uint8_t* in, size_t b) {
    if constexpr (sizeof(Sample) == 1) {
        // Read as words, the even sample is the low byte and the odd sample the high byte.
        const __m128i v = Load(in, b);
        Store(line.even, 8 * b, _mm_and_si128(v, _mm_set1_epi16(0x00FF)));
        Store(line.odd, 8 * b, _mm_srli_epi16(v, 8));
    } else {
        const Halves h = Split(Load(in, 2 * b), Load(in, 2 * b + 1));
        Store(line.even, 8 * b, h.even);
        Store(line.odd, 8 * b, h.odd);
    }
}

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512bw");
    return has;
}

// The split copies: blocks of 64 16-bit samples in AVX-512 registers where the processor has
// them, then blocks of 16 samples with SSE2, the rest one sample at a time.
template <typename Sample, bool Vector>
bool SplitCopy(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    const int64_t n = CheckedSamples(dst, dst, src, pitch, bytes, SplitHalf);
    if (n <= 0) return n == 0;
    const SplitLine line = LineAt(dst, pitch);
    const uint8_t* in = static_cast<const uint8_t*>(src);
    size_t wide = 0;
    if constexpr (Vector && sizeof(Sample) == 2)
        if (HasAvx512()) wide = SplitWordsAvx512(line.even, line.odd, in, static_cast<size_t>(n));
    const size_t blocks = Vector ? static_cast<size_t>(n) / 16 : 0;
    for (size_t b = wide / 16; b < blocks; ++b)
        SplitBlock<Sample>(line, in, b);
    SplitPlain<Sample>(line, in, blocks * 16, static_cast<size_t>(n));
    return true;
}

// The two-channel merge: blocks of 8 groups with vector operations, the rest one group at a time.
template <bool Vector> bool TwoChannelCopy(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    const int64_t n = CheckedSamples(dst, dst, src, pitch, bytes, TwoChannelHalf);
    if (n <= 0) return n == 0;
    const SplitLine line = LineAt(dst, pitch);
    const uint8_t* in = static_cast<const uint8_t*>(src);
    const size_t groups = static_cast<size_t>(n) / 4;
    const size_t blocks = Vector ? groups / 8 : 0;
    for (size_t b = 0; b < blocks; ++b) {
        const Halves lo = Split(Load(in, 4 * b), Load(in, 4 * b + 1));
        const Halves hi = Split(Load(in, 4 * b + 2), Load(in, 4 * b + 3));
        const Halves s02 = Split(lo.even, hi.even);
        const Halves s13 = Split(lo.odd, hi.odd);
        PlaceGroups(line, 2 * groups, 8 * b, s02.even, s13.even, s02.odd, s13.odd);
    }
    TwoChannelPlain(line, in, blocks * 8, groups);
    return true;
}

template <bool Vector>
bool FourChannelCopy(void* dst1, void* dst2, const void* src, uint32_t pitch, int32_t bytes) {
    const int64_t n = CheckedSamples(dst1, dst2, src, pitch, bytes, FourChannelHalf);
    if (n <= 0) return n == 0;
    const SplitLine first = LineAt(dst1, pitch);
    const SplitLine second = LineAt(dst2, pitch);
    const uint8_t* in = static_cast<const uint8_t*>(src);
    const size_t groups = static_cast<size_t>(n) / 8;
    const size_t blocks = Vector ? groups / 8 : 0;
    for (size_t b = 0; b < blocks; ++b) {
        // Three rounds of splitting sort the 64 samples into the eight sample positions s0..s7.
        Halves l1[4];
        for (size_t i = 0; i < 4; ++i)
            l1[i] = Split(Load(in, 8 * b + 2 * i), Load(in, 8 * b + 2 * i + 1));
        const Halves s04s26a = Split(l1[0].even, l1[1].even), s04s26b = Split(l1[2].even, l1[3].even);
        const Halves s15s37a = Split(l1[0].odd, l1[1].odd), s15s37b = Split(l1[2].odd, l1[3].odd);
        const Halves s04 = Split(s04s26a.even, s04s26b.even), s26 = Split(s04s26a.odd, s04s26b.odd);
        const Halves s15 = Split(s15s37a.even, s15s37b.even), s37 = Split(s15s37a.odd, s15s37b.odd);
        PlaceGroups(first, 2 * groups, 8 * b, s04.even, s04.odd, s15.odd, s15.even);
        PlaceGroups(second, 2 * groups, 8 * b, s26.even, s26.odd, s37.odd, s37.even);
    }
    FourChannelPlain(first, second, in, blocks * 8, groups);
    return true;
}

} // namespace

bool xmmcpyColor(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    return SplitCopy<uint16_t, true>(dst, src, pitch, bytes);
}
bool xmmcpyColor_C(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    return SplitCopy<uint16_t, false>(dst, src, pitch, bytes);
}
bool xmmcpyColor8to16(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    return SplitCopy<uint8_t, true>(dst, src, pitch, bytes);
}
bool xmmcpyColor8to16_C(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    return SplitCopy<uint8_t, false>(dst, src, pitch, bytes);
}
bool xmmcpyColor2CH(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    return TwoChannelCopy<true>(dst, src, pitch, bytes);
}
bool xmmcpyColor2CH_C(void* dst, const void* src, uint32_t pitch, int32_t bytes) {
    return TwoChannelCopy<false>(dst, src, pitch, bytes);
}
bool xmmcpyColor4CH(void* dst1, void* dst2, const void* src, uint32_t pitch, int32_t bytes) {
    return FourChannelCopy<true>(dst1, dst2, src, pitch, bytes);
}
bool xmmcpyColor4CH_C(void* dst1, void* dst2, const void* src, uint32_t pitch, int32_t bytes) {
    return FourChannelCopy<false>(dst1, dst2, src, pitch, bytes);
}

void xmmcpyColorShading(void* line, void* dark, void* gain, uint32_t bytes) {
    xmmcpyshading(line, line, dark, gain, int(std::min<uint32_t>(bytes, INT32_MAX)));
}

W5API_PLAIN_NAME(void, xmmcpyColorShading, (void* line, void* dark, void* gain, uint32_t bytes),
                 (line, dark, gain, bytes))
