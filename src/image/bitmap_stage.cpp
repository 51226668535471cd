/*
 * Converts a region of the intermediate image held in a CW into the caller's bitmap, as colour or
 * grey samples of 8 or 16 bits. A converter first has Check turn the request into a Region;
 * FillRows or ThreeChannels then walks the bitmap rows, getting each source row from SourceRow and
 * writing it through a small mapping type. The mappings pair a scalar Pixel with an SSE2 Group, so
 * one row loop serves every format it is instantiated for. Some converters also copy the per-frame
 * statistics, and only after the pixels succeeded. The two choosers at the end match the
 * intermediate's kind and the wanted format to a converter.
 */
#include "image/bitmap_stage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/pixel_ops.h"

namespace {

enum class Source { Colour, Grey };

// Checked geometry of one request.
struct Region {
    const uint8_t* src; // intermediate pixel (ROI x, ROI y)
    ptrdiff_t srcPitch;
    int srcPixels; // intermediate pixels from ROI x to the end of its row pitch
    uint8_t* dst;
    uint32_t width, height, stride, rows;
    uint32_t zoom; // 1 or 2
    bool transposed;
};

// Bytes per intermediate pixel: four 16-bit channels for colour, one 16-bit sample for grey.
constexpr int Bpp(Source s) {
    return s == Source::Colour ? 8 : 2;
}

// Kind of the intermediate, whichever layout built it.
bool IsKind(const CW& cw, Source s, bool za) {
    if (za) return cw.za.kind == (s == Source::Colour ? kZaColourKind : kZaGreyKind);
    // The slot number indexes fields on the next line, so a number outside 0 to 2 counts as the
    // wrong kind instead of being used.
    if (cw.currentSlot < 0 || cw.currentSlot > 2) return false;
    return cw.fields[cw.currentSlot].bytesPerPixel == static_cast<uint32_t>(Bpp(s));
}

// 0 when the request lies inside the intermediate and its rows inside the bitmap's stride;
// transposed requests swap the extents, zoomed ones cover zoom times their extents.
int Check(const ZAGETBITMAP& bm, const CW& cw, Source s, bool za, bool transposed, uint32_t zoom, Region& g) {
    // Done before anything uses the factor: ThreeChannels divides by g.zoom, so a Region must
    // never carry 0.
    if (zoom == 0) zoom = 1;
    // Planar output places its planes stride x rows samples apart, so a height above rows would
    // run one plane into the next.
    if (!IsKind(cw, s, za) || zoom > kMaxBitmapZoom || !bm.data || bm.height > bm.rows) return kStatusRefused;
    // Widened to 64 bits before multiplying, so large extents cannot wrap and pass the limits
    // below. A transposed bitmap 640 wide and 480 high at zoom 2 needs 960 pixels across and 1280
    // rows down.
    const uint64_t across = uint64_t{transposed ? bm.height : bm.width} * zoom;
    const uint64_t down = uint64_t{transposed ? bm.width : bm.height} * zoom;
    const int32_t width = za ? static_cast<int32_t>(cw.za.width) : cw.width;
    const int32_t rows = za ? static_cast<int32_t>(cw.za.rows) : cw.rows;
    // The signs are tested first because a negative extent cast to uint64_t would become huge and
    // admit any region. Width must not exceed stride either, since FillRows clears stride - width
    // pixels and that unsigned difference would wrap.
    if (width < 0 || rows < 0 || bm.roiX + across > static_cast<uint64_t>(width) ||
        bm.roiY + down > static_cast<uint64_t>(rows) || bm.width > bm.stride)
        return kStatusRefused;
    g.zoom = zoom;
    g.transposed = transposed;
    const int bpp = Bpp(s);
    g.srcPitch = cw.pitch;
    g.src = cw.data + bm.roiY * g.srcPitch + bm.roiX * ptrdiff_t{bpp};
    // Measured by the pitch, not the image width, so it can include row padding. With a pitch of
    // 5120 bytes, 8-byte pixels and ROI x 40, it is 640 - 40 = 600.
    g.srcPixels = static_cast<int>(cw.pitch / bpp - bm.roiX);
    g.dst = bm.data;
    g.width = bm.width;
    g.height = bm.height;
    g.stride = bm.stride;
    g.rows = bm.rows;
    return 0;
}

uint32_t Depth(const CW& cw) {
    return FieldDepth(cw.fields[0]);
}
// Right shift to 8 bits; 16 (every result 0) below 8 data bits.
int ShiftTo8(uint32_t depth) {
    // A depth of 12 gives a shift of 4, which takes 4095 to 255. The value 16 clears a word in To8
    // and in _mm_srl_epi16 alike.
    return depth < 8 ? 16 : static_cast<int>(depth - 8);
}

uint8_t To8(uint16_t v, int shift) {
    // The signed cast mirrors _mm_packus_epi16, which reads its words as signed: at shift 0 the
    // word 40000 counts as -25536 and packs to 0. Testing for 16 and more also keeps oversized
    // counts away from the C++ shift, while the SSE2 shift gives 0 for them by itself.
    return pix::SatU8(shift >= 16 ? 0 : static_cast<int16_t>(v >> shift));
}

void CopyPerFrame(ZAGETBITMAP& bm, const CW& cw) {
    // The size comes from the destination, so perFrame must be at least as large as statistics.
    std::memcpy(bm.statistics, cw.perFrame, sizeof bm.statistics);
}

// Unaligned access, because a region may start at any pixel of a row.
__m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// ---- per-pixel mappings: scalar form and SIMD group form ----

struct Bgra8 { // colour to four bytes
    static constexpr Source kSource = Source::Colour;
    // In each mapping kOut is the bytes written per pixel and kGroup the pixels per Group call.
    // Group must write exactly kGroup * kOut bytes and read no more than kGroup source pixels,
    // here 16 and 32 bytes; FillRows relies on this to stay inside the row.
    static constexpr int kOut = 4, kGroup = 4;
    int shift;
    void Pixel(const uint8_t* in, uint8_t* out) const {
        const uint16_t* v = reinterpret_cast<const uint16_t*>(in);
        for (int c = 0; c < 4; ++c)
            out[c] = To8(v[c], shift);
    }
    void Group(const uint8_t* in, uint8_t* out) const {
        const __m128i sh = _mm_cvtsi32_si128(shift);
        Store(out, _mm_packus_epi16(_mm_srl_epi16(Load(in), sh), _mm_srl_epi16(Load(in + 16), sh)));
    }
};

struct Bgra16Za { // colour to four words, times 16, saturated
    static constexpr Source kSource = Source::Colour;
    static constexpr int kOut = 8, kGroup = 2;
    void Pixel(const uint8_t* in, uint8_t* out) const {
        const uint16_t* v = reinterpret_cast<const uint16_t*>(in);
        uint16_t* o = reinterpret_cast<uint16_t*>(out);
        for (int c = 0; c < 4; ++c)
            o[c] = pix::SatU16(int32_t{v[c]} * 16);
    }
    void Group(const uint8_t* in, uint8_t* out) const {
        const __m128i v = Load(in);
        // The mask is set where the value is at most 4095, that is, where it still fits after the
        // shift. The andnot below therefore forces 0xFFFF into the other words: 4095 becomes
        // 65520, while 4096 would shift to 0 and becomes 65535.
        const __m128i over = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(4095)), _mm_setzero_si128());
        Store(out, _mm_or_si128(_mm_slli_epi16(v, 4), _mm_andnot_si128(over, _mm_set1_epi16(-1))));
    }
};

template <int kBytes> struct Copy { // the values themselves
    // One group is always a full 16-byte register: two pixels of 8 bytes or eight of 2 bytes.
    static constexpr int kOut = kBytes, kGroup = 16 / kBytes;
    void Pixel(const uint8_t* in, uint8_t* out) const { std::memcpy(out, in, kBytes); }
    void Group(const uint8_t* in, uint8_t* out) const { Store(out, Load(in)); }
};
struct Bgra16 : Copy<8> {
    static constexpr Source kSource = Source::Colour;
};
struct Grey16 : Copy<2> {
    static constexpr Source kSource = Source::Grey;
};

struct Grey8 { // grey to one byte
    static constexpr Source kSource = Source::Grey;
    static constexpr int kOut = 1, kGroup = 8;
    int shift;
    void Pixel(const uint8_t* in, uint8_t* out) const {
        uint16_t v;
        std::memcpy(&v, in, 2);
        *out = To8(v, shift);
    }
    void Group(const uint8_t* in, uint8_t* out) const {
        const __m128i v = _mm_srl_epi16(Load(in), _mm_cvtsi32_si128(shift));
        // Only the low eight bytes are stored, so nothing beyond the group's eight output pixels
        // is touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    }
};

// Channel 0 of eight colour pixels.
__m128i FirstChannels(const uint8_t* in) {
    // Takes pixels a, b in x0 and c, d in x1. The first unpacks give a0 c0 a1 c1 ... and b0 d0 b1
    // d1 ...; interleaving those puts a0 b0 c0 d0 in the low half, and the return below joins two
    // such halves.
    auto four = [](__m128i x0, __m128i x1) {
        return _mm_unpacklo_epi16(_mm_unpacklo_epi16(x0, x1), _mm_unpackhi_epi16(x0, x1));
    };
    return _mm_unpacklo_epi64(four(Load(in), Load(in + 16)), four(Load(in + 32), Load(in + 48)));
}

struct ColourGrey8 { // channel 0 to one byte
    static constexpr Source kSource = Source::Colour;
    static constexpr int kOut = 1, kGroup = 8;
    int shift;
    void Pixel(const uint8_t* in, uint8_t* out) const {
        *out = To8(reinterpret_cast<const uint16_t*>(in)[0], shift);
    }
    void Group(const uint8_t* in, uint8_t* out) const {
        const __m128i v = _mm_srl_epi16(FirstChannels(in), _mm_cvtsi32_si128(shift));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    }
};

struct ColourGrey16 { // channel 0
    static constexpr Source kSource = Source::Colour;
    static constexpr int kOut = 2, kGroup = 8;
    void Pixel(const uint8_t* in, uint8_t* out) const { std::memcpy(out, in, 2); }
    void Group(const uint8_t* in, uint8_t* out) const { Store(out, FirstChannels(in)); }
};

// Rounded mean of two samples.
uint16_t Mean(uint16_t a, uint16_t b) {
    // The sum needs 32 bits: 65535 + 65535 + 1 would not fit in 16. Halves round up, so 1 and 2
    // give 2.
    return static_cast<uint16_t>((uint32_t{a} + b + 1) >> 1);
}

// The intermediate pixels of bitmap row y, `count` of them in bitmap order. At zoom 1 and not
// transposed that is the intermediate row itself; otherwise they are gathered into scratch (count
// pixels): a transposed bitmap row is an intermediate column, and at zoom 2 each pixel is the
// rounded mean of a 2 x 2 block, channel by channel, the pixels of each block row averaged first.
const uint8_t* SourceRow(const Region& g, int bpp, uint32_t y, uint32_t count, uint8_t* scratch) {
    // No copy here: the caller reads the intermediate directly, and scratch may be null.
    if (!g.transposed && g.zoom == 1) return g.src + y * g.srcPitch;
    const ptrdiff_t along = g.transposed ? g.srcPitch : bpp;  // between the pixels of a bitmap row
    const ptrdiff_t across = g.transposed ? bpp : g.srcPitch; // between bitmap rows
    // The zoom scales both directions. Transposed at zoom 2, bitmap row 3 starts 6 pixels to the
    // right in the intermediate, and its pixel 5 lies 10 rows down.
    const uint8_t* first = g.src + ptrdiff_t(y) * g.zoom * across;
    for (uint32_t x = 0; x < count; ++x) {
        const uint8_t* p = first + ptrdiff_t(x) * g.zoom * along;
        uint8_t* out = scratch + size_t{x} * bpp;
        if (g.zoom == 1) {
            std::memcpy(out, p, bpp);
            continue;
        }
        // The block's neighbours are one pixel right and one row down even when transposed, so
        // both orientations average in the same order. Rounding happens at each stage: the block
        // 0, 1 over 0, 0 gives 1 and 0, then 1.
        for (int c = 0; c < bpp; c += 2) {
            uint16_t p00, p01, p10, p11;
            std::memcpy(&p00, p + c, 2);
            std::memcpy(&p01, p + bpp + c, 2);
            std::memcpy(&p10, p + g.srcPitch + c, 2);
            std::memcpy(&p11, p + g.srcPitch + bpp + c, 2);
            const uint16_t mean = Mean(Mean(p00, p01), Mean(p10, p11));
            std::memcpy(out + c, &mean, 2);
        }
    }
    return scratch;
}

// Scratch for the rows SourceRow gathers; none needed at zoom 1 untransposed.
struct Scratch {
    // The extra byte keeps a request for zero pixels from becoming malloc(0), whose permitted null
    // result would look like a failure. `missing` tells a failed allocation from a null that means
    // no scratch was needed.
    explicit Scratch(const Region& g, int bpp, uint32_t pixels)
        : data(g.transposed || g.zoom != 1 ? static_cast<uint8_t*>(std::malloc(size_t{pixels} * bpp + 1))
                                           : nullptr),
          missing(!data && (g.transposed || g.zoom != 1)) {}
    ~Scratch() { std::free(data); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // Must stay declared before `missing`, whose initialiser reads it; members are initialised in
    // declaration order.
    uint8_t* data;
    bool missing;
};

// Rows of width pixels; then, unless transposed, zero up to the stride.
template <class M> int FillRows(const Region& g, const M& m, Impl impl) {
    constexpr int in = Bpp(M::kSource);
    const Scratch scratch(g, in, g.width);
    if (scratch.missing) return kStatusNoMemory;
    for (uint32_t y = 0; y < g.height; ++y) {
        const uint8_t* s = SourceRow(g, in, y, g.width, scratch.data);
        uint8_t* d = g.dst + size_t{y} * g.stride * M::kOut;
        uint32_t x = 0;
        // Whole groups first, then single pixels for the rest: a width of 10 with groups of 4
        // takes two groups and leaves pixels 8 and 9 to Pixel. Impl::Scalar sends the whole row
        // through Pixel.
        if (impl != Impl::Scalar)
            for (; x + M::kGroup <= g.width; x += M::kGroup)
                m.Group(s + x * in, d + x * M::kOut);
        for (; x < g.width; ++x)
            m.Pixel(s + x * in, d + x * M::kOut);
        // A transposed bitmap keeps whatever its rows held between width and stride. In both cases
        // the rows from height on are left alone.
        if (!g.transposed)
            std::memset(d + size_t{g.width} * M::kOut, 0, size_t{g.stride - g.width} * M::kOut);
    }
    return 1;
}

// Packed BGR 8 of whole groups of four of the row's `count` pixels: the BGRA bytes of each
// group with every fourth byte left out, written as 8 + 4 bytes. Returns the pixels done.
uint32_t PackedBgr8(const Bgra8& narrow, const uint8_t* s, uint32_t count, uint8_t* out) {
    uint32_t x = 0;
    for (; x + 4 <= count; x += 4) {
        alignas(16) uint8_t px[16];
        narrow.Group(s + x * 8, px);
        uint32_t p[4];
        std::memcpy(p, px, sizeof p);
        // The first 8 bytes hold pixels 0 and 1 and the low two bytes of pixel 2, whose upper
        // bytes fall off the top of the shift. The next 4 hold pixel 2's third byte and pixel 3.
        // Writing exactly 12 bytes keeps the last group from spilling into the next row.
        const uint64_t first = (p[0] & 0xFFFFFFu) | uint64_t{p[1] & 0xFFFFFFu} << 24 | uint64_t{p[2]} << 48;
        const uint32_t last = (p[2] >> 16 & 0xFFu) | (p[3] & 0xFFFFFFu) << 8;
        std::memcpy(out + 3 * x, &first, sizeof first);
        std::memcpy(out + 3 * x + 8, &last, sizeof last);
    }
    return x;
}

// stride pixels of three channels per row; pixels past the intermediate's row are 0.
// Packed: blue, green, red per pixel; planar: planes red, green, blue of stride x rows samples.
template <int kBytes> int ThreeChannels(const Region& g, int shift, bool planar, Impl impl) {
    const size_t plane = size_t{g.stride} * g.rows;
    // The row is filled from the intermediate up to the stride, not just to the bitmap's width.
    // With stride 640 and 600 source pixels, zoom 1 converts 600 and zeroes 40; zoom 2 converts
    // 300 and zeroes 340. The division rounds down, so an odd last pixel never starts a block.
    const uint32_t inside =
        std::min<uint32_t>(g.stride, static_cast<uint32_t>(std::max(0, g.srcPixels)) / g.zoom);
    const Bgra8 narrow{shift};
    const Scratch scratch(g, 8, inside);
    if (scratch.missing) return kStatusNoMemory;
    for (uint32_t y = 0; y < g.height; ++y) {
        const uint8_t* s = SourceRow(g, 8, y, inside, scratch.data);
        auto put = [&](uint32_t x, int channel, const uint8_t* value) {
            // Counted in samples and scaled by kBytes below. Channel 2 goes to the first plane and
            // channel 0 to the last: with 640 x 480 planes, channel 0 starts at sample 614400.
            const size_t at = planar ? (2 - channel) * plane + size_t{y} * g.stride + x
                                     : (size_t{y} * g.stride + x) * 3 + channel;
            std::memcpy(g.dst + at * kBytes, value, kBytes);
        };
        uint32_t x = 0;
        alignas(16) uint8_t px[16];
        if constexpr (kBytes == 1)
            if (!planar && impl != Impl::Scalar)
                x = PackedBgr8(narrow, s, inside, g.dst + size_t{y} * g.stride * 3);
        // Picks up where PackedBgr8 stopped, which is a multiple of 4, or at 0.
        for (; x < inside; ++x) {
            if constexpr (kBytes == 1) {
                // px caches four converted pixels and is refilled whenever x reaches a multiple of
                // 4, so this loop must start on one. An incomplete last group goes through Pixel
                // to avoid reading past the row: of 10 pixels, 8 and 9 are converted singly.
                if (x % 4 == 0) {
                    if (impl != Impl::Scalar && x + 4 <= inside)
                        narrow.Group(s + x * 8, px);
                    else
                        for (uint32_t i = x; i < std::min(x + 4, inside); ++i)
                            narrow.Pixel(s + i * 8, px + 4 * (i - x));
                }
                for (int c = 0; c < 3; ++c)
                    put(x, c, px + 4 * (x % 4) + c);
            } else {
                // 16-bit samples are copied unshifted; the shift argument affects only 8-bit
                // output.
                for (int c = 0; c < 3; ++c)
                    put(x, c, s + x * 8 + 2 * c);
            }
        }
        const uint8_t zero[2] = {0, 0};
        for (; x < g.stride; ++x)
            for (int c = 0; c < 3; ++c)
                put(x, c, zero);
    }
    return 1;
}

template <class M> int Fill(ZAGETBITMAP* bm, CW* cw, const M& m, bool za, uint32_t zoom, Impl impl) {
    // A null intermediate ends with 0 here, before Check dereferences it. Check's own 0 means the
    // request fits, so only its nonzero results are passed on.
    if (!cw) return 0;
    Region g;
    if (const int status = Check(*bm, *cw, M::kSource, za, false, zoom, g)) return status;
    return FillRows(g, m, impl);
}

// Bitmap pixel (x, y) comes from region position (y, x), scaled by the zoom: rows and columns swap
// without mirroring. Only the za layout is accepted.
template <class M> int Transposed(ZAGETBITMAP* bm, CW* cw, const M& m, Impl impl) {
    if (!cw) return 0;
    Region g;
    if (const int status = Check(*bm, *cw, M::kSource, true, true, bm->zoom, g)) return status;
    const int status = FillRows(g, m, impl);
    // A refused or failed request leaves the bitmap's statistics as they were.
    if (status == 1) CopyPerFrame(*bm, *cw);
    return status;
}

template <int kBytes> int Bgr(ZAGETBITMAP* bm, CW* cw, bool planar, Impl impl) {
    if (!cw) return 0;
    Region g;
    if (const int status = Check(*bm, *cw, Source::Colour, false, false, bm->zoom, g)) return status;
    return ThreeChannels<kBytes>(g, ShiftTo8(Depth(*cw)), planar, impl);
}

template <class M>
int FillWithStatistics(ZAGETBITMAP* bm, CW* cw, const M& m, bool za, uint32_t zoom, Impl impl) {
    const int status = Fill(bm, cw, m, za, zoom, impl);
    if (status == 1) CopyPerFrame(*bm, *cw);
    return status;
}

// Fixed for the za converters instead of derived from the field depth: 4095 becomes 255, and
// larger values saturate there.
constexpr int kZaShift = 4;

} // namespace

int CR64BGRA32(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    // The null test is repeated here because Depth(*cw) is evaluated before Fill can make its own.
    return cw ? Fill(bm, cw, Bgra8{ShiftTo8(Depth(*cw))}, false, bm->zoom, impl) : 0;
}
// Same pixels; the rows start 16-byte aligned either way, so one store path serves both vendors.
int CR64BGRA32_AMD(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return CR64BGRA32(bm, cw, impl);
}
int CR64BGRA64(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    // bm->zoom is read before Fill tests cw, so bm must be valid even when cw is null.
    return Fill(bm, cw, Bgra16{}, false, bm->zoom, impl);
}
int CR64BGR24(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Bgr<1>(bm, cw, false, impl);
}
int CR64BGR48(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Bgr<2>(bm, cw, false, impl);
}
int CR64BGR24PL(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Bgr<1>(bm, cw, true, impl);
}
int CR64BGR48PL(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Bgr<2>(bm, cw, true, impl);
}
// Of the field-header converters, only this one and CR64BW16 copy the statistics.
int CR64BW8(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return cw ? FillWithStatistics(bm, cw, ColourGrey8{ShiftTo8(Depth(*cw))}, false, bm->zoom, impl) : 0;
}
int CR64BW16(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return FillWithStatistics(bm, cw, ColourGrey16{}, false, bm->zoom, impl);
}
int MR16BWBMP8(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return cw ? Fill(bm, cw, Grey8{ShiftTo8(Depth(*cw))}, false, bm->zoom, impl) : 0;
}
int MR16BWBMP16(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Fill(bm, cw, Grey16{}, false, bm->zoom, impl);
}

int C64BGRA32(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return FillWithStatistics(bm, cw, Bgra8{kZaShift}, true, bm->zoom, impl);
}
int C64BGRA64(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    // The zoom comes from hFactor here, as in M16BWBMP8 and M16BWBMP16; the other za converters
    // take bm->zoom.
    return FillWithStatistics(bm, cw, Bgra16Za{}, true, bm->hFactor, impl);
}
int C64BW8(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return FillWithStatistics(bm, cw, ColourGrey8{kZaShift}, true, bm->zoom, impl);
}
int M16BWBMP8(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return FillWithStatistics(bm, cw, Grey8{kZaShift}, true, bm->hFactor, impl);
}
int M16BWBMP16(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return FillWithStatistics(bm, cw, Grey16{}, true, bm->hFactor, impl);
}
int C64BGRA32_90(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Transposed(bm, cw, Bgra8{kZaShift}, impl);
}
int C64BW8_90(ZAGETBITMAP* bm, CW* cw, Impl impl) {
    return Transposed(bm, cw, ColourGrey8{kZaShift}, impl);
}

BitmapChoice ChooseBitmapConverter(const CW& cw, bool grey, uint32_t outputKind, uint32_t layout,
                                   uint32_t bits, bool otherVendor) {
    if (bits != 8 && bits != 16) return {kStatusRefused, nullptr};
    const bool b8 = bits == 8;
    // For grey output the intermediate's kind alone picks the converter; outputKind and layout are
    // not looked at.
    if (grey) {
        if (IsKind(cw, Source::Colour, false)) return {0, b8 ? CR64BW8 : CR64BW16};
        if (IsKind(cw, Source::Grey, false)) return {0, b8 ? MR16BWBMP8 : MR16BWBMP16};
        return {0, nullptr};
    }
    if (outputKind > 3) return {0, nullptr};
    // The intermediate must be of the kind the output kind asks for.
    if (!IsKind(cw, outputKind == 3 ? Source::Grey : Source::Colour, false)) return {kStatusRefused, nullptr};
    if (outputKind == 3) return {0, b8 ? MR16BWBMP8 : MR16BWBMP16};
    switch (layout) {
    case 0:
        // The vendor matters only for 8-bit BGRA.
        return {0, b8 ? (otherVendor ? CR64BGRA32_AMD : CR64BGRA32) : CR64BGRA64};
    case 1:
        return {0, b8 ? CR64BGR24 : CR64BGR48};
    case 2:
        return {0, b8 ? CR64BGR24PL : CR64BGR48PL};
    default:
        return {kStatusRefused, nullptr};
    }
}

BitmapChoice ChooseZaBitmapConverter(const CW& cw, bool grey, bool rotate, uint32_t bits) {
    if (bits != 8 && bits != 16) return {kStatusRefused, nullptr};
    const bool b8 = bits == 8;
    if (rotate) {
        // Transposed output exists only in 8 bits and only from a colour intermediate.
        if (!b8 || !IsKind(cw, Source::Colour, true)) return {kStatusRefused, nullptr};
        return {0, grey ? C64BW8_90 : C64BGRA32_90};
    }
    if (grey) {
        // Grey from a za colour intermediate is offered in 8 bits only, so 16 bits is refused,
        // whereas a grey intermediate serves both.
        if (IsKind(cw, Source::Colour, true))
            return b8 ? BitmapChoice{0, C64BW8} : BitmapChoice{kStatusRefused, nullptr};
        if (IsKind(cw, Source::Grey, true)) return {0, b8 ? M16BWBMP8 : M16BWBMP16};
        return {0, nullptr};
    }
    if (!IsKind(cw, Source::Colour, true)) return {kStatusRefused, nullptr};
    return {0, b8 ? C64BGRA32 : C64BGRA64};
}
