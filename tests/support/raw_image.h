// A 16-bit raw image of the qv calls as the tests' programs judge it (they link the library
// alone): its samples copied out of the image record; the spread of the samples over a
// rectangle, which is the light the scene gives whatever black the samples stand on; and how
// closely a part of one image follows a part of another, the scene where a window puts it
// whatever its brightness.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "w5api/qv.h"

struct RawImage {
    QV_RETURN status = -1;
    int32_t format = -1;
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> samples; // row after row, `width` samples each

    uint32_t At(uint32_t x, uint32_t y) const { return samples[size_t(y) * width + x]; }
};

// The next image of the running acquisition (the camera set to QV_RAW16), copied out of the
// record: status and size only when it is not a raw 16-bit image.
inline RawImage NextRaw(HANDLE h, DWORD waitMs) {
    QV_IMG record{};
    record.size = sizeof record;
    RawImage image;
    image.status = qvGetImage(h, waitMs, &record);
    if (image.status != QV_OK) return image;
    image.format = record.frm;
    image.width = record.width;
    image.height = record.height;
    if (record.frm != QV_RAW16 || record.bp == nullptr) return image;
    const size_t row = size_t(record.width) * 2 + record.padding_x;
    image.samples.resize(size_t(record.width) * record.height);
    const auto* bytes = static_cast<const uint8_t*>(record.bp);
    for (uint32_t y = 0; y < record.height; ++y)
        std::memcpy(&image.samples[size_t(y) * record.width], bytes + y * row, size_t(record.width) * 2);
    return image;
}

// A rectangle of an image.
struct Area {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

inline bool Inside(const RawImage& im, const Area& a) {
    return !im.samples.empty() && a.width > 0 && a.height > 0 && uint64_t{a.x} + a.width <= im.width &&
           uint64_t{a.y} + a.height <= im.height;
}

// The standard deviation of the samples over the area; -1 when it leaves the image.
inline double Spread(const RawImage& im, const Area& a) {
    if (!Inside(im, a)) return -1;
    double sum = 0, squares = 0;
    for (uint32_t y = a.y; y < a.y + a.height; ++y)
        for (uint32_t x = a.x; x < a.x + a.width; ++x) {
            const double v = im.At(x, y);
            sum += v;
            squares += v * v;
        }
    const double n = double(a.width) * a.height, mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// The correlation coefficient of area `a` of image `p` with the area of the same size at
// (bx, by) of image `q`, over every `step`-th row and column (an even step keeps a colour
// mosaic's phase); -2 when an area leaves its image, 0 when either is flat.
inline double Likeness(const RawImage& p, const Area& a, const RawImage& q, uint32_t bx, uint32_t by,
                       uint32_t step = 2) {
    if (!Inside(p, a) || !Inside(q, {bx, by, a.width, a.height}) || step == 0) return -2;
    double sp = 0, sq = 0, pp = 0, qq = 0, pq = 0, n = 0;
    for (uint32_t y = 0; y < a.height; y += step)
        for (uint32_t x = 0; x < a.width; x += step) {
            const double u = p.At(a.x + x, a.y + y), v = q.At(bx + x, by + y);
            sp += u, sq += v, pp += u * u, qq += v * v, pq += u * v, n += 1;
        }
    const double cov = pq - sp * sq / n, vp = pp - sp * sp / n, vq = qq - sq * sq / n;
    return vp > 0 && vq > 0 ? cov / std::sqrt(vp * vq) : 0;
}

// How far area `a` of image `p` lies from `slope` times the area of the same size at (bx, by)
// of image `q`, with whatever black they differ by: the standard deviation of p - slope x q
// over the area, by that of slope x q; every `step`-th row and column. -1 when an area leaves
// its image or q is flat there. With the slope known (the ratio of the light of the two images),
// a place whose scene only differs by a factor from the right one is told apart too.
inline double Mismatch(const RawImage& p, const Area& a, const RawImage& q, uint32_t bx, uint32_t by,
                       double slope, uint32_t step = 2) {
    if (!Inside(p, a) || !Inside(q, {bx, by, a.width, a.height}) || step == 0 || !(slope > 0)) return -1;
    double sd = 0, dd = 0, sq = 0, qq = 0, n = 0;
    for (uint32_t y = 0; y < a.height; y += step)
        for (uint32_t x = 0; x < a.width; x += step) {
            const double v = slope * q.At(bx + x, by + y), d = p.At(a.x + x, a.y + y) - v;
            sd += d, dd += d * d, sq += v, qq += v * v, n += 1;
        }
    const double differ = dd / n - (sd / n) * (sd / n), spread = qq / n - (sq / n) * (sq / n);
    return spread > 0 ? std::sqrt(std::max(0.0, differ) / spread) : -1;
}
