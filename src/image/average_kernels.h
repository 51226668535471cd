// The mean-of-N averaging over integer sums, one template for the SSE2 and the AVX2 forms and for
// sums of 16 and 32 bits. The mean is the exact quotient of the sum by the frame count, by a
// multiply and shifts instead of a division per sample: for 16-bit sums Granlund and Montgomery's
// division by an invariant integer, for 32-bit sums, which stay below 2^31, a multiplier of 32
// bits.
#pragma once

#include <cstddef>
#include <cstdint>

struct Divisor {
    uint32_t magic;
    uint32_t shift1, shift2;
};
// floor(x / d) for every x below 2^16: t = (x * magic) >> 16, q = (t + ((x - t) >> shift1)) >> shift2.
// For 1 <= d < 2^16.
Divisor MakeDivisor16(uint32_t d);
// floor(x / d) for every x <= bound by one 32 x 32-bit multiply: q = (x * magic) >> shift1, with
// shift1 >= 32 and shift2 = shift1 - 32 (for a product already shifted by 32). Such a multiplier
// exists for every 2 <= d whose bound is d x 255 or d x 65535 below 2^31; magic 0 where none does
// (d = 1 among them) or the bound is not below 2^31.
Divisor MakeDivisor32(uint32_t d, uint64_t bound);

// Granlund and Montgomery's 16-bit quotient from the Ops' MulHi (high halves), Sub, Add and Srl.
template <class Ops> typename Ops::V Quotient16(typename Ops::V x, typename Ops::V magic, const Divisor& d) {
    const typename Ops::V t = Ops::MulHi(x, magic);
    return Ops::Srl(Ops::Add(t, Ops::Srl(Ops::Sub(x, t), d.shift1)), d.shift2);
}

// Ops: the vector type V of lanes of the sum type Sum (16 or 32 bits), its lane count W and
//   V Splat(uint32_t); V Add(V, V) (16-bit lanes saturate); V LoadSums(const Sum*);
//   void StoreSums(Sum*, V); V Quotient(V sums, V magic, const Divisor&): the quotients;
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
        Ops::Store(samples + i, Ops::Quotient(lo, magic, d), Ops::Quotient(hi, magic, d));
    }
    return i;
}

// The AVX2 forms (built with -mavx2; call only when the processor probe found AVX2).
size_t AverageSumStepsAvx2(uint16_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add);
size_t AverageSumStepsAvx2(uint8_t* samples, uint32_t* sums, size_t count, const Divisor& d, bool add);
size_t AverageSumStepsAvx2(uint16_t* samples, uint16_t* sums, size_t count, const Divisor& d, bool add);
size_t AverageSumStepsAvx2(uint8_t* samples, uint16_t* sums, size_t count, const Divisor& d, bool add);
