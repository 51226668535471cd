#include "image/frame_average.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "device/mode_record.h"
#include "image/average_kernels.h"
#include "platform/interprocess.h"
#include "platform/stream_block.h"

namespace {

template <typename T> struct Samples {
    T* data;
    size_t count;
};

uint32_t MaxSample(uint32_t sampleSize) {
    return sampleSize == 1 ? 0xFF : 0xFFFF;
}

// 32-bit sums are kept below 2^31, where their quotient takes one 32-bit multiplier.
bool SumsFit32(uint32_t frames, uint32_t sampleSize) {
    return uint64_t{frames} * MaxSample(sampleSize) < uint32_t{1} << 31;
}

// Bytes per sample of the accumulator; 16-bit sums get the room to widen to 32 bits in place.
size_t KindBytes(uint32_t kind) {
    return kind == kAverageSums32 || kind == kAverageSums16 ? sizeof(uint32_t) : sizeof(double);
}

__m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
void Store128(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

struct Sse2Sums {
    using V = __m128i;
    using Sum = uint32_t;
    static constexpr size_t W = 4;
    static V Splat(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Quotient(V x, V magic, const Divisor& d) {
        const V even = _mm_srl_epi64(_mm_mul_epu32(x, magic), _mm_cvtsi32_si128(static_cast<int>(d.shift1)));
        const V odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), magic),
                                    _mm_cvtsi32_si128(static_cast<int>(d.shift2)));
        return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    }
    static V LoadSums(const Sum* p) { return Load128(p); }
    static void StoreSums(Sum* p, V v) { Store128(p, v); }
    static bool Full(V, V) { return false; }
    static void Load(const uint16_t* p, V& lo, V& hi) {
        const V v = Load128(p);
        lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
        hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    }
    static void Load(const uint8_t* p, V& lo, V& hi) {
        const V v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
        hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    }
    static void Store(uint16_t* p, V lo, V hi) { Store128(p, _mm_packs_epi32(lo, hi)); }
    static void Store(uint8_t* p, V lo, V hi) {
        const V w = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
};

struct Sse2Sums16 {
    using V = __m128i;
    using Sum = uint16_t;
    static constexpr size_t W = 8;
    static V Splat(uint32_t x) { return _mm_set1_epi16(static_cast<int16_t>(x)); }
    static V Add(V a, V b) { return _mm_adds_epu16(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V Srl(V a, int n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    static V MulHi(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V Quotient(V x, V magic, const Divisor& d) { return Quotient16<Sse2Sums16>(x, magic, d); }
    static V LoadSums(const Sum* p) { return Load128(p); }
    static void StoreSums(Sum* p, V v) { Store128(p, v); }
    static bool Full(V lo, V hi) {
        const V ones = _mm_set1_epi16(-1);
        return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(lo, ones), _mm_cmpeq_epi16(hi, ones))) != 0;
    }
    static void Load(const uint16_t* p, V& lo, V& hi) {
        lo = Load128(p);
        hi = Load128(p + 8);
    }
    static void Load(const uint8_t* p, V& lo, V& hi) {
        const V v = Load128(p);
        lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
        hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    // min(x, 32767) without SSE4.1's unsigned minimum.
    static V AtMost32767(V x) { return _mm_sub_epi16(x, _mm_subs_epu16(x, _mm_set1_epi16(32767))); }
    static void Store(uint16_t* p, V lo, V hi) {
        Store128(p, AtMost32767(lo));
        Store128(p + 8, AtMost32767(hi));
    }
    static void Store(uint8_t* p, V lo, V hi) { Store128(p, _mm_packus_epi16(lo, hi)); }
};

// Restart: the frame becomes the accumulator, unchanged itself.
template <typename T, typename A> void Copy(const Samples<T>& s, void* accumulator) {
    std::copy(s.data, s.data + s.count, static_cast<A*>(accumulator));
}
template <typename T> void Seed(const Samples<T>& s, tAVERAGING& state) {
    if (state.kind == kAverageLevels)
        Copy<T, double>(s, state.accumulator);
    else
        Copy<T, uint16_t>(s, state.accumulator);
}

// The accumulator in another kind, for the same frames; a level stands for the mean of the
// frames so far.
bool Convert(tAVERAGING& state, uint32_t kind, size_t count) {
    void* to = StreamBlockAlloc(std::max<size_t>(count, 1) * KindBytes(kind));
    if (!to) {
        ReleaseAveraging(state);
        return false;
    }
    const double n = state.frameCount, most = n * MaxSample(state.sampleSize);
    for (size_t i = 0; i < count; ++i) {
        double total;
        if (state.kind == kAverageSums16)
            total = static_cast<const uint16_t*>(state.accumulator)[i];
        else if (state.kind == kAverageSums32)
            total = static_cast<const uint32_t*>(state.accumulator)[i];
        else if (state.kind == kAverageSums64)
            total = static_cast<double>(static_cast<const uint64_t*>(state.accumulator)[i]);
        else
            total = std::clamp(static_cast<const double*>(state.accumulator)[i] * n, 0.0, most);
        if (kind == kAverageLevels)
            static_cast<double*>(to)[i] = total / n;
        else if (kind == kAverageSums32)
            static_cast<uint32_t*>(to)[i] = static_cast<uint32_t>(std::llround(total));
        else
            static_cast<uint64_t*>(to)[i] = static_cast<uint64_t>(std::llround(total));
    }
    ReleaseAveraging(state);
    state.accumulator = to;
    state.kind = kind;
    return true;
}

// 16-bit sums to 32 bits in place (the accumulator has the room), from the last down so that no
// sum is overwritten before it is read.
void Widen(tAVERAGING& state, size_t count) {
    auto* bytes = static_cast<unsigned char*>(state.accumulator);
    for (size_t i = count; i-- > 0;) {
        uint16_t narrow;
        std::memcpy(&narrow, bytes + i * sizeof narrow, sizeof narrow);
        const uint32_t wide = narrow;
        std::memcpy(bytes + i * sizeof wide, &wide, sizeof wide);
    }
    state.kind = kAverageSums32;
}

// Mode 1 from sample `from` on: with `add` the frame joins the sums; every sample becomes the
// mean of the n frames summed, truncated (16-bit samples saturated to 32767). 16-bit sums stop at
// the first sample whose sum would reach 65535; returns where it stopped.
template <typename T, typename S>
size_t SumsScalar(const Samples<T>& s, S* sums, size_t from, uint32_t n, bool add) {
    for (size_t i = from; i < s.count; ++i) {
        if (add) {
            if constexpr (sizeof(S) == 2)
                if (sums[i] + s.data[i] >= 0xFFFF) return i;
            sums[i] = static_cast<S>(sums[i] + s.data[i]);
        }
        const S mean = static_cast<S>(sums[i] / n);
        s.data[i] = static_cast<T>(sizeof(T) == 1 ? mean : std::min<S>(mean, 32767));
    }
    return s.count;
}

template <typename T, typename S>
size_t Sums(const Samples<T>& s, S* sums, size_t from, uint32_t n, bool add, Impl impl) {
    size_t done = from;
    if constexpr (sizeof(S) != sizeof(uint64_t)) {
        using Sse2 = std::conditional_t<sizeof(S) == 2, Sse2Sums16, Sse2Sums>;
        const Divisor d = sizeof(S) == 2 ? MakeDivisor16(n) : MakeDivisor32(n, uint64_t{n} * MaxSample(sizeof(T)));
        // Without a multiplier every sample goes through the scalar loop.
        if (d.magic != 0 && WantsAvx2(impl) && RetInterProcessData()->avx2)
            done += AverageSumStepsAvx2(s.data + from, sums + from, s.count - from, d, add);
        else if (d.magic != 0 && impl != Impl::Scalar)
            done += AverageSumSteps<Sse2>(s.data + from, sums + from, s.count - from, d, add);
    }
    return SumsScalar(s, sums, done, n, add);
}

// Recursive mean; the sample takes the low bits of the truncated accumulator.
template <typename T> void Recursive(const Samples<T>& s, double* acc, uint32_t strength) {
    const double keep = 1.0 - strength / 100.0;
    for (size_t i = 0; i < s.count; ++i) {
        acc[i] = acc[i] * keep + s.data[i] * (1.0 - keep);
        s.data[i] = static_cast<T>(static_cast<int32_t>(acc[i]));
    }
}

template <typename T> void Average(const ZAAVERAGE& params, tAVERAGING& state, const Samples<T>& s, Impl impl) {
    if (params.mode != 1) {
        Recursive(s, static_cast<double*>(state.accumulator), params.strength);
        if (state.frameCount != UINT32_MAX) ++state.frameCount;
        return;
    }
    // Held once exactly N frames are in.
    const bool add = state.frameCount != params.frames;
    const uint32_t n = add ? state.frameCount + 1 : state.frameCount;
    if (state.kind == kAverageSums16) {
        // Sums that outgrow 16 bits go on in 32 from the first sample that did not fit.
        const size_t done = Sums(s, static_cast<uint16_t*>(state.accumulator), 0, n, add, impl);
        if (done < s.count) {
            Widen(state, s.count);
            Sums(s, static_cast<uint32_t*>(state.accumulator), done, n, add, impl);
        }
    } else if (state.kind == kAverageSums32) {
        Sums(s, static_cast<uint32_t*>(state.accumulator), 0, n, add, impl);
    } else {
        Sums(s, static_cast<uint64_t*>(state.accumulator), 0, n, add, impl);
    }
    state.frameCount = n;
}

// The kind this call needs: 16-bit sums stay while the frame count fits their divisor (their
// kernels widen them when a sum grows too large), then 32-bit ones, and 64-bit ones from the
// frame count on whose sums could pass 32 bits.
uint32_t KindFor(const ZAAVERAGE& params, const tAVERAGING& state) {
    if (params.mode != 1) return kAverageLevels;
    if (state.kind == kAverageSums64) return kAverageSums64;
    const uint32_t n = state.frameCount == params.frames ? state.frameCount : state.frameCount + 1;
    if (state.kind == kAverageSums16 && n <= 0xFFFF) return kAverageSums16;
    return SumsFit32(n, state.sampleSize) ? kAverageSums32 : kAverageSums64;
}

} // namespace

Divisor MakeDivisor16(uint32_t d) {
    uint32_t l = 0; // ceil(log2 d)
    while (l < 16 && (1u << l) < d)
        ++l;
    // ceil(2^(16 + l) / d) - 2^16, the 17-bit multiplier without its top bit.
    const uint32_t magic = (((1u << l) - d) << 16) / d + 1;
    return Divisor{magic, std::min<uint32_t>(l, 1), l == 0 ? 0 : l - 1};
}

// m = ceil(2^s / d) = (2^s + e) / d with 0 <= e < d: x m / 2^s = x / d + x e / (d 2^s), whose floor
// is floor(x / d) for every x <= bound when bound x e < 2^s. The least such s >= 32.
Divisor MakeDivisor32(uint32_t d, uint64_t bound) {
    for (uint32_t s = 32; d > 1 && bound < uint32_t{1} << 31 && s < 64; ++s) {
        const uint64_t power = uint64_t{1} << s, m = (power - 1) / d + 1;
        if (m > UINT32_MAX) break;
        if ((m * d - power) * bound < power) return Divisor{static_cast<uint32_t>(m), s, s - 32};
    }
    return Divisor{0, 0, 0};
}

void ReleaseAveraging(tAVERAGING& state) {
    StreamBlockFree(state.accumulator);
    state.accumulator = nullptr;
}

void AveragingFrame(ZAAVERAGE& params, tAVERAGING& state, tFLW* frame, Impl impl) {
    if (!params.enable || !frame || !frame->data || frame->currentSlot < 0 || frame->currentSlot > 2) return;
    const FLD& field = frame->fields[frame->currentSlot];
    if (FrameRows(field) > AllocatedLines(field)) return;
    const uint32_t sampleSize = (static_cast<uint32_t>(field.xmode.mode.dwRDO) & kRdo8Bit) ? 1 : 2;
    const uint32_t perRow = frame->pitch / sampleSize;
    const uint32_t rows = FrameRows(field);
    const size_t count = size_t{perRow} * rows;
    if (rows != 0 && count / rows != perRow) return;

    uint8_t* bytes = reinterpret_cast<uint8_t*>(frame->data);
    const Samples<uint8_t> s8{bytes, count};
    const Samples<uint16_t> s16{frame->data, count};
    // A frame count that would wrap starts again, as a count of 0 would.
    const bool wraps = params.mode == 1 && state.frameCount == UINT32_MAX && params.frames != UINT32_MAX;
    if (!state.accumulator || params.restart || perRow != state.samplesPerRow || rows != state.rows ||
        sampleSize != state.sampleSize || wraps) {
        state.samplesPerRow = perRow;
        state.rows = rows;
        state.sampleSize = sampleSize;
        state.frameCount = 1;
        state.kind = params.mode == 1 ? kAverageSums16 : kAverageLevels;
        params.restart = 0;
        ReleaseAveraging(state);
        if (count > SIZE_MAX / KindBytes(state.kind)) return;
        state.accumulator = StreamBlockAlloc(std::max<size_t>(count, 1) * KindBytes(state.kind));
        if (!state.accumulator) return;
        if (sampleSize == 1)
            Seed(s8, state);
        else
            Seed(s16, state);
        return;
    }
    const uint32_t kind = KindFor(params, state);
    if (kind != state.kind && !Convert(state, kind, count)) return;
    if (sampleSize == 1)
        Average(params, state, s8, impl);
    else
        Average(params, state, s16, impl);
}
