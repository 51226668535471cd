// A bitmap the library made, set against the scalar bitmap converter on the same intermediate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/bitmap_stage.h"

namespace w5test {

// The bytes of the bitmap the record describes.
inline std::vector<uint8_t> BitmapBytes(const ZAGETBITMAP& bm) {
    const size_t bytes = size_t{bm.stride} * bm.height * bm.bytesPerPixel;
    return {bm.data, bm.data + bytes};
}

// What the scalar converter makes of cw in a bitmap of the geometry of `like` (empty when it
// refuses).
inline std::vector<uint8_t> ReferenceBitmap(const ZAGETBITMAP& like, CW* cw, BitmapConverter convert) {
    ZAGETBITMAP reference = like;
    std::vector<uint8_t> pixels(size_t{like.stride} * (like.height + 2) * like.bytesPerPixel);
    reference.data = pixels.data();
    if (convert(&reference, cw, Impl::Scalar) != 1) return {};
    return BitmapBytes(reference);
}

} // namespace w5test
