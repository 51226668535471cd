// AVX-512 form of the colour frame stage's units: four units per step, the same results as the
// AVX2, SSE2 and scalar forms. Built with -mavx512f -mavx512bw on its own; call only when the
// processor has AVX-512 F and BW.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/colour_setup.h"
#include "image/demosaic_kernels.h"
#include "image/matrix_kernels.h"

// `count` steps of four units of one row pair, as ColourUnitsAvx2 takes steps of two. Outputs
// 64-byte aligned. `plain`: PlainWeights(k), taken by the caller (an inline function compiled
// here could stand in for the library's own copy).
void ColourUnitsAvx512(const ColourCoefficients& k, Demosaic kernel, bool plain, bool fourteen, MatrixOut out,
                       bool stream, const RawRows& rows, ptrdiff_t pair, int count, uint16_t* rowT,
                       uint16_t* rowB, int shift);
