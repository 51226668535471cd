// AVX2 form of the interpolating colour-transform worker: eight pixels per step, one output of
// the eight in each register, the grid's nodes gathered. Every lane does the SSE2
// form's arithmetic for its pixel in the same order (the same path on ties, the same float
// rounding), so the bytes are that form's bit for bit. Compiled with -mavx2; everything here but
// the entry point has internal linkage (see colour_avx2.cpp).
#include <immintrin.h>

#include <cstring>

#include "image/cms_grid.h"

namespace {

using V = __m256i;
using F = __m256;

struct Axis {
    V base, step;
    F rest;
};

// The SSE2 form's table entry of each byte, computed: f = a + (a + 0x7FFF) / 0xFFFF with
// a = byte x 257 x domain, node f >> 16, fraction f & 0xFFFF; floor(y / 0xFFFF) is
// (y + 1 + ((y + 1) >> 16)) >> 16 for every y below 2^32 (a stays below 2^24).
Axis Locate(const InterpolationGrid& grid, int axis, V byte) {
    const V a = _mm256_mullo_epi32(byte, _mm256_set1_epi32(static_cast<int>(257 * grid.domain[axis])));
    const V y1 = _mm256_add_epi32(a, _mm256_set1_epi32(0x8000));
    const V f = _mm256_add_epi32(a, _mm256_srli_epi32(_mm256_add_epi32(y1, _mm256_srli_epi32(y1, 16)), 16));
    const V stride = _mm256_set1_epi32(static_cast<int>(grid.stride[axis]));
    const V top = _mm256_cmpeq_epi32(byte, _mm256_set1_epi32(255));
    return Axis{_mm256_mullo_epi32(_mm256_srli_epi32(f, 16), stride), _mm256_andnot_si256(top, stride),
                _mm256_cvtepi32_ps(_mm256_and_si256(f, _mm256_set1_epi32(0xFFFF)))};
}

V Select(V mask, V yes, V no) {
    return _mm256_blendv_epi8(no, yes, mask);
}

// One output (0, 1 or 2) of the four nodes, as the SSE2 form's lane of that output.
V Output(const F (&v)[4], F ra, F rb, F rc) {
    const F r = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(v[1], v[0]), ra), _mm256_mul_ps(_mm256_sub_ps(v[2], v[1]), rb)),
        _mm256_mul_ps(_mm256_sub_ps(v[3], v[2]), rc));
    const F t = _mm256_add_ps(
        _mm256_add_ps(r, _mm256_mul_ps(_mm256_add_ps(r, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(1.0f / 65535.0f))),
        _mm256_set1_ps(32768.0f));
    const V sum = _mm256_add_epi32(_mm256_cvtps_epi32(v[0]), _mm256_srai_epi32(_mm256_cvtps_epi32(t), 16));
    const V w = _mm256_and_si256(sum, _mm256_set1_epi32(0xFFFF));
    const V scaled = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(w, 16), _mm256_slli_epi32(w, 8)),
                                      _mm256_add_epi32(w, _mm256_set1_epi32(8388608)));
    return _mm256_srli_epi32(scaled, 24);
}

// Bytes 0 to 2 of eight output pixels (outputs 2, 1, 0), byte 3 zero.
V Interpolate8(const InterpolationGrid& grid, V px) {
    const V low = _mm256_set1_epi32(0xFF);
    const Axis x = Locate(grid, 0, _mm256_and_si256(_mm256_srli_epi32(px, 16), low));
    const Axis y = Locate(grid, 1, _mm256_and_si256(_mm256_srli_epi32(px, 8), low));
    const Axis z = Locate(grid, 2, _mm256_and_si256(px, low));
    // The path: the largest fraction's axis first, the smallest's last, with the SSE2 form's
    // choice on ties (its table indexed by these three comparisons).
    const V xy = _mm256_castps_si256(_mm256_cmp_ps(x.rest, y.rest, _CMP_GE_OQ));
    const V xz = _mm256_castps_si256(_mm256_cmp_ps(x.rest, z.rest, _CMP_GE_OQ));
    const V yz = _mm256_castps_si256(_mm256_cmp_ps(y.rest, z.rest, _CMP_GE_OQ));
    const V firstX = _mm256_and_si256(xy, xz), firstY = _mm256_andnot_si256(xy, yz);
    const V lastX = _mm256_andnot_si256(_mm256_or_si256(xy, xz), _mm256_set1_epi32(-1)),
            lastZ = _mm256_and_si256(xz, yz);
    const V middleX = _mm256_xor_si256(xy, xz);
    const V middleZ = _mm256_andnot_si256(middleX, _mm256_xor_si256(yz, xy));
    auto pick = [](V isX, V isY, F vx, F vy, F vz) {
        const V v = Select(isX, _mm256_castps_si256(vx), Select(isY, _mm256_castps_si256(vy), _mm256_castps_si256(vz)));
        return _mm256_castsi256_ps(v);
    };
    const V stepFirst = Select(firstX, x.step, Select(firstY, y.step, z.step));
    const V stepLast = Select(lastX, x.step, Select(lastZ, z.step, y.step));
    const F ra = pick(firstX, firstY, x.rest, y.rest, z.rest);
    const F rb = pick(middleX, _mm256_andnot_si256(_mm256_or_si256(middleX, middleZ), _mm256_set1_epi32(-1)), x.rest,
                      y.rest, z.rest);
    const F rc = pick(lastX, _mm256_andnot_si256(_mm256_or_si256(lastX, lastZ), _mm256_set1_epi32(-1)), x.rest,
                      y.rest, z.rest);
    const V n0 = _mm256_add_epi32(_mm256_add_epi32(x.base, y.base), z.base);
    const V n3 = _mm256_add_epi32(n0, _mm256_add_epi32(_mm256_add_epi32(x.step, y.step), z.step));
    const V nodes[4] = {n0, _mm256_add_epi32(n0, stepFirst), _mm256_sub_epi32(n3, stepLast), n3};
    // Outputs 0 and 1 of a node in one word, output 2 (and the next value) in the next.
    const auto* words = reinterpret_cast<const int*>(grid.nodes);
    F out[3][4];
    for (int k = 0; k < 4; ++k) {
        const V first = _mm256_i32gather_epi32(words, nodes[k], 2);
        const V second = _mm256_i32gather_epi32(words, _mm256_add_epi32(nodes[k], _mm256_set1_epi32(2)), 2);
        const V mask = _mm256_set1_epi32(0xFFFF);
        out[0][k] = _mm256_cvtepi32_ps(_mm256_and_si256(first, mask));
        out[1][k] = _mm256_cvtepi32_ps(_mm256_srli_epi32(first, 16));
        out[2][k] = _mm256_cvtepi32_ps(_mm256_and_si256(second, mask));
    }
    const V b0 = Output(out[2], ra, rb, rc), b1 = Output(out[1], ra, rb, rc), b2 = Output(out[0], ra, rb, rc);
    return _mm256_or_si256(b0, _mm256_or_si256(_mm256_slli_epi32(b1, 8), _mm256_slli_epi32(b2, 16)));
}

} // namespace

size_t InterpolateAvx2(const InterpolationGrid& grid, const uint8_t* src, uint8_t* dst, size_t n,
                       uint32_t& previous, uint32_t& colour) {
    const V keyMask = _mm256_set1_epi32(0xFFFFFF), last = _mm256_set1_epi32(7);
    V key = _mm256_set1_epi32(static_cast<int>(previous)), value = _mm256_set1_epi32(static_cast<int>(colour));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const V px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
        const V keys = _mm256_and_si256(px, keyMask);
        // A run of the previous pixel (flat areas) costs no interpolation.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(keys, key)) != -1) {
            value = Interpolate8(grid, px);
            key = _mm256_permutevar8x32_epi32(keys, last);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i),
                                _mm256_or_si256(_mm256_andnot_si256(keyMask, px), value));
            value = _mm256_permutevar8x32_epi32(value, last);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i),
                                _mm256_or_si256(_mm256_andnot_si256(keyMask, px), value));
        }
    }
    previous = static_cast<uint32_t>(_mm256_cvtsi256_si32(key));
    colour = static_cast<uint32_t>(_mm256_cvtsi256_si32(value));
    return i;
}
