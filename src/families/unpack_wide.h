// The wide forms of the grouped unpacker, each in its own file built for its instruction set:
// call one only when the processor has it. Each unpacks whole steps (two groups with AVX2, four
// with AVX-512) from `in` into `out`, aligned to its register width, with streamed stores, and
// returns the groups done; the caller unpacks the rest.
#pragma once

#include <cstddef>
#include <cstdint>

size_t UnpackGroupsAvx2(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups);
size_t UnpackGroupsAvx512(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups);
