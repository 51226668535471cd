// The model matrix's application: the first camera through the exported qv calls only, as a
// user's program drives it (simcam attaches the camera), then the GenTL producer on the same
// camera. One line per check on standard output: "<check> ok", "<check> FAIL <why>" or
// "<check> none <why>" where the camera offers nothing to check.
//   matrix_probe [chart|-] [ownline]
//                          chart: the camera looks at the simulated colour chart (6 x 4
//                          patches over the upper two thirds, a grey ramp below); ownline: its
//                          fields open with a line of the camera's own (USB 2.0, PCI Express)
//   matrix_probe rows [V]  the camera's sensor shows the row-number test pattern: only the
//                          check "rows", which sensor rows the image rows are; V: the sensor
//                          row of the first (the profile's VactvStart, 0 when not given)
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gentl/gentl_api.h"
#include "probe_params.h"
#include "probe_report.h"
#include "row_numbers.h"
#include "support/image_bytes.h"
#include "w5api/qv.h"

namespace {

// Per image. The probe checks what the images hold, not how soon they come (a benchmark's
// matter): a loaded machine slows the simulated links, and the first field after a start, which
// a simulated camera draws anew when its settings changed, took more than qvSample's 5 s there
// (16 MB from the USB 2.0 MT9J003, the CCD fields of the IEEE 1394 cameras). A camera that sends
// nothing still ends the row: the test bounds the whole run.
constexpr DWORD kImageWaitMs = 30000;

struct Image {
    QV_RETURN status = -1;
    bool offered = true; // the camera took the format
    int32_t format = -1;
    uint32_t width = 0, height = 0, padding = 0;
    std::vector<uint8_t> bytes;

    uint32_t BytesPerPixel() const { return QvBytesPerPixel(format); }
    uint32_t RowBytes() const { return width * BytesPerPixel() + padding; }
    // Sample c of pixel (x, y): one byte or one little-endian 16-bit word per channel.
    uint32_t At(uint32_t x, uint32_t y, uint32_t c = 0) const {
        if (format == QV_RGB_PLANAR) { // planes red, green, blue of row length `RowBytes() / 3`
            const size_t plane = size_t(RowBytes() / 3) * height;
            return bytes[plane * (2 - c) + size_t(y) * (RowBytes() / 3) + x];
        }
        const bool wide = format == QV_MONO16 || format == QV_RAW16;
        const size_t at = size_t(y) * RowBytes() + size_t(x) * BytesPerPixel() + c * (wide ? 2 : 1);
        return wide ? uint32_t(bytes[at] | bytes[at + 1] << 8) : bytes[at];
    }
};

using w5probe::failed;
using w5probe::Float;
using w5probe::Int;
using w5probe::Report;
using w5probe::Text;

// One image in the format: acquisition started for it and stopped after it; the library
// copies the image into a buffer of its own (copy policy), which this keeps.
Image Grab(HANDLE h, int32_t format) {
    Image image;
    if ((image.status = qvSetParamInt(h, "imgdataformat", format)) != QV_OK) {
        image.offered = image.status != QV_NOT_SUPPORTED_PARAM;
        return image;
    }
    if ((image.status = qvStartAcquisition(h)) != QV_OK) return image;
    QV_IMG record{};
    record.size = sizeof record;
    image.status = qvGetImage(h, kImageWaitMs, &record);
    qvStopAcquisition(h);
    if (image.status != QV_OK) return image;
    image.format = record.frm;
    image.width = record.width;
    image.height = record.height;
    image.padding = record.padding_x;
    const auto* data = static_cast<const uint8_t*>(record.bp);
    image.bytes.assign(data, data + record.bp_size);
    return image;
}

// Why the image is not one of format f and w x h pixels, or empty.
std::string Shape(const Image& image, int32_t f, int32_t w, int32_t h) {
    if (image.status != QV_OK) return Text("format %d: status %d", f, image.status);
    if (image.format != f) return Text("format %d: frm %d", f, image.format);
    if (int32_t(image.width) != w || int32_t(image.height) != h)
        return Text("format %d: %ux%u, the mode reports %dx%d", f, image.width, image.height, w, h);
    if (image.bytes.size() != size_t(image.RowBytes()) * image.height)
        return Text("format %d: %zu bytes for %u rows of %u", f, image.bytes.size(), image.height, image.RowBytes());
    return {};
}

// Why two images of one camera cannot be compared pixel by pixel (another size), or empty.
std::string OtherSize(const Image& a, const Image& b) {
    if (a.width == b.width && a.height == b.height) return {};
    return Text("format %d is %ux%u, format %d %ux%u", a.format, a.width, a.height, b.format, b.width, b.height);
}

// Mean of channel c over a rectangle.
double Mean(const Image& im, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t c = 0) {
    double sum = 0;
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x) sum += im.At(x, y, c);
    return w && h ? sum / (double(w) * h) : 0;
}

uint32_t Largest(const Image& im) {
    uint32_t top = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) top = std::max(top, im.At(x, y));
    return top;
}

// The depth D of the 16-bit image from which the 8-bit one is v >> (D - 8), saturated at 255
// (the bitmap stage's 8-bit mapping); 0 when no depth from 8 to 16 gives it exactly.
uint32_t EightBitDepth(const Image& deep, const Image& eight) {
    for (uint32_t d = 8; d <= 16; ++d) {
        bool all = true;
        for (uint32_t y = 0; y < deep.height && all; ++y)
            for (uint32_t x = 0; x < deep.width && all; ++x)
                all = std::min<uint32_t>(255, deep.At(x, y) >> (d - 8)) == eight.At(x, y);
        if (all) return d;
    }
    return 0;
}

struct Camera {
    HANDLE h = nullptr;
    int32_t width = 0, height = 0;
    bool colour = false;
    bool chart = false;
    bool ownLine = false;
};

// Ten images at the mode the open chose, of the size that mode reports; whether it gave any.
bool TenImages(const Camera& cam) {
    std::string failure;
    if (qvSetParamInt(cam.h, "exposure", 10000) != QV_OK) failure = "exposure 10000 refused; ";
    QV_RETURN status = qvStartAcquisition(cam.h);
    for (int i = 0; i < 10 && status == QV_OK && failure.empty(); ++i) {
        QV_IMG record{};
        record.size = sizeof record;
        if ((status = qvGetImage(cam.h, kImageWaitMs, &record)) != QV_OK) break;
        if (int32_t(record.width) != cam.width || int32_t(record.height) != cam.height)
            failure = Text("image %d is %ux%u, the mode %dx%d", i, record.width, record.height, cam.width, cam.height);
    }
    qvStopAcquisition(cam.h);
    if (status != QV_OK) failure += Text("status %d", status);
    Report("images", failure);
    return status != QV_TIMEOUT;
}

// Every format: its shape, raw data as the sensor gave it, conversions as the pipeline makes
// them, colour where the camera sees it.
void Formats(const Camera& cam) {
    std::vector<Image> images(7);
    std::string shape;
    for (int32_t f = QV_MONO8; f <= QV_RAW16; ++f) {
        images[f] = Grab(cam.h, f);
        // A format change may choose another mode: the image has the size it reports.
        const std::string why = Shape(images[f], f, Int(cam.h, "width"), Int(cam.h, "height"));
        // Only packed and planar BGR may be missing: a camera whose bitmap stage lacks them.
        const bool optional = f == QV_RGB24 || f == QV_RGB_PLANAR;
        if (shape.empty() && (images[f].offered || !optional)) shape = why;
    }
    Report("formats", shape);
    if (!shape.empty()) return;
    const Image &mono8 = images[QV_MONO8], &mono16 = images[QV_MONO16], &raw8 = images[QV_RAW8],
                &raw16 = images[QV_RAW16], &rgb24 = images[QV_RGB24], &rgb32 = images[QV_RGB32],
                &planar = images[QV_RGB_PLANAR];

    // Raw: the sensor's samples. 8-bit raw is the 16-bit raw's samples seen at 8 bits, at the
    // frame's sample depth (which a dim image does not reveal by its largest sample): one depth
    // from 8 to 16 gives every sample (an 8-bit mode's own samples may round the other way: one
    // step).
    std::string raw = OtherSize(raw16, raw8);
    if (raw.empty() && Largest(raw16) == 0) raw = "raw 16-bit image is black";
    size_t fewest = SIZE_MAX;
    uint32_t closest = 8;
    for (uint32_t depth = 8; depth <= 16 && fewest > 0 && raw.empty(); ++depth) {
        size_t off = 0;
        for (uint32_t y = 0; y < raw16.height; ++y)
            for (uint32_t x = 0; x < raw16.width; ++x) {
                const int64_t expected = std::min<uint32_t>(255, raw16.At(x, y) >> (depth - 8));
                off += std::abs(expected - int64_t(raw8.At(x, y))) > 1;
            }
        if (off < fewest) fewest = off, closest = depth;
    }
    if (raw.empty() && fewest > 0)
        raw = Text("%zu raw 8-bit samples differ from the 16-bit ones at %u bits, the closest depth", fewest, closest);
    Report("raw", raw);

    // Converted: grey outputs. With the frame's black at 0 and its white at 2^D - 1 the frame
    // stage maps a sample x to ((x * MLP) >> 8) with MLP = trunc(2^D * 256 / (2^D - 1)), which is
    // 256 for D from 9 up and 257 for D = 8: x itself for every x below 2^D. The 8-bit bitmap
    // then takes v >> (D - 8), saturated. So a monochrome camera's 16-bit grey image is its
    // 16-bit raw image, and its 8-bit grey image (made from the 8-bit samples the camera sends
    // for it, D = 8) its 8-bit raw image.
    std::string converted;
    // Only images of one size compare pixel by pixel.
    for (auto [a, b] : {std::pair{&mono16, &mono8}, {&rgb32, &rgb24}, {&rgb32, &planar}, {&mono16, &raw16}})
        if (converted.empty() && (b != &raw16 || !cam.colour) && b->offered) converted = OtherSize(*a, *b);
    if (converted.empty()) {
        if (!cam.colour) {
            if (mono16.bytes != raw16.bytes) converted = "16-bit grey image differs from the raw samples; ";
            if (mono8.bytes != raw8.bytes) converted += "8-bit grey image differs from the raw 8-bit samples; ";
        } else if (EightBitDepth(mono16, mono8) == 0) {
            converted = "8-bit grey image is not the 16-bit one at 8 bits; ";
        }
        // The 8-bit colour layouts the camera offers hold the same pixels: packed and planar
        // take the low 8 bits where BGRA saturates, so they agree wherever BGRA is below 255.
        size_t differ = 0;
        for (uint32_t y = 0; y < rgb32.height; ++y)
            for (uint32_t x = 0; x < rgb32.width; ++x)
                for (uint32_t c = 0; c < 3; ++c) {
                    const uint32_t bgra = rgb32.At(x, y, c);
                    if (rgb24.offered) differ += bgra < 255 && bgra != rgb24.At(x, y, c);
                    if (rgb24.offered && planar.offered) differ += planar.At(x, y, c) != rgb24.At(x, y, c);
                    if (planar.offered) differ += bgra < 255 && bgra != planar.At(x, y, c);
                }
        if (differ) converted += Text("%zu colour samples differ between the layouts", differ);
    }
    Report("converted", converted);

    // Colour: a monochrome camera gives grey pixels; a colour camera the chart's hues.
    std::string colour;
    if (!cam.colour) {
        size_t tinted = 0;
        for (uint32_t y = 0; y < rgb32.height; ++y)
            for (uint32_t x = 0; x < rgb32.width; ++x)
                tinted += rgb32.At(x, y, 0) != rgb32.At(x, y, 1) || rgb32.At(x, y, 1) != rgb32.At(x, y, 2);
        if (tinted) colour = Text("%zu tinted pixels from a monochrome camera", tinted);
    } else if (cam.chart) {
        // The middle of patch (column, row) of the chart; its B, G, R means.
        const uint32_t pw = rgb32.width / 6, ph = rgb32.height * 2 / 3 / 4;
        auto patch = [&](uint32_t column, uint32_t row, uint32_t c) {
            return Mean(rgb32, column * pw + pw / 4, row * ph + ph / 4, pw / 2, ph / 2, c);
        };
        // Greys of the first row stay grey; red, green and blue patches of the second row
        // have their own channel strongest.
        for (uint32_t column = 0; column < 4; ++column) {
            const double b = patch(column, 0, 0), g = patch(column, 0, 1), r = patch(column, 0, 2);
            const double spread = std::max({b, g, r}) - std::min({b, g, r});
            if (spread > 0.1 * std::max({b, g, r}) + 4)
                colour += Text("grey patch %u is B%.0f G%.0f R%.0f; ", column, b, g, r);
        }
        if (std::getenv("MATRIX_DEBUG")) {
            const uint32_t px = pw / 2 & ~1u, py = (ph + ph / 2) & ~1u;
            std::printf("debug raw16 %u %u / %u %u; rgb32 %u %u %u\n", raw16.At(px, py), raw16.At(px + 1, py),
                        raw16.At(px, py + 1), raw16.At(px + 1, py + 1), rgb32.At(px, py, 0), rgb32.At(px, py, 1),
                        rgb32.At(px, py, 2));
        }
        const char* names[] = {"red", "green", "blue"};
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t own = 2 - i; // BGRA channel of red, green, blue
            const double mine = patch(i, 1, own);
            for (uint32_t c = 0; c < 3; ++c)
                if (c != own && patch(i, 1, c) * 1.5 > mine)
                    colour += Text("%s patch: channel %u %.0f against %.0f; ", names[i], c, patch(i, 1, c), mine);
        }
    }
    if (cam.colour && !cam.chart) {
        std::printf("colour none the camera's scene has no colour chart\n");
    } else {
        Report("colour", colour);
    }
}

// A 16-bit raw image's mean over its pixels below `ceiling` in both images.
// Mean of the samples below `ceiling` in every one of `images`, of image i.
double UnsaturatedMean(const std::vector<const Image*>& images, size_t i, uint32_t ceiling) {
    double sum = 0;
    size_t n = 0;
    const Image& im = *images[i];
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t x = 0; x < im.width; ++x) {
            bool below = true;
            for (const Image* other : images) below = below && other->At(x, y) < ceiling;
            if (below) sum += im.At(x, y), ++n;
        }
    return n ? sum / double(n) : 0;
}

// Longer exposure brighter in proportion, more gain brighter. Light adds to whatever black the
// sensor and its read-out give, which the image alone does not tell: so three exposures t, 2t
// and 3t, and the light each added step brings is the same, within 10 %.
void ExposureAndGain(const Camera& cam) {
    const int32_t low = std::max(Int(cam.h, "exposure:min"), 2000);
    std::string failure;
    int32_t us[3] = {};
    Image images[3];
    for (int i = 0; i < 3 && failure.empty(); ++i) {
        if (qvSetParamInt(cam.h, "exposure", (i + 1) * low) != QV_OK) {
            failure = Text("exposure %d not accepted", (i + 1) * low);
            break;
        }
        us[i] = Int(cam.h, "exposure");
        images[i] = Grab(cam.h, QV_RAW16);
        if (images[i].status != QV_OK) failure = Text("image at %d us: status %d", us[i], images[i].status);
    }
    if (failure.empty()) {
        const std::vector<const Image*> all = {&images[0], &images[1], &images[2]};
        const uint32_t ceiling = std::max({Largest(images[0]), Largest(images[1]), Largest(images[2])}) * 95 / 100;
        double m[3];
        for (size_t i = 0; i < 3; ++i) m[i] = UnsaturatedMean(all, i, ceiling);
        const double first = (m[1] - m[0]) / (us[1] - us[0]), second = (m[2] - m[1]) / (us[2] - us[1]);
        if (!(first > 0) || std::fabs(second / first - 1) > 0.1)
            failure = Text("means %.1f, %.1f and %.1f at %d, %d and %d us: light per microsecond %.5f, then %.5f", m[0],
                           m[1], m[2], us[0], us[1], us[2], first, second);
    }
    Report("exposure", failure);

    const float gainMin = Float(cam.h, "gain:min"), gainMax = Float(cam.h, "gain:max");
    if (!(gainMax > gainMin)) {
        std::printf("gain none the gain range is %f to %f\n", double(gainMin), double(gainMax));
        return;
    }
    failure.clear();
    qvSetParamInt(cam.h, "exposure", low);
    QV_RETURN s1 = qvSetParamFloat(cam.h, "gain", gainMin);
    const Image a = Grab(cam.h, QV_RAW16);
    QV_RETURN s2 = qvSetParamFloat(cam.h, "gain", std::min(gainMax, gainMin + 6.0f));
    const Image b = Grab(cam.h, QV_RAW16);
    qvSetParamFloat(cam.h, "gain", gainMin);
    if (s1 || s2 || a.status || b.status) {
        failure = Text("gain set %d, %d; images %d, %d", s1, s2, a.status, b.status);
    } else {
        const uint32_t ceiling = std::max(Largest(a), Largest(b)) * 95 / 100;
        const double ma = UnsaturatedMean({&a, &b}, 0, ceiling), mb = UnsaturatedMean({&a, &b}, 1, ceiling);
        if (!(mb > ma * 1.2)) failure = Text("means %.1f at the lowest gain and %.1f at a higher one", ma, mb);
    }
    Report("gain", failure);
}

// A region of interest is that region of the full image: the scene stays where the sensor
// sees it. Where the sensor's timing follows the window (its row time, its clock under a
// bandwidth limit), the exposure the camera reports for the window may differ from the full
// frame's by part of a step; a sample then differs by that share of its value, and by no more
// than one step beyond it.
void Region(const Camera& cam) {
    const Image full = Grab(cam.h, QV_RAW16);
    const double fullUs = Int(cam.h, "exposure");
    const int32_t xStep = std::max(Int(cam.h, "offsetX:inc"), 1), wStep = std::max(Int(cam.h, "width:inc"), 1);
    if (full.status != QV_OK) {
        Report("roi", Text("full image: status %d", full.status));
        return;
    }
    // Steps of 4 keep a colour mosaic's phase too; a camera that cannot narrow its columns
    // keeps them whole.
    const int32_t w = std::max(cam.width / 2 / wStep * wStep, Int(cam.h, "width:min"));
    const int32_t hgt = cam.height / 2 / 4 * 4;
    const int32_t x = Int(cam.h, "offsetX:inc") == 0 ? 0 : (cam.width - w) / 2 / (4 * xStep) * (4 * xStep);
    const int32_t y = cam.height / 4 / 4 * 4;
    std::string failure;
    for (auto [name, value] : {std::pair{"width", w}, {"height", hgt}, {"offsetX", x}, {"offsetY", y}})
        if (QV_RETURN s = qvSetParamInt(cam.h, name, value)) failure += Text("%s %d: status %d; ", name, value, s);
    const Image part = Grab(cam.h, QV_RAW16);
    const double partUs = Int(cam.h, "exposure");
    if (failure.empty()) failure = Shape(part, QV_RAW16, w, hgt);
    const double ratio = fullUs > 0 ? partUs / fullUs : 1.0;
    size_t differ = 0;
    if (failure.empty())
        for (uint32_t row = 0; row < part.height; ++row)
            for (uint32_t col = 0; col < part.width; ++col) {
                const double seen = full.At(x + col, y + row);
                // Exposures are reported in whole microseconds: behind equal reports the light
                // may still differ by less than one, which moves a sample by at most a count.
                const double allowed = partUs == fullUs ? std::ceil(seen / fullUs)
                                                        : std::ceil(seen * std::abs(ratio - 1.0)) + 1.0;
                differ += std::abs(double(part.At(col, row)) - seen) > allowed;
            }
    if (differ)
        failure = Text("%zu of %ux%u samples differ from the full image's at (%d, %d) (exposure %.0f us there, "
                       "%.0f us in the full image)",
                       differ, part.width, part.height, x, y, partUs, fullUs);
    qvSetParamInt(cam.h, "offsetX", 0);
    qvSetParamInt(cam.h, "offsetY", 0);
    qvSetParamInt(cam.h, "width", cam.width);
    qvSetParamInt(cam.h, "height", cam.height);
    Report("roi", failure);
}

// The sensor row each row of a 16-bit raw image shows under the row-number test pattern
// (simcam's pattern=rows, sim/row_numbers.h): bit j of the number is the block of
// kRowNumberBlock columns from column j x kRowNumberBlock, bright for a 1. An image row that
// holds no number (a block whose middle samples disagree, or lie between the two levels, as
// on the camera's own line of full scale and zero by turns) gives -1. The levels are the
// image's darkest and brightest block middles, so the converter's scale does not matter.
std::vector<int64_t> RowNumbers(const Image& im) {
    std::vector<int64_t> rows(im.height, -1);
    const uint32_t bits = std::min(w5sim::kRowNumberBits, im.width / w5sim::kRowNumberBlock);
    uint32_t low = UINT32_MAX, high = 0;
    for (uint32_t y = 0; y < im.height; ++y)
        for (uint32_t j = 0; j < bits; ++j)
            for (uint32_t x : {j * w5sim::kRowNumberBlock + 7, j * w5sim::kRowNumberBlock + 8}) {
                low = std::min(low, im.At(x, y));
                high = std::max(high, im.At(x, y));
            }
    if (bits == 0 || high < low + 16) return rows;
    const uint32_t quarter = (high - low) / 4;
    for (uint32_t y = 0; y < im.height; ++y) {
        int64_t number = 0;
        for (uint32_t j = 0; j < bits && number >= 0; ++j) {
            const uint32_t a = im.At(j * w5sim::kRowNumberBlock + 7, y),
                           b = im.At(j * w5sim::kRowNumberBlock + 8, y);
            const bool aOne = a >= high - quarter, bOne = b >= high - quarter;
            const bool clean = (aOne || a <= low + quarter) && (bOne || b <= low + quarter);
            if (!clean || aOne != bOne)
                number = -1;
            else if (aOne)
                number |= int64_t{1} << j;
        }
        rows[y] = number;
    }
    return rows;
}

// Why the 16-bit raw image of the window whose first row is sensor row `first` does not show
// the window's rows from its first to its last, or empty. Row numbers count modulo
// 2^kRowNumberBits, and an image narrower than the blocks shows only its low bits.
std::string WindowRows(const Image& im, uint32_t first) {
    const uint32_t bits = std::min(w5sim::kRowNumberBits, im.width / w5sim::kRowNumberBlock);
    const std::vector<int64_t> rows = RowNumbers(im);
    for (uint32_t y = 0; y < im.height; ++y) {
        const int64_t want = (first + y) & ((int64_t{1} << bits) - 1);
        if (rows[y] != want)
            return Text("image row %u of %u shows %s%lld where the window's row %u is sensor row %lld", y,
                        im.height, rows[y] < 0 ? "no row number " : "sensor row ",
                        static_cast<long long>(rows[y]), y, static_cast<long long>(want));
    }
    return {};
}

// The window's rows reach the image, its first and its last: the whole frame of the mode the
// open chose, then a window in its middle.
//
// Every catalogue mode of the USB 2.0 and PCI Express cameras reads its window from sensor row
// offset Y x binning + VactvStart (the profile's VactvStart, V, is the first row its window
// registers address: 4 on the MT9V034, else 0; the mode the open chooses bins nothing),
// together with the rows below it: (H + VdummyB) x skip / fields = H + 2 rows
// for a window of H rows (VblackT, VgapT, VgapB, VblackB and MinGap are 0, skip and fields 1).
// The camera sends that many lines, its own line first, so lines 1 to H + 1 are sensor rows
// V + Y to V + Y + H; the frame takes line k + 1 into row k, and its window starts at Vorigin =
// max(VgapT, MinGap) + VblackT = 0. So image row i is sensor row V + Y + i, down to the last,
// V + Y + H - 1. The whole frame: Y = 0, H = the mode's height. The window: Y = 100, H = 200.
void Rows(const Camera& cam, uint32_t v) {
    std::string failure;
    const Image full = Grab(cam.h, QV_RAW16);
    failure = Shape(full, QV_RAW16, cam.width, cam.height);
    if (failure.empty()) failure = WindowRows(full, v);
    if (!failure.empty()) failure = "whole frame: " + failure;
    constexpr int32_t kY = 100, kHeight = 200;
    for (auto [name, value] : {std::pair{"height", kHeight}, {"offsetY", kY}})
        if (QV_RETURN s = qvSetParamInt(cam.h, name, value); s != QV_OK && failure.empty())
            failure = Text("%s %d: status %d", name, value, s);
    if (failure.empty()) {
        const Image window = Grab(cam.h, QV_RAW16);
        failure = Shape(window, QV_RAW16, cam.width, kHeight);
        if (failure.empty()) failure = WindowRows(window, v + kY);
        if (!failure.empty()) failure = Text("window of %d rows from row %d: ", kHeight, kY) + failure;
    }
    Report("rows", failure);
}

// Downsampling 2 gives the mode of half the size, set before and while streaming. A camera
// whose fields open with its own line reads its full frame's H rows and two dummy rows below
// them, H + 2 sensor rows; the half mode reads the same rows, (H + 2) / 2 lines, of which its
// own line and the two dummy rows below its window take two: H / 2 - 1 rows. Elsewhere H / 2.
void ModeChange(const Camera& cam) {
    // Binning where the camera bins, else skipping.
    if (Int(cam.h, "downsampling:max") < 2 && Int(cam.h, "downsampling_type:max") == 1)
        qvSetParamInt(cam.h, "downsampling_type", 1);
    if (Int(cam.h, "downsampling:max") < 2) {
        std::printf("mode none the camera offers downsampling 1 only\n");
        std::printf("mode_streaming none the camera offers downsampling 1 only\n");
        return;
    }
    std::string failure;
    qvSetParamInt(cam.h, "imgdataformat", QV_MONO8);
    if (QV_RETURN s = qvSetParamInt(cam.h, "downsampling", 2)) failure = Text("downsampling 2: status %d", s);
    const int32_t w2 = Int(cam.h, "width"), h2 = Int(cam.h, "height");
    const int32_t half = cam.ownLine ? cam.height / 2 - 1 : cam.height / 2;
    if (failure.empty() && (w2 != cam.width / 2 || h2 != half))
        failure = Text("downsampling 2 reports %dx%d from %dx%d", w2, h2, cam.width, cam.height);
    if (failure.empty()) failure = Shape(Grab(cam.h, QV_MONO8), QV_MONO8, w2, h2);
    qvSetParamInt(cam.h, "downsampling", 1);
    Report("mode", failure);

    // While streaming: the images that follow the change come with the new geometry (fields
    // already in the ring may still have the old one).
    failure.clear();
    QV_RETURN status = qvStartAcquisition(cam.h);
    QV_IMG record{};
    record.size = sizeof record;
    if (status == QV_OK) status = qvGetImage(cam.h, kImageWaitMs, &record);
    if (status == QV_OK) status = qvSetParamInt(cam.h, "downsampling", 2);
    for (int i = 0; i < 10 && status == QV_OK; ++i) {
        status = qvGetImage(cam.h, kImageWaitMs, &record);
        if (int32_t(record.width) == w2 && int32_t(record.height) == h2) break;
    }
    if (status != QV_OK)
        failure = Text("status %d", status);
    else if (int32_t(record.width) != w2 || int32_t(record.height) != h2)
        failure = Text("images while streaming stay %ux%u after the change to %dx%d", record.width, record.height, w2, h2);
    qvStopAcquisition(cam.h);
    qvSetParamInt(cam.h, "downsampling", 1);
    Report("mode_streaming", failure);
}

// The GenTL producer, loaded as a consumer loads it, opens the same camera and delivers
// images of the payload it announces.
void Producer() {
    const char* path = std::getenv("W5_GENTL_PRODUCER");
    void* lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!lib) {
        Report("gentl", Text("cannot load the producer: %s", path ? dlerror() : "W5_GENTL_PRODUCER unset"));
        return;
    }
#define GENTL(name) auto name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))
    GENTL(GCInitLib); GENTL(GCCloseLib); GENTL(TLOpen); GENTL(TLClose); GENTL(TLUpdateInterfaceList);
    GENTL(TLGetNumInterfaces); GENTL(TLGetInterfaceID); GENTL(TLOpenInterface); GENTL(IFClose);
    GENTL(IFUpdateDeviceList); GENTL(IFGetNumDevices); GENTL(IFGetDeviceID); GENTL(IFOpenDevice);
    GENTL(DevClose); GENTL(DevGetPort); GENTL(DevOpenDataStream); GENTL(DSClose); GENTL(DSAllocAndAnnounceBuffer);
    GENTL(DSQueueBuffer); GENTL(DSStartAcquisition); GENTL(DSStopAcquisition); GENTL(DSFlushQueue);
    GENTL(DSRevokeBuffer); GENTL(DSGetBufferInfo); GENTL(GCReadPort); GENTL(GCRegisterEvent);
    GENTL(GCUnregisterEvent); GENTL(EventGetData);
#undef GENTL
    std::string failure;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE event = nullptr;
    std::vector<BUFFER_HANDLE> buffers;
    auto step = [&](const char* what, GC_ERROR e) {
        if (e != GC_ERR_SUCCESS && failure.empty()) failure = Text("%s: %d", what, int(e));
        return failure.empty();
    };
    uint32_t interfaces = 0;
    if (step("GCInitLib", GCInitLib()) && step("TLOpen", TLOpen(&system)) &&
        step("TLUpdateInterfaceList", TLUpdateInterfaceList(system, nullptr, 1000)) &&
        step("TLGetNumInterfaces", TLGetNumInterfaces(system, &interfaces))) {
        // The first interface that lists a camera.
        for (uint32_t i = 0; i < interfaces && !device; ++i) {
            char id[256] = {};
            size_t size = sizeof id;
            if (TLGetInterfaceID(system, i, id, &size) != GC_ERR_SUCCESS ||
                TLOpenInterface(system, id, &iface) != GC_ERR_SUCCESS)
                continue;
            uint32_t devices = 0;
            char deviceId[256] = {};
            size = sizeof deviceId;
            if (IFUpdateDeviceList(iface, nullptr, 1000) == GC_ERR_SUCCESS &&
                IFGetNumDevices(iface, &devices) == GC_ERR_SUCCESS && devices > 0 &&
                IFGetDeviceID(iface, 0, deviceId, &size) == GC_ERR_SUCCESS) {
                step("IFOpenDevice", IFOpenDevice(iface, deviceId, DEVICE_ACCESS_EXCLUSIVE, &device));
                break;
            }
            IFClose(iface);
            iface = nullptr;
        }
        if (!device && failure.empty()) failure = "no interface lists the camera";
    }
    PORT_HANDLE remote = nullptr;
    int32_t payload = 0;
    size_t four = sizeof payload;
    if (failure.empty() && step("DevGetPort", DevGetPort(device, &remote)) &&
        step("payload", GCReadPort(remote, 0x106600, &payload, &four)) &&
        step("DevOpenDataStream", DevOpenDataStream(device, "Stream1", &stream))) {
        for (int i = 0; i < 3 && failure.empty(); ++i) {
            BUFFER_HANDLE b = nullptr;
            if (step("DSAllocAndAnnounceBuffer", DSAllocAndAnnounceBuffer(stream, size_t(payload), nullptr, &b)))
                buffers.push_back(b);
            step("DSQueueBuffer", DSQueueBuffer(stream, b));
        }
        if (step("GCRegisterEvent", GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event)) &&
            step("DSStartAcquisition", DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE))) {
            for (int i = 0; i < 3 && failure.empty(); ++i) {
                EVENT_NEW_BUFFER_DATA data{};
                size_t size = sizeof data;
                if (!step("EventGetData", EventGetData(event, &data, &size, kImageWaitMs))) break;
                size_t filled = 0;
                INFO_DATATYPE type = 0;
                size = sizeof filled;
                step("DSGetBufferInfo",
                     DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size));
                if (failure.empty() && filled != size_t(payload))
                    failure = Text("buffer filled with %zu bytes of the payload %d", filled, payload);
                step("DSQueueBuffer", DSQueueBuffer(stream, data.BufferHandle));
            }
            DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
        }
    }
    if (stream) {
        DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE b : buffers) DSRevokeBuffer(stream, b, nullptr, nullptr);
        if (event) GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
        DSClose(stream);
    }
    if (device) DevClose(device);
    if (iface) IFClose(iface);
    if (system) TLClose(system);
    GCCloseLib();
    Report("gentl", failure);
}

} // namespace

int main(int argc, char** argv) {
    Camera cam;
    cam.chart = argc > 1 && std::strcmp(argv[1], "chart") == 0;
    cam.ownLine = argc > 2 && std::strcmp(argv[2], "ownline") == 0;
    const bool rows = argc > 1 && std::strcmp(argv[1], "rows") == 0;
    DWORD count = 0;
    QV_RETURN status = qvGetNumberDevices(&count);
    if (status == QV_OK && count == 0) status = QV_NO_DEVICES_FOUND;
    if (status == QV_OK) status = qvOpenDevice(0, &cam.h);
    Report("open", status == QV_OK ? "" : Text("status %d", status));
    if (status == QV_OK) {
        cam.width = Int(cam.h, "width");
        cam.height = Int(cam.h, "height");
        cam.colour = Int(cam.h, "iscolor") == 1;
        qvSetParamInt(cam.h, "buffer_policy", 1);
        if (rows) {
            Rows(cam, argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 0);
            qvCloseDevice(cam.h);
            return failed ? 1 : 0;
        }
        if (TenImages(cam)) {
            Formats(cam);
            ExposureAndGain(cam);
            Region(cam);
            ModeChange(cam);
        } else {
            // Each would wait for images in vain.
            for (const char* check : {"formats", "raw", "converted", "colour", "exposure", "gain", "roi", "mode",
                                      "mode_streaming"})
                Report(check, "not reached: the camera gives no image");
        }
        qvCloseDevice(cam.h);
    }
    Producer();
    return failed ? 1 : 0;
}
