// Compiled with -mavx512f -mavx512bw.
#include "families/split_words_avx512.h"

#include <immintrin.h>

namespace {

// Word indexes into two registers of 32 words: the even samples, then the odd ones.
__m512i Every2nd(int first) {
    alignas(64) uint16_t index[32];
    for (int i = 0; i < 32; ++i)
        index[i] = static_cast<uint16_t>(first + 2 * i);
    return _mm512_load_si512(index);
}

} // namespace

size_t SplitWordsAvx512(uint8_t* even, uint8_t* odd, const uint8_t* in, size_t samples) {
    const __m512i evens = Every2nd(0), odds = Every2nd(1);
    size_t i = 0;
    for (; i + 64 <= samples; i += 64) {
        const __m512i a = _mm512_loadu_si512(in + 2 * i), b = _mm512_loadu_si512(in + 2 * i + 64);
        // Samples i..i+63 fill words i/2..i/2+31 of each half: bytes i..i+63.
        _mm512_storeu_si512(even + i, _mm512_permutex2var_epi16(a, evens, b));
        _mm512_storeu_si512(odd + i, _mm512_permutex2var_epi16(a, odds, b));
    }
    return i;
}
