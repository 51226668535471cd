// Line copies into the frame layout: a line is stored as its even-column samples from the line
// start followed by its odd-column samples from pitch / 2 bytes, as 16-bit little-endian words.
// Each copy reads only the bytes / 2 samples of its source line and writes only within one pitch
// per destination line; a line that does not fit its pitch, a negative length or a null pointer
// is refused (false, nothing written). The _C versions are the plain references with identical
// results.
#pragma once

#include <cstdint>

#include "w5api/w5export.h"

// Splits a line of bytes / 2 16-bit samples.
bool xmmcpyColor(void* dst, const void* src, uint32_t pitch, int32_t bytes);
bool xmmcpyColor_C(void* dst, const void* src, uint32_t pitch, int32_t bytes);

// Splits a line of bytes / 2 8-bit samples, each widened to 16 bits (bytes counts the output).
bool xmmcpyColor8to16(void* dst, const void* src, uint32_t pitch, int32_t bytes);
bool xmmcpyColor8to16_C(void* dst, const void* src, uint32_t pitch, int32_t bytes);

// Merges a line of a sensor read out from both ends: per group of four 16-bit source samples
// s0..s3, s0 and s2 fill the even and odd halves from the left, s3 and s1 from the line's end.
// Samples after the last whole group are not copied.
bool xmmcpyColor2CH(void* dst, const void* src, uint32_t pitch, int32_t bytes);
bool xmmcpyColor2CH_C(void* dst, const void* src, uint32_t pitch, int32_t bytes);

// Four channels: per group of eight source samples, s0, s4, s5, s1 go to dst1 and s2, s6, s7, s3 to
// dst2, each line filled as by the two-channel merge; each line gets half of the source samples.
bool xmmcpyColor4CH(void* dst1, void* dst2, const void* src, uint32_t pitch, int32_t bytes);
bool xmmcpyColor4CH_C(void* dst1, void* dst2, const void* src, uint32_t pitch, int32_t bytes);

// Flat-field correction of a frame line in place, bytes / 64 blocks of 32 16-bit samples: each
// sample s with dark d and gain k (16384 = 1.0) becomes min(4095, max(0, ((s - d) * 4 * k >> 16)
// + 16)). line, dark and gain 16-byte aligned.
W5API_EXPORT void xmmcpyColorShading(void* line, void* dark, void* gain, uint32_t bytes);
