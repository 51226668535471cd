// The mean-of-N averaging over 32-bit integer sums, one template for the SSE2 and the AVX2 forms.
// The mean is the exact quotient of the sum by the frame count, by a multiply and two shifts
// (Granlund and Montgomery's division by an invariant integer) instead of a division per sample.
#pragma once

#include <cstddef>
#include <cstdint>

// floor(x / d) for every 32-bit x: t = (x * magic) >> 32, q = (t + ((x - t) >> shift1)) >> shift2.
struct Divisor {
    uint32_t magic;
    uint32_t shift1, shift2;
};
// For 1 <= d.
Divisor MakeDivisor(uint32_t d);

// Ops: the vector type V of 32-bit lanes, its lane count W and
//   V Splat(uint32_t); V Add(V, V); V Sub(V, V); V Srl(V, int); V MulHi(V, V) (high halves);
//   V LoadSums(const uint32_t*); void StoreSums(uint32_t*, V);
//   void Load(const T*, V& lo, V& hi): 2W samples widened;
//   void Store(T*, V lo, V hi): 2W values narrowed, 16-bit ones saturated to 32767.
// With `add` the samples are added to the sums first. Returns how many samples it did (whole
// steps of 2W); the caller does the rest.
template <class Ops, class T>
size_t AverageSumSteps(T* samples, uint32_t* sums, size_t count, const Divisor& d, bool add) {
    using V = typename Ops::V;
    const V magic = Ops::Splat(d.magic);
    auto divide = [&](V x) {
        const V t = Ops::MulHi(x, magic);
        return Ops::Srl(Ops::Add(t, Ops::Srl(Ops::Sub(x, t), d.shift1)), d.shift2);
    };
    constexpr size_t kStep = 2 * Ops::W;
    size_t i = 0;
    for (; i + kStep <= count; i += kStep) {
        V lo = Ops::LoadSums(sums + i), hi = Ops::LoadSums(sums + i + Ops::W);
        if (add) {
            V a, b;
            Ops::Load(samples + i, a, b);
            lo = Ops::Add(lo, a);
            hi = Ops::Add(hi, b);
            Ops::StoreSums(sums + i, lo);
            Ops::StoreSums(sums + i + Ops::W, hi);
        }
        Ops::Store(samples + i, divide(lo), divide(hi));
    }
    return i;
}

// The AVX2 forms (built with -mavx2; call only when the processor probe found AVX2).
size_t AverageSumStepsAvx2(uint16_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add);
size_t AverageSumStepsAvx2(uint8_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add);
