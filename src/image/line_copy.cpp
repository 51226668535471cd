/*
 * Moves one line of samples through 16-byte registers with stores that bypass the cache, either
 * unchanged or with a dark level subtracted and a gain applied to each 16-bit sample.
 */
#include "image/line_copy.h"

#include <emmintrin.h>

#include <cstdint>

void xmmcpy(void* dst, void* src, int bytes) {
    __m128i* d = static_cast<__m128i*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    for (int block = 0; block < bytes / 64; ++block, s += 64, d += 4) {
        // Prefetching past the end of the source is harmless: a prefetch never faults.
        _mm_prefetch(reinterpret_cast<const char*>(s + 128), _MM_HINT_NTA);
        for (int i = 0; i < 4; ++i)
            _mm_stream_si128(d + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s) + i));
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any store that
    // follows the copy.
    _mm_sfence();
}

void xmmcpyshading(void* dst, void* src, void* dark, void* gain, int bytes) {
    __m128i* d = static_cast<__m128i*>(dst);
    const __m128i* s = static_cast<const __m128i*>(src);
    const __m128i* dk = static_cast<const __m128i*>(dark);
    const __m128i* g = static_cast<const __m128i*>(gain);
    // Signed saturation at 32767 - 28688 + 16 limits to 4095 above; the unsigned subtraction
    // limits to 0 below.
    const __m128i satOff = _mm_set1_epi16(28688);
    const __m128i sat = _mm_set1_epi16(28672);
    for (int i = 0; i < bytes / 64 * 4; ++i) {
        // The shift wraps in 16 bits, so src - dark has to lie in -8192..8191. With src 1000, dark
        // 200 and gain 16384 this gives 3200, then 800 after the multiply, stored as 816.
        const __m128i diff = _mm_slli_epi16(_mm_sub_epi16(_mm_loadu_si128(s + i), _mm_load_si128(dk + i)), 2);
        const __m128i m = _mm_mulhi_epi16(diff, _mm_load_si128(g + i));
        _mm_stream_si128(d + i, _mm_subs_epu16(_mm_adds_epi16(m, satOff), sat));
    }
    _mm_sfence();
}
