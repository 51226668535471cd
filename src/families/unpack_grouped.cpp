#include "families/unpack_grouped.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// Groups to unpack after the checks both versions share.
std::optional<size_t> GroupsToUnpack(uint32_t bitsPerSample, std::span<const uint8_t> packed,
                                     std::span<uint8_t> out, size_t outBytes) {
    const size_t groupBytes = PackedGroupBytes(bitsPerSample);
    if (groupBytes == 0) return std::nullopt;
    if (reinterpret_cast<uintptr_t>(out.data()) % 16 != 0) return std::nullopt;
    const size_t wanted = outBytes / kUnpackedGroupBytes + (outBytes % kUnpackedGroupBytes != 0);
    if (out.size() / kUnpackedGroupBytes < wanted) return std::nullopt;
    return std::min(wanted, packed.size() / groupBytes);
}

// Bits 1..0 of sample i from the 2-bit fields: four samples per byte, lowest bit pair first.
uint32_t TwoBitField(const uint8_t* fields, size_t i) {
    return (fields[i / 4] >> (2 * (i % 4))) & 3u;
}

// A nibble of sample i: two samples per byte, the even sample in the low nibble.
uint32_t NibbleField(const uint8_t* fields, size_t i) {
    return (fields[i / 2] >> (4 * (i % 2))) & 0xFu;
}

void UnpackGroupPlain(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out) {
    const uint8_t* low = in + kGroupSamples;
    for (size_t i = 0; i < kGroupSamples; ++i) {
        uint32_t v = in[i];
        if (bitsPerSample == 10) v = v << 2 | TwoBitField(low, i);
        if (bitsPerSample == 12) v = v << 4 | NibbleField(low, i);
        if (bitsPerSample == 14) v = v << 6 | NibbleField(low, i) << 2 | TwoBitField(low + 8, i);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// The 16 samples of a group as two vectors of 8 words.
struct Words {
    __m128i first;
    __m128i second;
};

Words Widen(__m128i bytes) {
    const __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(bytes, zero), _mm_unpackhi_epi8(bytes, zero)};
}

// The 2-bit fields (4 bytes) as words: each byte repeated for its four samples, then multiplied so
// that the sample's bit pair lands in bits 7..6 (SSE2 has no per-lane shift).
Words TwoBitFields(const uint8_t* fields) {
    int32_t raw;
    std::memcpy(&raw, fields, sizeof raw);
    const __m128i bytes = _mm_unpacklo_epi8(_mm_cvtsi32_si128(raw), _mm_setzero_si128());
    const __m128i pairs = _mm_unpacklo_epi16(bytes, bytes);
    const __m128i scale = _mm_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1);
    const __m128i mask = _mm_set1_epi16(3);
    auto select = [&](__m128i repeated) {
        return _mm_and_si128(_mm_srli_epi16(_mm_mullo_epi16(repeated, scale), 6), mask);
    };
    return {select(_mm_unpacklo_epi32(pairs, pairs)), select(_mm_unpackhi_epi32(pairs, pairs))};
}

// The nibbles (8 bytes) as words: each byte doubled into a word, the low nibble kept in the low
// byte (even sample) and the high nibble moved into the high byte (odd sample).
Words NibbleFields(const uint8_t* fields) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields));
    const __m128i doubled = _mm_unpacklo_epi8(bytes, bytes);
    const __m128i nibbles = _mm_or_si128(_mm_and_si128(doubled, _mm_set1_epi16(0x000F)),
                                         _mm_and_si128(_mm_srli_epi16(doubled, 4), _mm_set1_epi16(0x0F00)));
    return Widen(nibbles);
}

template <uint32_t Bits> void UnpackGroupSse2(const uint8_t* in, uint8_t* out) {
    Words v = Widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const uint8_t* low = in + kGroupSamples;
    if constexpr (Bits == 10) {
        const Words two = TwoBitFields(low);
        v.first = _mm_or_si128(_mm_slli_epi16(v.first, 2), two.first);
        v.second = _mm_or_si128(_mm_slli_epi16(v.second, 2), two.second);
    } else if constexpr (Bits == 12) {
        const Words nib = NibbleFields(low);
        v.first = _mm_or_si128(_mm_slli_epi16(v.first, 4), nib.first);
        v.second = _mm_or_si128(_mm_slli_epi16(v.second, 4), nib.second);
    } else if constexpr (Bits == 14) {
        const Words nib = NibbleFields(low);
        const Words two = TwoBitFields(low + 8);
        v.first =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi16(v.first, 6), _mm_slli_epi16(nib.first, 2)), two.first);
        v.second = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(v.second, 6), _mm_slli_epi16(nib.second, 2)),
                                two.second);
    }
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    _mm_stream_si128(dst, v.first);
    _mm_stream_si128(dst + 1, v.second);
}

template <uint32_t Bits> void UnpackGroupsSse2(const uint8_t* in, uint8_t* out, size_t groups) {
    constexpr size_t groupBytes = kGroupSamples * Bits / 8;
    for (size_t g = 0; g < groups; ++g)
        UnpackGroupSse2<Bits>(in + g * groupBytes, out + g * kUnpackedGroupBytes);
    // The streamed stores must be visible before the caller hands the buffer on.
    _mm_sfence();
}

} // namespace

size_t PackedGroupBytes(uint32_t bitsPerSample) {
    switch (bitsPerSample) {
    case 8:
    case 10:
    case 12:
    case 14:
        return kGroupSamples * bitsPerSample / 8;
    default:
        return 0;
    }
}

std::optional<size_t> UnpackGrouped(uint32_t bitsPerSample, std::span<const uint8_t> packed,
                                    std::span<uint8_t> out, size_t outBytes) {
    const std::optional<size_t> groups = GroupsToUnpack(bitsPerSample, packed, out, outBytes);
    if (!groups) return std::nullopt;
    switch (bitsPerSample) {
    case 8:
        UnpackGroupsSse2<8>(packed.data(), out.data(), *groups);
        break;
    case 10:
        UnpackGroupsSse2<10>(packed.data(), out.data(), *groups);
        break;
    case 12:
        UnpackGroupsSse2<12>(packed.data(), out.data(), *groups);
        break;
    default:
        UnpackGroupsSse2<14>(packed.data(), out.data(), *groups);
        break;
    }
    return *groups * kUnpackedGroupBytes;
}

std::optional<size_t> UnpackGrouped_C(uint32_t bitsPerSample, std::span<const uint8_t> packed,
                                      std::span<uint8_t> out, size_t outBytes) {
    const std::optional<size_t> groups = GroupsToUnpack(bitsPerSample, packed, out, outBytes);
    if (!groups) return std::nullopt;
    const size_t groupBytes = PackedGroupBytes(bitsPerSample);
    for (size_t g = 0; g < *groups; ++g)
        UnpackGroupPlain(bitsPerSample, packed.data() + g * groupBytes, out.data() + g * kUnpackedGroupBytes);
    return *groups * kUnpackedGroupBytes;
}
