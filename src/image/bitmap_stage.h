// Bitmap-stage converters: a region of the intermediate (CW) into the caller's bitmap buffer,
// which the bitmap slot has sized (stride x rows pixels, planar: three planes of that).
// At zoom 2 a bitmap pixel is the rounded mean of a 2 x 2 block of the intermediate, so the
// region covers twice the bitmap's width and height; zoom 0 counts as 1.
// Each returns 1, 0 for a null intermediate, 11 when the request does not fit the intermediate
// (region outside it, zoom above kMaxBitmapZoom, intermediate of the other kind), or 15 without
// memory for a zoomed or transposed row.
#pragma once

#include "image/frame_stage.h"
#include "image/pixel_records.h"

// Field-header layout.
int CR64BGRA32(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BGRA32_AMD(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BGRA64(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BGR24(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BGR48(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BGR24PL(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BGR48PL(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BW8(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int CR64BW16(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int MR16BWBMP8(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int MR16BWBMP16(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);

// za layout.
int C64BGRA32(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int C64BGRA64(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int C64BW8(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int M16BWBMP8(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int M16BWBMP16(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int C64BGRA32_90(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);
int C64BW8_90(ZAGETBITMAP* bm, CW* cw, Impl impl = Impl::Sse2);

using BitmapConverter = int (*)(ZAGETBITMAP*, CW*, Impl);

inline constexpr uint32_t kMaxBitmapZoom = 2;

// The converter for a request, or status 11 (bits not 8 or 16, or an output kind the intermediate
// was not built for). Status 0 with no converter: nothing to convert.
struct BitmapChoice {
    int status;
    BitmapConverter convert;
};

// Every family but za. layout: 0 BGRA, 1 packed BGR, 2 planar BGR. otherVendor: the processor's
// vendor is not "GenuineIntel".
BitmapChoice ChooseBitmapConverter(const CW& cw, bool grey, uint32_t outputKind, uint32_t layout,
                                   uint32_t bits, bool otherVendor);
// za family.
BitmapChoice ChooseZaBitmapConverter(const CW& cw, bool grey, bool rotate, uint32_t bits);
