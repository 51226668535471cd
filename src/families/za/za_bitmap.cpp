/*
 * Measures a raw frame's dark columns, converts the frame to an intermediate image, and cuts
 * bitmaps out of that image. za_ProcessFrame comes first: it stores the statistics in the frame's
 * perFrame bytes and leaves the intermediate in the runtime's field.cw. za_RetrieveBitmapAdv reads
 * only that intermediate and fails while there is none. za_GetMeans works on the raw frame and
 * does not need the conversion.
 */
#include "families/za/za_bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/bitmap_retrieval.h"
#include "families/family_runtime.h"
#include "families/frame_processing.h"
#include "families/za/za_frame.h"
#include "image/bitmap_stage.h"
#include "image/frame_means.h"
#include "image/frame_stage.h"
#include "w5api/w5status.h"

namespace {

constexpr int kParts = 3;
constexpr int kLanes = 4;

// Sums of one group of four columns over a part's steps.
struct GroupSums {
    double sum[kLanes] = {};
    double squares[kLanes] = {}; // of the differences between successive steps
    uint16_t previous[kLanes] = {};

    // The first step has no predecessor, so its difference counts as 0. Later steps rely on being
    // passed in order, since previous holds the last one taken.
    void Take(const uint16_t* v, bool first) {
        for (int j = 0; j < kLanes; ++j) {
            const double d = first ? 0.0 : double(v[j]) - double(previous[j]);
            sum[j] += v[j];
            squares[j] += d * d;
            previous[j] = v[j];
        }
    }
};

// The two smaller of two pairs: min(a, b) + min(c, d).
double Pair(const double (&v)[kLanes]) {
    // For {10, 12, 20, 18} this is 10 + 18 = 28; callers halve it to get a level.
    return std::min(v[0], v[1]) + std::min(v[2], v[3]);
}

struct PartLevels {
    double mean[kLanes], noise[kLanes];
};

// The squared difference of two independent samples averages twice their variance, hence the 2 in
// the divisor; slow drift down the columns mostly cancels. Squares of 800 over 100 steps give a
// noise of 2. n must not be 0.
PartLevels Levels(const GroupSums& g, uint64_t n) {
    PartLevels p;
    for (int j = 0; j < kLanes; ++j) {
        p.mean[j] = g.sum[j] / double(n);
        p.noise[j] = std::sqrt(g.squares[j] / (2.0 * double(n)));
    }
    return p;
}

uint32_t AtLeastOne(uint32_t v) {
    return v ? v : 1;
}

// The converters return zero on failure, one of them as a float. Kind 3 takes the default branch;
// the caller has already refused larger kinds.
bool Converted(uint32_t kind, CW*& cw, tFLWza* frame, tCCT& p) {
    switch (kind) {
    case 0:
        return M16BGRA64(cw, frame, p) != 0;
    case 1:
    case 2:
        return C16BGRA64(cw, frame, p) != 0.0f;
    default:
        return M16BW16(cw, frame, p) != 0;
    }
}

} // namespace

ZaDarkStatistics DarkStatisticsOf(const tFLWza& frame) {
    ZaDarkStatistics s;
    // Copied as bytes, so the perFrame storage needs neither the type nor the alignment of the
    // statistics.
    std::memcpy(&s, frame.perFrame, sizeof s);
    return s;
}

void za_DarkSideInfo(DeviceHandle*, _CAMERA*, tFLWza* frame) {
    if (!frame || !frame->data) return;
    const uint64_t half = frame->words.lineWidth / 2; // samples of a half line
    const uint64_t steps = 2 * uint64_t{frame->words.rows} / 3;
    // The first eight samples of a half line are read as two groups of four, so it must hold at
    // least eight. Two steps or more keep n above 0, which Levels divides by.
    if (half < 2 * kLanes || steps < 2) return;
    const uint64_t n = steps - 1;

    // Starts from the stored record, so members not computed here survive the copy back.
    ZaDarkStatistics s = DarkStatisticsOf(*frame);
    double dark = 0, right = 0, darkNoise = 0, columnNoise = 0;
    for (int k = 0; k < kParts; ++k) {
        GroupSums d, left, r;
        for (uint64_t step = 0; step < n; ++step) {
            const uint16_t* v = frame->data + (uint64_t(k) * n + step) * half;
            d.Take(v, step == 0);
            left.Take(v + kLanes, step == 0);
            r.Take(v + half - kLanes, step == 0);
        }
        const PartLevels pd = Levels(d, n), pl = Levels(left, n), pr = Levels(r, n);
        const double levels[kLanes] = {Pair(pd.mean) / 2, Pair(pl.mean) / 2, Pair(pr.mean) / 2, 0};
        std::copy(std::begin(levels), std::end(levels), s.parts[k]);
        s.leftLevel[k] = levels[1];
        dark += levels[0] / kParts;
        right += levels[2] / kParts;
        // A pair is two columns and there are three parts, hence 6; the next line also averages
        // left and right, hence 12.
        darkNoise += Pair(pd.noise) / 6;
        columnNoise += (Pair(pl.noise) + Pair(pr.noise)) / 12;
    }
    s.darkLevel = dark;
    s.rightLevel = right;
    s.darkNoise = darkNoise;
    s.columnNoise = columnNoise;
    std::memcpy(frame->perFrame, &s, sizeof s);
}

int32_t za_ProcessFrame(DeviceHandle* h, _CAMERA* cam) {
    tFLWza* frame = ZaFrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    if (cam->frame.bayerFrame) return ZA_ERR_RAW_DATA;
    const ZaModeRecord& r = frame->record;
    tCCT p = ConversionParameters(*cam, r.binX2 > 0 ? r.binX / r.binX2 : 1);
    // Runs before the output kind is checked, so the statistics are refreshed even when that kind
    // is refused.
    za_DarkSideInfo(h, cam, frame);
    const uint32_t kind = cam->filter.outputKind;
    if (kind > 3) return ZA_ERR_INVALID_ARGUMENT;
    // A reference to the runtime's own pointer, so the test after the conversion sees the same
    // pointer that za_RetrieveBitmapAdv will later use.
    CW*& cw = h->link->runtime->field.cw;
    if (!Converted(kind, cw, frame, p) || !cw) return ZA_ERR_NO_MEMORY;
    return ZA_OK;
}

int32_t za_RetrieveBitmapAdv(DeviceHandle* h, _CAMERA* cam, ZAGETBITMAP* bitmap, ZAGETBITMAPOPT* options) {
    CW* cw = h->link->runtime->field.cw;
    if (!cw) return ZA_ERR_NO_FRAME;
    const ZaFrameWords& w = cw->za.frame;
    const int64_t interpolated = AtLeastOne(w.binnedX);
    // AtLeastOne guards both the divisor and the quotient: extents 4 and 1 over a binning of 2
    // give factors 2 and 1, never 0, as X and Y are divisors below.
    const int64_t X = AtLeastOne(w.extentX / uint32_t(interpolated));
    const int64_t Y = AtLeastOne(w.extentY / AtLeastOne(w.binnedY));
    int64_t x0 = 0, y0 = 0, widthLimit, heightLimit;
    if (options->fullFrame) {
        widthLimit = cw->za.width / X;
        heightLimit = cw->za.rows / Y;
    } else {
        const ZaProfileKeys& k = cam->za.keys;
        // The margins are summed in 64 bits, then brought to intermediate columns: margins
        // totalling 60 with binning 2 give 30, and w.x = 5 with X = 2 adds 10, so x0 is 40.
        x0 = (int64_t{k.Horigin} + k.Hdummy + k.HblackRight) / interpolated + X * w.x;
        y0 = int64_t{k.Vorigin} * k.Fields / AtLeastOne(w.extentY);
        widthLimit = w.width;
        heightLimit = w.height;
    }

    // Work goes on in a copy, so the early returns below leave the caller's structure as it was.
    ZAGETBITMAP copy = *bitmap;
    copy.zoom = options->zoom ? options->zoom : 1; // zoom 0 is 1
    copy.hFactor = uint32_t(X);
    copy.vFactor = uint32_t(Y);
    if (copy.zoom > kMaxBitmapZoom) return ZA_ERR_INVALID_ARGUMENT;
    const bool rotate = options->rotate != 0;
    const bool colourSource = cw->za.kind == kZaColourKind, greySource = cw->za.kind == kZaGreyKind;
    // A grey intermediate (output kind 3) has no colours to convert: it gives the grey bitmap,
    // as the high-level interface's grey formats on a monochrome camera ask for.
    const bool grey = options->grey != 0 || (greySource && !rotate);
    const uint32_t bits = uint32_t(cam->filter.outputBits);
    int32_t result = ZA_OK;
    // False only for an unrotated grey request on an intermediate of neither kind; then no buffer
    // is provided and the status stays ZA_OK.
    if (rotate || !grey || colourSource || greySource) {
        // At 8 bits a grey pixel takes 1 byte and a four-channel one 4; at 16 bits they take 2 and
        // 8.
        const uint32_t bytesPerPixel = grey && !rotate && greySource ? bits / 8 : bits / 2;
        // Never past the intermediate: a zoomed pixel takes zoom columns and rows of it.
        const int64_t across = std::min<int64_t>(int64_t{cw->za.width} - x0, widthLimit) / copy.zoom;
        // Both sizes are in source orientation; a rotated bitmap swaps them when its buffer is
        // provided, while x0 and y0 stay as they are.
        const int64_t down = std::min<int64_t>(int64_t{cw->za.rows} - y0, heightLimit) / copy.zoom;
        // The buffer comes before the bit depth's test.
        if (int32_t provided = rotate ? ProvideBitmapBuffer(copy, x0, y0, down, across, bytesPerPixel)
                                      : ProvideBitmapBuffer(copy, x0, y0, across, down, bytesPerPixel))
            return provided;
        const BitmapChoice choice = ChooseZaBitmapConverter(*cw, grey, rotate, bits);
        result = choice.status;
        if (choice.convert) {
            const int converted = choice.convert(&copy, cw, Impl::Sse2);
            // A converter reports success as exactly 1; its no-memory status is kept apart, and
            // other results count as a bad argument.
            if (converted != 1) result = converted == kStatusNoMemory ? ZA_ERR_NO_MEMORY : ZA_ERR_INVALID_ARGUMENT;
        }
    }
    // Also reached when the conversion failed, so the caller gets the provided buffer and the
    // field numbers along with the error.
    ReplaceBitmap(bitmap, copy);
    bitmap->fieldNumber = cw->fieldNumber;
    bitmap->fields = w.fields;
    return result;
}

int32_t za_GetMeans(DeviceHandle* h, _CAMERA*, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    float* means) {
    tFLWza* frame = ZaFrameOf(h);
    if (!frame) return ZA_ERR_NO_FRAME;
    // Here zero means success, the reverse of the converters called in Converted.
    return M16MEAN(frame, x, y, width, height, means) == 0 ? ZA_OK : ZA_ERR_INVALID_ARGUMENT;
}
