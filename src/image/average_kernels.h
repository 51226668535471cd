// The mean-of-N averaging over integer sums, one template for the SSE2 and the AVX2 forms and for
// sums of 16 and 32 bits. The mean is the exact quotient of the sum by the frame count, by a
// multiply and two shifts (Granlund and Montgomery's division by an invariant integer) instead of
// a division per sample.
#pragma once

#include <cstddef>
#include <cstdint>

// floor(x / d) for every x below 2^bits (bits 16 or 32): t = (x * magic) >> bits,
// q = (t + ((x - t) >> shift1)) >> shift2.
struct Divisor {
    uint32_t magic;
    uint32_t shift1, shift2;
};
// For 1 <= d < 2^bits.
Divisor MakeDivisor(uint32_t d, uint32_t bits = 32);

// Ops: the vector type V of lanes of the sum type Sum (16 or 32 bits), its lane count W and
//   V Splat(uint32_t); V Add(V, V) (16-bit lanes saturate); V Sub(V, V); V Srl(V, int);
//   V MulHi(V, V) (high halves); V LoadSums(const Sum*); void StoreSums(Sum*, V);
//   bool Full(V, V): a lane of 16-bit sums at 65535 (it may have saturated), never for 32 bits;
//   void Load(const T*, V& lo, V& hi): 2W samples widened;
//   void Store(T*, V lo, V hi): 2W values narrowed, 16-bit ones saturated to 32767.
// With `add` the samples are added to the sums first; 16-bit sums stop before the first step
// where a sum would reach 65535, with nothing of that step written. Returns how many samples it
// did (whole steps of 2W); the caller does the rest.
template <class Ops, class T>
size_t AverageSumSteps(T* samples, typename Ops::Sum* sums, size_t count, const Divisor& d, bool add) {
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
            if (Ops::Full(lo, hi)) break;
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
size_t AverageSumStepsAvx2(uint16_t* samples, uint16_t* sums, size_t count, const Divisor& d, bool add);
size_t AverageSumStepsAvx2(uint8_t* samples, uint16_t* sums, size_t count, const Divisor& d, bool add);
