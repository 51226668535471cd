// Byte-permute form of the grouped unpacker (AVX-512 with VBMI): two groups a step, one 64-byte
// register of output. A byte permute puts each sample's high byte over the byte holding its low
// bits (8 bits: over zero); a per-word shift then brings the sample's own low bits down and a
// word shift moves the high byte to its place. Compiled with -mavx512f -mavx512bw -mavx512vbmi.
#include <immintrin.h>

#include <array>

#include "families/unpack_wide.h"

namespace {

constexpr size_t kStepSamples = 32; // two groups

// Where word i of a step takes its bytes (bytes[2i] its low byte, bytes[2i + 1] its high byte),
// and by how much the word is shifted right to bring its sample's low bits to the bottom.
struct Layout {
    std::array<uint8_t, 64> bytes{};
    std::array<uint16_t, 32> shift{};
};

// Sample s of a group takes its low bits from byte `first + s / perByte` of the group's low part,
// those of sample position p = s % perByte at bit p * width. The sample's high byte goes over
// that byte, or under it when `highBelow`.
constexpr Layout MakeLayout(size_t groupBytes, size_t first, size_t perByte, size_t width, bool highBelow) {
    Layout l;
    for (size_t i = 0; i < kStepSamples; ++i) {
        const size_t base = (i / 16) * groupBytes, s = i % 16;
        l.bytes[2 * i + (highBelow ? 0 : 1)] = static_cast<uint8_t>(base + s);
        l.bytes[2 * i + (highBelow ? 1 : 0)] = static_cast<uint8_t>(base + 16 + first + s / perByte);
        l.shift[i] = static_cast<uint16_t>((s % perByte) * width);
    }
    return l;
}

__m512i Load(const std::array<uint8_t, 64>& a) {
    return _mm512_loadu_si512(a.data());
}
__m512i Load(const std::array<uint16_t, 32>& a) {
    return _mm512_loadu_si512(a.data());
}
// Every byte permuted (the zeroing form: GCC 12's plain form warns of an undefined source).
__m512i Permute(__m512i index, __m512i src) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, src);
}
__m512i Words(uint16_t v) {
    return _mm512_set1_epi16(static_cast<short>(v));
}

template <uint32_t Bits, bool Stream> size_t Unpack(const uint8_t* in, uint8_t* out, size_t groups) {
    constexpr size_t groupBytes = 16 * Bits / 8;
    static_assert(2 * groupBytes < 64);
    constexpr __mmask64 span = (__mmask64{1} << (2 * groupBytes)) - 1;
    // 8 bits: the high byte alone (the other byte of each word zeroed). 10 and 12 bits: over the
    // byte of 2-bit fields or nibbles. 14 bits: under the nibble byte, and a second word of the
    // 2-bit field byte.
    static constexpr Layout main = Bits == 8    ? MakeLayout(groupBytes, 0, 1, 0, true)
                                   : Bits == 10 ? MakeLayout(groupBytes, 0, 4, 2, false)
                                   : Bits == 12 ? MakeLayout(groupBytes, 0, 2, 4, false)
                                                : MakeLayout(groupBytes, 0, 2, 4, true);
    static constexpr Layout fields = MakeLayout(groupBytes, 8, 4, 2, false);
    const __m512i mainBytes = Load(main.bytes), mainShift = Load(main.shift);
    const __m512i fieldBytes = Load(fields.bytes), fieldShift = Load(fields.shift);
    constexpr __mmask64 lowBytes = 0x5555555555555555ull;
    size_t g = 0;
    for (; g + 2 <= groups; g += 2, in += 2 * groupBytes, out += 64) {
        // A whole register while the data goes on past it (a masked load keeps the prefetcher
        // from following a stream from memory), the two groups alone at the end.
        const __m512i src =
            (groups - g) * groupBytes >= 64 ? _mm512_loadu_si512(in) : _mm512_maskz_loadu_epi8(span, in);
        __m512i v;
        if constexpr (Bits == 8) {
            v = _mm512_maskz_permutexvar_epi8(lowBytes, mainBytes, src);
        } else if constexpr (Bits == 10 || Bits == 12) {
            // Word: high byte over low-bits byte; the high byte goes to bits Bits-1..Bits-8.
            constexpr uint16_t lowMask = (1u << (Bits - 8)) - 1;
            const __m512i w = Permute(mainBytes, src);
            const __m512i high = _mm512_and_si512(_mm512_srli_epi16(w, 16 - Bits), Words(uint16_t(~lowMask)));
            const __m512i low = _mm512_and_si512(_mm512_srlv_epi16(w, mainShift), Words(lowMask));
            v = _mm512_or_si512(high, low);
        } else {
            // Word: nibble byte over high byte: the high byte raised to bits 13..6 and, shifted
            // right by 6 + the nibble's place, the nibble at bits 5..2; the 2-bit field byte's
            // word gives bits 1..0.
            const __m512i w = Permute(mainBytes, src);
            const __m512i f = Permute(fieldBytes, src);
            const __m512i high = _mm512_and_si512(_mm512_slli_epi16(w, 6), Words(0x3FC0));
            const __m512i nibble =
                _mm512_and_si512(_mm512_srlv_epi16(w, _mm512_add_epi16(mainShift, Words(6))), Words(0x3C));
            const __m512i pair = _mm512_and_si512(_mm512_srlv_epi16(f, fieldShift), Words(3));
            v = _mm512_ternarylogic_epi32(high, nibble, pair, 0xFE); // a | b | c
        }
        if constexpr (Stream)
            _mm512_stream_si512(reinterpret_cast<__m512i*>(out), v);
        else
            _mm512_store_si512(reinterpret_cast<__m512i*>(out), v);
    }
    return g;
}

} // namespace

size_t UnpackGroupsVbmi(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups, bool stream) {
    return WithDepth(bitsPerSample, [&]<uint32_t Bits>() {
        return stream ? Unpack<Bits, true>(in, out, groups) : Unpack<Bits, false>(in, out, groups);
    });
}
