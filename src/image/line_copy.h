// Copies of one field line into the za frame record, plain or with a flat-field correction.
// Both move whole blocks of 64 bytes with non-temporal stores; bytes past the last whole block
// are not copied, and fewer than 64 bytes copy nothing.
#pragma once

// dst 16-byte aligned.
void xmmcpy(void* dst, void* src, int bytes);
// 16-bit samples: out = min(4095, max(0, (((src - dark) << 2) * gain >> 16) + 16)), gain in Q14
// (16384 = 1.0). dst, dark and gain 16-byte aligned.
void xmmcpyshading(void* dst, void* src, void* dark, void* gain, int bytes);
