#include "image/frame_average.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "device/mode_record.h"
#include "image/average_kernels.h"
#include "platform/interprocess.h"

namespace {

template <typename T> struct Samples {
    T* data;
    size_t count;
};

uint32_t MaxSample(uint32_t sampleSize) {
    return sampleSize == 1 ? 0xFF : 0xFFFF;
}

bool SumsFit32(uint32_t frames, uint32_t sampleSize) {
    return uint64_t{frames} * MaxSample(sampleSize) <= UINT32_MAX;
}

size_t KindBytes(uint32_t kind) {
    return kind == kAverageSums32 ? sizeof(uint32_t) : sizeof(double);
}

struct Sse2Sums {
    using V = __m128i;
    static constexpr size_t W = 4;
    static V Splat(uint32_t x) { return _mm_set1_epi32(static_cast<int32_t>(x)); }
    static V Add(V a, V b) { return _mm_add_epi32(a, b); }
    static V Sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static V Srl(V a, int n) { return _mm_srl_epi32(a, _mm_cvtsi32_si128(n)); }
    static V MulHi(V a, V b) {
        const V even = _mm_srli_epi64(_mm_mul_epu32(a, b), 32);
        const V odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
        return _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    }
    static V LoadSums(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreSums(uint32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Load(const uint16_t* p, V& lo, V& hi) {
        const V v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
        hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    }
    static void Load(const uint8_t* p, V& lo, V& hi) {
        const V v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
        lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
        hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    }
    static void Store(uint16_t* p, V lo, V hi) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(lo, hi));
    }
    static void Store(uint8_t* p, V lo, V hi) {
        const V w = _mm_packs_epi32(lo, hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
};

// Restart: the frame becomes the accumulator, unchanged itself.
template <typename T> void Seed(const Samples<T>& s, tAVERAGING& state) {
    for (size_t i = 0; i < s.count; ++i) {
        if (state.kind == kAverageLevels)
            static_cast<double*>(state.accumulator)[i] = s.data[i];
        else
            static_cast<uint32_t*>(state.accumulator)[i] = s.data[i];
    }
}

// The accumulator in another kind, for the same frames; a level stands for the mean of the
// frames so far.
bool Convert(tAVERAGING& state, uint32_t kind, size_t count) {
    void* to = std::malloc(std::max<size_t>(count, 1) * KindBytes(kind));
    if (!to) {
        ReleaseAveraging(state);
        return false;
    }
    const double n = state.frameCount, most = n * MaxSample(state.sampleSize);
    for (size_t i = 0; i < count; ++i) {
        double total;
        if (state.kind == kAverageSums32)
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

// Mode 1 from sample `from` on: with `add` the frame joins the sums; every sample becomes the
// mean of the n frames summed, truncated (16-bit samples saturated to 32767).
template <typename T, typename S>
void SumsScalar(const Samples<T>& s, S* sums, size_t from, uint32_t n, bool add) {
    for (size_t i = from; i < s.count; ++i) {
        if (add) sums[i] += s.data[i];
        const S mean = sums[i] / n;
        s.data[i] = static_cast<T>(sizeof(T) == 1 ? mean : std::min<S>(mean, 32767));
    }
}

template <typename T> void Sums32(const Samples<T>& s, uint32_t* sums, uint32_t n, bool add, Impl impl) {
    size_t done = 0;
    if (impl == Impl::Avx2 && RetInterProcessData()->avx2)
        done = AverageSumStepsAvx2(s.data, sums, s.count, MakeDivisor(n), add);
    else if (impl != Impl::Scalar)
        done = AverageSumSteps<Sse2Sums>(s.data, sums, s.count, MakeDivisor(n), add);
    SumsScalar(s, sums, done, n, add);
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
    if (state.kind == kAverageSums32)
        Sums32(s, static_cast<uint32_t*>(state.accumulator), n, add, impl);
    else
        SumsScalar(s, static_cast<uint64_t*>(state.accumulator), 0, n, add);
    state.frameCount = n;
}

// The kind this call needs: 64-bit sums from the frame count on whose sums could pass 32 bits.
uint32_t KindFor(const ZAAVERAGE& params, const tAVERAGING& state) {
    if (params.mode != 1) return kAverageLevels;
    if (state.kind == kAverageSums64) return kAverageSums64;
    const uint32_t n = state.frameCount == params.frames ? state.frameCount : state.frameCount + 1;
    return SumsFit32(n, state.sampleSize) ? kAverageSums32 : kAverageSums64;
}

} // namespace

Divisor MakeDivisor(uint32_t d) {
    uint32_t l = 0; // ceil(log2 d)
    while (l < 32 && (uint64_t{1} << l) < d)
        ++l;
    // ceil(2^(32 + l) / d) - 2^32, the 33-bit multiplier without its top bit.
    const uint64_t magic = (((uint64_t{1} << l) - d) << 32) / d + 1;
    return Divisor{static_cast<uint32_t>(magic), std::min<uint32_t>(l, 1), l == 0 ? 0 : l - 1};
}

void ReleaseAveraging(tAVERAGING& state) {
    std::free(state.accumulator);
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
        state.kind = params.mode == 1 ? kAverageSums32 : kAverageLevels;
        params.restart = 0;
        ReleaseAveraging(state);
        if (count > SIZE_MAX / KindBytes(state.kind)) return;
        state.accumulator = std::malloc(std::max<size_t>(count, 1) * KindBytes(state.kind));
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
