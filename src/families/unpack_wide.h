// The wide forms of the grouped unpacker, each in its own file built for its instruction set:
// call one only when the processor has it. Each unpacks whole steps (two groups with AVX2 and with
// VBMI's byte permutes, four with AVX-512) from `in` into `out`, aligned to its register width,
// with streamed stores when `stream` (the caller fences them), and returns the groups done; the
// caller unpacks the rest.
#pragma once

#include <cstddef>
#include <cstdint>

size_t UnpackGroupsAvx2(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups, bool stream);
size_t UnpackGroupsAvx512(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups,
                          bool stream);
size_t UnpackGroupsVbmi(uint32_t bitsPerSample, const uint8_t* in, uint8_t* out, size_t groups, bool stream);

// f.template operator()<Bits>() for a grouped depth (8, 10, 12; any other value as 14).
template <class F> decltype(auto) WithDepth(uint32_t bitsPerSample, F&& f) {
    switch (bitsPerSample) {
    case 8:
        return f.template operator()<8>();
    case 10:
        return f.template operator()<10>();
    case 12:
        return f.template operator()<12>();
    default:
        return f.template operator()<14>();
    }
}
