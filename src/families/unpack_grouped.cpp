#include "families/unpack_grouped.h"

#include "families/unpack_wide.h"
#include "platform/interprocess.h"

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

// The vector kernels first gather the low bits of the 16 samples as 16 bytes, each sample's bits
// at the top of its byte; interleaving them under the high bytes and shifting each word right then
// gives the samples.

// The 2-bit fields (4 bytes) as bits 7..6 of 16 bytes: each field byte repeated for its four
// samples and shifted by the sample's pair position (SSE2 shifts only whole words, so each
// position takes its own shift and mask).
__m128i TwoBitBytes(const uint8_t* fields) {
    int32_t raw;
    std::memcpy(&raw, fields, sizeof raw);
    __m128i repeated = _mm_cvtsi32_si128(raw);
    repeated = _mm_unpacklo_epi8(repeated, repeated);
    repeated = _mm_unpacklo_epi16(repeated, repeated);
    auto position = [&](__m128i shifted, int k) {
        return _mm_and_si128(shifted, _mm_set1_epi32(static_cast<int32_t>(0xC0u << (8 * k))));
    };
    return _mm_or_si128(
        _mm_or_si128(position(_mm_slli_epi16(repeated, 6), 0), position(_mm_slli_epi16(repeated, 4), 1)),
        _mm_or_si128(position(_mm_slli_epi16(repeated, 2), 2), position(repeated, 3)));
}

// The nibbles (8 bytes) as bits 7..4 of 16 bytes: each byte doubled, its low nibble raised in the
// even sample's byte and its high nibble kept in the odd sample's byte.
__m128i NibbleBytes(const uint8_t* fields) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fields));
    const __m128i doubled = _mm_unpacklo_epi8(bytes, bytes);
    return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(doubled, 4), _mm_set1_epi16(0x00F0)),
                        _mm_and_si128(doubled, _mm_set1_epi16(static_cast<int16_t>(0xF000))));
}

template <uint32_t Bits> __m128i LowBytes(const uint8_t* low) {
    if constexpr (Bits == 10) return TwoBitBytes(low);
    if constexpr (Bits == 12) return NibbleBytes(low);
    // The 2-bit fields go below the nibbles; a word shift keeps them inside their bytes.
    if constexpr (Bits == 14) return _mm_or_si128(NibbleBytes(low), _mm_srli_epi16(TwoBitBytes(low + 8), 4));
    return _mm_setzero_si128();
}

template <bool Stream> void Store(__m128i* dst, __m128i v) {
    if constexpr (Stream)
        _mm_stream_si128(dst, v);
    else
        _mm_store_si128(dst, v);
}

template <uint32_t Bits, bool Stream> void UnpackGroupSse2(const uint8_t* in, uint8_t* out) {
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i low = LowBytes<Bits>(in + kGroupSamples);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    Store<Stream>(dst, _mm_srli_epi16(_mm_unpacklo_epi8(low, high), 16 - Bits));
    Store<Stream>(dst + 1, _mm_srli_epi16(_mm_unpackhi_epi8(low, high), 16 - Bits));
}

template <uint32_t Bits, bool Stream> void UnpackGroupsSse2(const uint8_t* in, uint8_t* out, size_t groups) {
    constexpr size_t groupBytes = kGroupSamples * Bits / 8;
    for (size_t g = 0; g < groups; ++g)
        UnpackGroupSse2<Bits, Stream>(in + g * groupBytes, out + g * kUnpackedGroupBytes);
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

UnpackKernel FastestUnpackKernel() {
    if (!RetInterProcessData()->avx2) return UnpackKernel::Sse2;
    // The probe knows AVX2; AVX-512 as the compiler's runtime finds it (registers saved included).
    if (!__builtin_cpu_supports("avx512bw")) return UnpackKernel::Avx2;
    return __builtin_cpu_supports("avx512vbmi") ? UnpackKernel::Avx512Vbmi : UnpackKernel::Avx512;
}

namespace {

void UnpackGroupsSse2(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups, bool stream) {
    WithDepth(bitsPerSample, [&]<uint32_t Bits>() {
        if (stream)
            UnpackGroupsSse2<Bits, true>(in, out, groups);
        else
            UnpackGroupsSse2<Bits, false>(in, out, groups);
    });
}

} // namespace

std::optional<size_t> UnpackGroupedWith(UnpackKernel kernel, UnpackStores stores, uint32_t bitsPerSample,
                                        std::span<const uint8_t> packed, std::span<uint8_t> out,
                                        size_t outBytes) {
    const std::optional<size_t> groups = GroupsToUnpack(bitsPerSample, packed, out, outBytes);
    if (!groups) return std::nullopt;
    const size_t groupBytes = PackedGroupBytes(bitsPerSample);
    const uint8_t* in = packed.data();
    uint8_t* dst = out.data();
    const bool stream = stores == UnpackStores::Streamed;
    size_t done = 0;
    // The wide forms store whole registers, which must be aligned to their width: an output
    // only 16-byte aligned stays with SSE2, and one group brings one aligned to 32 to 64 bytes.
    if (kernel != UnpackKernel::Sse2 && reinterpret_cast<uintptr_t>(dst) % 32 == 0) {
        if (kernel != UnpackKernel::Avx2 && reinterpret_cast<uintptr_t>(dst) % 64 != 0 && *groups > 0) {
            UnpackGroupsSse2(bitsPerSample, in, dst, 1, stream);
            done = 1;
        }
        const auto wide = kernel == UnpackKernel::Avx512Vbmi ? UnpackGroupsVbmi
                          : kernel == UnpackKernel::Avx512   ? UnpackGroupsAvx512
                                                             : UnpackGroupsAvx2;
        done += wide(bitsPerSample, in + done * groupBytes, dst + done * kUnpackedGroupBytes, *groups - done,
                     stream);
    }
    UnpackGroupsSse2(bitsPerSample, in + done * groupBytes, dst + done * kUnpackedGroupBytes, *groups - done,
                     stream);
    // The streamed stores must be visible before the caller hands the buffer on.
    if (stream) _mm_sfence();
    return *groups * kUnpackedGroupBytes;
}

UnpackStores UnpackStoresFor(size_t outBytes) {
    // The field goes on to be read right away (split into lines or converted), by this core and
    // within a field's time: through the cache when it fits in half the largest cache; a larger
    // one, or any when the cache size is unknown, is streamed past the cache. (Against one core's
    // share, which the frame stage's intermediate is compared with, a 4.6 MB field went past the
    // cache here and unpacked at 0.7 to 0.95 of memcpy's speed instead of 0.95 to 1.3.)
    const uint64_t cache = RetInterProcessData()->cacheBytes;
    return outBytes > cache / 2 ? UnpackStores::Streamed : UnpackStores::Cached;
}

std::optional<size_t> UnpackGrouped(uint32_t bitsPerSample, std::span<const uint8_t> packed,
                                    std::span<uint8_t> out, size_t outBytes) {
    return UnpackGroupedWith(FastestUnpackKernel(), UnpackStoresFor(outBytes), bitsPerSample, packed, out,
                             outBytes);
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
