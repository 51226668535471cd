// Monochrome frame stage: black level removed, scaled to 2^D for the white level, binned columns
// reduced in pairs; each value into all four channels (colour kind) or one u16 (grey kind).
#include <algorithm>
#include <cstring>

#include "image/cw_buffer.h"
#include "image/frame_stage.h"
#include "image/pixel_ops.h"

namespace {

// Geometry and scaling of one conversion, filled by MonoFieldHeader or MonoZa and only read by
// RunMono and its helpers. A source line holds its even columns first and its odd columns `half`
// samples later.
struct MonoJob {
    const uint16_t* frame;
    ptrdiff_t linePitch; // samples
    ptrdiff_t half;      // samples from the even-column half to the odd-column half
    ptrdiff_t evenLen, oddLen;
    int rows;
    int mode; // 0 natural order, 1 binned pairs of equal parity, 3 binned column pairs
    uint16_t black;
    uint16_t mlp;
    uint8_t* dst;
    ptrdiff_t dstPitch; // bytes
    int pitchPixels;
    bool fourChannels;
};

// Gain in 1/256 steps, truncated. For a numerator of 4096 * 256 and white - black = 3840 it is
// 273, and Scale then takes 3840 to 4095. Equal levels divide by zero in floating point, and the
// infinity is limited to 32512. That limit also keeps the product in Scale within 32 bits.
uint16_t ScaleFactor(uint32_t white, uint32_t black, double numerator) {
    double f = numerator / static_cast<uint32_t>(white - black);
    f = std::max(0.0, std::min(32512.0, f));
    return static_cast<uint16_t>(f);
}

// S(x): black removed, scaled, saturated to 32767.
uint16_t Scale(const MonoJob& j, uint16_t x) {
    const uint32_t d = x > j.black ? x - j.black : 0u;
    return static_cast<uint16_t>(std::min<uint32_t>(32767, (d * j.mlp) >> 8));
}

// Pixels of a row whose samples all lie inside the line.
int ValidPixels(const MonoJob& j) {
    int p = 0;
    // Stops at the first pixel that lacks a sample, so the valid pixels form an unbroken run from
    // 0. A 9-sample line has 5 even and 4 odd samples: mode 0 gives 9 pixels, mode 1 gives 4,
    // since pixel 4 would need even sample 5.
    for (;; ++p) {
        const ptrdiff_t len = (p & 1) ? j.oddLen : j.evenLen;
        bool ok;
        if (j.mode == 0)
            ok = (p >> 1) < len;
        else if (j.mode == 1)
            ok = (p | 1) < len;
        else
            ok = p < j.oddLen && p < j.evenLen;
        if (!ok || p >= j.pitchPixels) return p;
    }
}

// Reference for one pixel; SimdRow has to give the same value. In mode 1 pixels 2 and 3 both
// average samples 2 and 3, pixel 2 from the even half and pixel 3 from the odd half. Mode 1 scales
// before averaging and mode 3 after, and the rounding depends on that order.
uint16_t PixelScalar(const MonoJob& j, const uint16_t* e, const uint16_t* o, int p) {
    using O = pix::ScalarOps;
    const uint16_t* h = (p & 1) ? o : e;
    if (j.mode == 0) return Scale(j, h[p >> 1]);
    if (j.mode == 1) return O::Avg(Scale(j, h[p & ~1]), Scale(j, h[p | 1]));
    return Scale(j, O::Avg(e[p], o[p]));
}

void Put(const MonoJob& j, uint8_t* row, int p, uint16_t v) {
    uint16_t* d = reinterpret_cast<uint16_t*>(row) + (j.fourChannels ? 4 * p : p);
    for (int c = 0; c < (j.fourChannels ? 4 : 1); ++c)
        d[c] = v;
}

struct MonoSimd {
    __m128i off, mlp, low;
    explicit MonoSimd(const MonoJob& j)
        : off(_mm_set1_epi16(static_cast<int16_t>(j.black))),
          mlp(_mm_set1_epi16(static_cast<int16_t>(j.mlp))), low(_mm_set1_epi32(0xFFFF)) {}
    __m128i Scale(__m128i x) const {
        const __m128i d = _mm_subs_epu16(x, off);
        // The low and high product halves interleave into full 32-bit products. After the shift
        // they are non-negative, so the signed pack limits them to 32767 exactly as the scalar
        // minimum does.
        const __m128i lo = _mm_mullo_epi16(d, mlp), hi = _mm_mulhi_epu16(d, mlp);
        return _mm_packs_epi32(_mm_srli_epi32(_mm_unpacklo_epi16(lo, hi), 8),
                               _mm_srli_epi32(_mm_unpackhi_epi16(lo, hi), 8));
    }
    // Averages of adjacent lanes of a and b: eight values.
    __m128i PairAverages(__m128i a, __m128i b) const {
        // Shifting each 32-bit lane by 16 lines up its two neighbours, and the mask drops the
        // meaningless upper word. The inputs come from Scale and stay within 32767, so the pack
        // clips nothing.
        auto avg = [&](__m128i x) { return _mm_and_si128(_mm_avg_epu16(x, _mm_srli_epi32(x, 16)), low); };
        return _mm_packs_epi32(avg(a), avg(b));
    }
};

__m128i Load(const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores eight values as pixels at pixel p of the row.
void Store8(const MonoJob& j, uint8_t* row, int p, __m128i v) {
    if (j.fourChannels) {
        // Streaming needs a 16-byte aligned address. p is a multiple of 8 here, so the offset is a
        // multiple of 64 and the alignment rests on the row start. The grey branch stores
        // unaligned.
        __m128i* d = reinterpret_cast<__m128i*>(row + 8 * p);
        // Doubling twice fills a pixel: v0 v0 v1 v1 first, then v0 four times followed by v1 four
        // times.
        const __m128i lo = _mm_unpacklo_epi16(v, v), hi = _mm_unpackhi_epi16(v, v);
        _mm_stream_si128(d, _mm_unpacklo_epi32(lo, lo));
        _mm_stream_si128(d + 1, _mm_unpackhi_epi32(lo, lo));
        _mm_stream_si128(d + 2, _mm_unpacklo_epi32(hi, hi));
        _mm_stream_si128(d + 3, _mm_unpackhi_epi32(hi, hi));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * p), v);
    }
}

// SIMD groups of a row: 16 pixels each in mode 0 and 1, 8 in mode 3.
int SimdRow(const MonoJob& j, const MonoSimd& s, const uint16_t* e, const uint16_t* o, uint8_t* row,
            int valid) {
    const int groupPixels = j.mode == 3 ? 8 : 16;
    int p = 0;
    // Takes only whole groups inside the valid run, so no load passes the end of a half; the
    // returned p is where the scalar loop goes on.
    for (; p + groupPixels <= valid; p += groupPixels) {
        if (j.mode == 0) {
            // Sixteen pixels need eight samples from each half; interleaving them restores the
            // column order.
            const __m128i se = s.Scale(Load(e + p / 2)), so = s.Scale(Load(o + p / 2));
            Store8(j, row, p, _mm_unpacklo_epi16(se, so));
            Store8(j, row, p + 8, _mm_unpackhi_epi16(se, so));
        } else if (j.mode == 1) {
            // Here the halves are indexed by p, not p / 2, because each output pixel uses up two
            // samples of its own parity.
            const __m128i ae = s.PairAverages(s.Scale(Load(e + p)), s.Scale(Load(e + p + 8)));
            const __m128i ao = s.PairAverages(s.Scale(Load(o + p)), s.Scale(Load(o + p + 8)));
            Store8(j, row, p, _mm_unpacklo_epi16(ae, ao));
            Store8(j, row, p + 8, _mm_unpackhi_epi16(ae, ao));
        } else {
            Store8(j, row, p, s.Scale(_mm_avg_epu16(Load(e + p), Load(o + p))));
        }
    }
    return p;
}

// Converts row by row: SIMD groups first, scalar pixels up to `valid`, then zeros up to
// pitchPixels. The scalar form starts at pixel 0 instead.
void RunMono(const MonoJob& j, Impl impl) {
    const int valid = ValidPixels(j);
    const MonoSimd simd(j);
    for (int r = 0; r < j.rows; ++r) {
        const uint16_t* e = j.frame + r * j.linePitch;
        const uint16_t* o = e + j.half;
        uint8_t* row = j.dst + r * j.dstPitch;
        int p = impl != Impl::Scalar ? SimdRow(j, simd, e, o, row, valid) : 0;
        for (; p < valid; ++p)
            Put(j, row, p, PixelScalar(j, e, o, p));
        const size_t pixelBytes = j.fourChannels ? 8 : 2;
        std::memset(row + p * pixelBytes, 0, (j.pitchPixels - p) * pixelBytes);
    }
    // Orders the streamed pixels before any store that follows the conversion.
    _mm_sfence();
}

bool ValidBinning(int32_t binning) {
    return binning >= 1 && binning <= 16;
}

// The job's mode: paired columns only count when binned.
int MonoMode(int32_t binning, uint32_t arrangement) {
    if (binning == 1) return 0;
    return arrangement == 1 ? 3 : 1;
}

int MonoFieldHeader(CW*& cw, tFLW* frame, tCCT& p, bool fourChannels, Impl impl) {
    if (!frame) return 0;
    const uint32_t bpp = fourChannels ? 8 : 2;
    // The slot is checked before it indexes the three field records below.
    if (frame->currentSlot < 0 || frame->currentSlot > 2 || !frame->data || !ValidBinning(p.binning) ||
        p.bytesPerPixel != bpp)
        return kStatusRefused;
    const FLD& field = frame->fields[frame->currentSlot];
    const uint32_t depth = FrameDepth(*frame);
    const uint32_t w = LineWidth(field);
    const uint32_t arrangement = Arrangement(field);
    // The odd half starts pitch / 4 samples in, so the pitch must divide by 4 and hold w 16-bit
    // samples. For w = 9 the smallest pitch is 20 bytes, which leaves room for the 5 even samples.
    if (depth == 0 || w == 0 || frame->pitch % 4 != 0 || frame->pitch < 2 * uint64_t{w} ||
        FrameRows(field) > AllocatedLines(field))
        return kStatusRefused;

    if (!ProvideFieldHeaderCW(cw, *frame, p, 64)) return kStatusNoMemory;
    std::memcpy(cw->perFrame, frame->perFrame, sizeof cw->perFrame);

    MonoJob j{};
    j.frame = frame->data;
    j.linePitch = frame->pitch / 2;
    j.half = frame->pitch / 4;
    j.evenLen = (w + 1) / 2;
    j.oddLen = w / 2;
    j.rows = cw->rows;
    j.mode = MonoMode(p.binning, arrangement);
    j.black = static_cast<uint16_t>(p.black);
    j.mlp = ScaleFactor(static_cast<uint32_t>(p.white), static_cast<uint32_t>(p.black),
                        double(1u << depth) * 256);
    j.dst = cw->data;
    j.dstPitch = cw->pitch;
    // Counts pixels over the whole row pitch, so the zero fill also clears the padding behind the
    // image.
    j.pitchPixels = static_cast<int>(cw->pitch / bpp);
    j.fourChannels = fourChannels;
    RunMono(j, impl);
    return 1;
}

int MonoZa(CW*& cw, tFLWza* frame, tCCT& p, bool fourChannels, Impl impl) {
    if (!frame) return 0;
    const uint32_t bpp = fourChannels ? 8 : 2;
    const ZaFrameWords& f = frame->words;
    const uint32_t w = f.lineWidth;
    // Both halves are taken as w / 2 samples, hence the even width. Unlike the field-header path,
    // a refusal returns 0, the same as a null frame.
    if (!frame->data || !ValidBinning(p.binning) || p.bytesPerPixel != bpp || w < 2 || w % 2 != 0 ||
        f.rows > f.lineCount)
        return 0;
    if (!ProvideZaCW(cw, *frame, p, fourChannels ? kZaColourKind : kZaGreyKind, f.extentX, 0)) return 0;

    MonoJob j{};
    j.frame = frame->data;
    j.linePitch = w;
    j.half = w / 2;
    j.evenLen = j.oddLen = w / 2;
    j.rows = cw->rows;
    j.mode = MonoMode(p.binning, f.modeType);
    j.black = static_cast<uint16_t>(p.black);
    // 1048576 is 4096 * 256: this layout maps the white level to the 12-bit range whatever the
    // frame.
    j.mlp = ScaleFactor(static_cast<uint32_t>(p.white), static_cast<uint32_t>(p.black), 1048576.0);
    j.dst = cw->data;
    j.dstPitch = cw->pitch;
    // The zero fill ends at the image width here, not at the row pitch.
    j.pitchPixels = static_cast<int>(cw->za.width);
    j.fourChannels = fourChannels;
    RunMono(j, impl);
    return 1;
}

} // namespace

int MR16BGRA64(CW*& cw, tFLW* frame, tCCT& p, Impl impl) {
    return MonoFieldHeader(cw, frame, p, true, impl);
}
int MR16BW16(CW*& cw, tFLW* frame, tCCT& p, Impl impl) {
    return MonoFieldHeader(cw, frame, p, false, impl);
}
int M16BGRA64(CW*& cw, tFLWza* frame, tCCT& p, Impl impl) {
    return MonoZa(cw, frame, p, true, impl);
}
int M16BW16(CW*& cw, tFLWza* frame, tCCT& p, Impl impl) {
    return MonoZa(cw, frame, p, false, impl);
}
