// Grouped packed samples of the CMOS cameras: groups of 16 samples, the high 8 bits of each sample
// first (one byte per sample), then the remaining low bits. A group expands to 16 little-endian
// 16-bit words holding the value in their low bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

inline constexpr size_t kGroupSamples = 16;
inline constexpr size_t kUnpackedGroupBytes = kGroupSamples * 2;

// Packed bytes of one group for a bits-per-sample value (8, 10, 12, 14); 0 for any other value.
size_t PackedGroupBytes(uint32_t bitsPerSample);

// The unpacker writes whole groups: a buffer for outBytes of samples must hold this many bytes.
constexpr uint64_t UnpackedBufferBytes(uint64_t outBytes) {
    return (outBytes + kUnpackedGroupBytes - 1) / kUnpackedGroupBytes * kUnpackedGroupBytes;
}

// Expands packed groups into out, covering outBytes rounded up to whole groups, or fewer groups when
// packed holds fewer whole groups: it reads only packed and writes only the groups it unpacks.
// Refused (nothing read or written) when the format is not grouped, out is not 16-byte aligned or
// out is smaller than UnpackedBufferBytes(outBytes). Returns the bytes written.
// The stores bypass the cache for an output larger than half the largest cache.
std::optional<size_t> UnpackGrouped(uint32_t bitsPerSample, std::span<const uint8_t> packed,
                                    std::span<uint8_t> out, size_t outBytes);

// The vector forms: SSE2 everywhere; AVX2 (two groups a step), AVX-512 (four) and AVX-512 with
// byte permutes (VBMI, two groups a step) where the processor has them. Byte for byte the same
// results.
enum class UnpackKernel { Sse2, Avx2, Avx512, Avx512Vbmi };

// The widest form this processor runs.
UnpackKernel FastestUnpackKernel();

// Stores through the cache or past it (the same bytes).
enum class UnpackStores { Cached, Streamed };

// The stores UnpackGrouped takes for an output of `outBytes`.
UnpackStores UnpackStoresFor(size_t outBytes);

// UnpackGrouped with the given form, which the processor must have, and stores.
std::optional<size_t> UnpackGroupedWith(UnpackKernel kernel, UnpackStores stores, uint32_t bitsPerSample,
                                        std::span<const uint8_t> packed, std::span<uint8_t> out,
                                        size_t outBytes);

// Plain version: the same results and the same checks, one sample at a time.
std::optional<size_t> UnpackGrouped_C(uint32_t bitsPerSample, std::span<const uint8_t> packed,
                                      std::span<uint8_t> out, size_t outBytes);
