// The split line copy of 16-bit samples in AVX-512 registers: call only where the processor has
// AVX-512 BW.
#pragma once

#include <cstddef>
#include <cstdint>

// Splits whole blocks of 64 samples from the start of `in` into the even and odd halves; returns
// the samples done (a multiple of 64); the caller splits the rest.
size_t SplitWordsAvx512(uint8_t* even, uint8_t* odd, const uint8_t* in, size_t samples);
