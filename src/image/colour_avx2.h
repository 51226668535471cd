// AVX2 form of the colour frame stage's units: two units per step, the same results as the SSE2
// and scalar forms. Built with -mavx2 on its own; call only when the processor probe found AVX2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/colour_setup.h"
#include "image/demosaic_kernels.h"
#include "image/matrix_kernels.h"

// `count` pairs of units of one row pair, the first at column pair `pair`, every read inside the
// rows (no edge copy); each unit's output at rowT and rowB, units of 16 pixels (Full) or 8
// (Pairs, after an Int9B2 kernel). Outputs 32-byte aligned, stored past the cache when `stream`.
// `shift` is 2 for 14-bit data. `plain`: PlainWeights(k), taken by the caller (an inline function
// compiled here could stand in for the library's own copy).
void ColourUnitsAvx2(const ColourCoefficients& k, Demosaic kernel, bool plain, bool fourteen, MatrixOut out,
                     bool stream, const RawRows& rows, ptrdiff_t pair, int count, uint16_t* rowT,
                     uint16_t* rowB, int shift);
