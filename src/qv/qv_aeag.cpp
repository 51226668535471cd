/*
 * Runs one step of a feedback loop that steers exposure time and gain towards a target brightness.
 * AutomaticAEAG clips the stored region, has MeasureAeagLevel average a sparse set of samples
 * above the black level, turns the mean into a ratio, and lets CorrectAeag split that ratio
 * between exposure and gain. New values go to the camera only when the ratio lies outside the dead
 * band, and the stored gain and exposure follow once the matching call has succeeded. What one
 * step leaves for the next is kept in QV_DEVICE_SETUP.
 */
#include "qv/qv_aeag.h"

#include <algorithm>
#include <cmath>

#include "core/model_identification.h"
#include "device/qv_device_setup.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "qv/qv_settings.h"
#include "qv_model_list.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kWholeFrameStep = 16;
constexpr uint32_t kRegionStep = 8;
constexpr float kWholeFrameShare = 0.0625f; // 1 / kWholeFrameStep
constexpr double kDeadBandLow = 0.9, kDeadBandHigh = 1.1;
constexpr float kSaturation = 0.9f;      // of full scale
constexpr double kPriorityAngle = 1.57135; // "exp_priority" 1.0 gives all to the exposure
constexpr double kMinExposureUs = 10;

struct Sum {
    uint64_t total = 0;
    float count = 0;
};

// Walks the frame as one flat array and ignores line ends, so Measure must have checked that the
// samples are contiguous. A frame of 1920 x 1080 has 2073600 elements and gives 129600 samples.
template <typename T>
Sum WholeFrame(const T* data, uint32_t width, uint32_t height) {
    const uint64_t elements = uint64_t(width) * height;
    Sum s;
    for (uint64_t i = 0; i < elements; i += kWholeFrameStep)
        s.total += data[i];
    s.count = float(elements) * kWholeFrameShare;
    return s;
}

template <typename T>
Sum Region(const T* data, uint64_t line, const AeagRegion& r, uint32_t layout) {
    Sum s;
    if (layout == kAeagSplitLines) {
        // Each half line holds every second column, so x and width are halved: x 100 and width 200
        // give indices 50 to 149, k is (100 + 7) / 8 = 13, and the line adds 26 samples.
        const uint64_t x0 = r.x / 2, x1 = (uint64_t(r.x) + r.width) / 2, half = line / 2;
        const uint64_t k = (x1 - x0 + 7) / 8;
        for (uint64_t y = r.y; y < uint64_t(r.y) + r.height; ++y) {
            const T* even = data + y * line + x0;
            for (uint64_t j = 0; j < k; ++j)
                s.total += uint64_t(even[kRegionStep * j]) + even[half + kRegionStep * j];
            s.count += float(2 * k);
        }
        return s;
    }
    // Rounded up so that a narrow region still yields a sample: width 20 reads columns 0, 8 and
    // 16.
    const uint64_t k = (uint64_t(r.width) + 7) / 8;
    for (uint64_t y = r.y; y < uint64_t(r.y) + r.height; ++y) {
        const T* row = data + y * line + r.x;
        for (uint64_t j = 0; j < k; ++j)
            s.total += row[kRegionStep * j];
        s.count += float(k);
    }
    return s;
}

// The whole frame is read as one run of samples only where its lines carry no padding: the
// samples of a padded line's tail are no pixels.
bool Contiguous(const ZAGETFRAME& f, uint32_t layout) {
    return f.lineLength == f.width && (layout == kAeagPlainLines || f.width % 2 == 0);
}

template <typename T>
Sum Measure(const ZAGETFRAME& f, const AeagRegion& r, uint32_t layout) {
    const auto* data = static_cast<const T*>(f.data);
    if (r.width == f.width && r.height == f.height && Contiguous(f, layout))
        return WholeFrame(data, f.width, f.height);
    return Region(data, f.lineLength, r, layout);
}

} // namespace

AeagRegion ClipAeagRegion(AeagRegion r, uint32_t width, uint32_t height) {
    // The origin is cut first so that width - r.x cannot wrap. A region wholly outside the frame
    // ends with size zero, which MeasureAeagLevel refuses.
    r.x = std::min(r.x, width);
    r.y = std::min(r.y, height);
    r.width = std::min(r.width, width - r.x);
    r.height = std::min(r.height, height - r.y);
    return r;
}

int32_t MeasureAeagLevel(const ZAGETFRAME& f, const AeagRegion& r, uint32_t sampleWidth, uint32_t layout,
                         uint32_t black, AeagLevel& level) {
    if (r.width == 0 || r.height == 0 || f.data == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    if (sampleWidth != 8 && sampleWidth != 16) return ZA_ERR_INVALID_ARGUMENT;
    if (uint64_t(r.x) + r.width > f.width || uint64_t(r.y) + r.height > f.height) return ZA_ERR_INVALID_ARGUMENT;
    // Every sampled index stays below lineLength x height only when a line holds the width.
    const bool fits = layout == kAeagSplitLines ? (uint64_t(f.width) + 1) / 2 <= f.lineLength / 2
                                                : f.width <= f.lineLength;
    if (!fits) return ZA_ERR_INVALID_ARGUMENT;
    float full;
    Sum s;
    if (sampleWidth == 8) {
        s = Measure<uint8_t>(f, r, layout);
        full = 255.0f - float(black);
    } else {
        if (f.bitsPerSample == 0 || f.bitsPerSample > 16) return ZA_ERR_INVALID_ARGUMENT;
        s = Measure<uint16_t>(f, r, layout);
        // For 12-bit samples and a black level of 100 this is 4096 - 100 - 1 = 3995.
        full = float(1u << f.bitsPerSample) - float(black) - 1.0f;
    }
    level.mean = float(s.total) / s.count - float(black);
    level.fullScale = full;
    return ZA_OK;
}

// A target of 50 per cent, a full scale of 4000 and a mean of 1000 give 2.0: the image must become
// twice as bright.
double AeagRatio(const AeagLevel& level, uint32_t targetPercent) {
    return double(float(targetPercent) * level.fullScale / (level.mean * 100.0f));
}

bool AeagSettled(double ratio) {
    return ratio > kDeadBandLow && ratio < kDeadBandHigh;
}

AeagCorrection CorrectAeag(double R, bool nearSaturation, const AeagState& s) {
    // Near saturation the samples may be clipped and the ratio too mild, so the gain is reckoned
    // from the stored minimum instead of its current value.
    const double g0 = nearSaturation ? s.gainMin : s.gain;
    // The offset converted from steps to dB: 10 of 240 steps over a 24 dB range make 1 dB. It is
    // added before going to linear and taken off again in toDb.
    const double gainOffset =
        s.scaleSteps ? double(s.scaleOffset) * (double(s.scaleMax) - s.scaleMin) / s.scaleSteps : 0.0;
    const double g = std::pow(10.0, (g0 + gainOffset) / 10);
    const double exposure = s.exposure, emax = s.exposureLimit;
    const double limit = std::min(s.scaleMax, s.gainLimit);
    const auto toDb = [&](double linear) { return 10 * std::log10(linear) - gainOffset; };
    double E, A;
    // The two end values give the whole ratio to one side. Unlike in the mixed case, the other
    // side does not step in when a limit is reached.
    if (s.priority == 1.0f) {
        E = R * exposure;
        A = g0;
    } else if (s.priority == 0.0f) {
        E = exposure;
        A = toDb(R * R * g);
    } else {
        // t and r multiply to R. At priority 0.5 and R = 4 both are close to 2: the exposure
        // doubles, and g grows by r squared, about 6 dB, because brightness follows the square
        // root of g.
        const double share = std::pow(std::sin(double(s.priority) * kPriorityAngle), 2);
        const double t = std::pow(10.0, share * std::log10(R));
        const double r = R / t;
        E = t * exposure;
        A = toDb(g * r * r);
        if (E > emax) {
            // The exposure stops at its limit and the gain takes the rest of the correction.
            const double rest = R * exposure / emax;
            // With R = 4, an exposure of 10000 and a limit of 15000, rest is about 2.67 and the
            // gain rises by about 8.5 dB.
            E = emax;
            A = toDb(g * rest * rest);
        } else if (A > limit) {
            // The gain stops at its limit and the exposure takes the rest.
            A = limit;
            E = R * exposure * std::sqrt(g / std::pow(10.0, (limit + gainOffset) / 10));
        }
    }
    // Limited before the conversion, which cannot hold every double.
    if (!(E < emax)) E = emax;
    // The negated comparisons also catch NaN. The floor comes after the limit and wins over it: an
    // exposure limit of 0 still gives 10 microseconds.
    if (!(E > kMinExposureUs)) E = kMinExposureUs;
    if (!(A < limit)) A = limit;
    if (!(A > s.scaleMin)) A = s.scaleMin;
    AeagCorrection c;
    c.exposure = uint32_t(E);
    c.gain = float(A);
    c.gainLimit = float(limit);
    c.product = E * std::pow(10.0, (A + gainOffset) / 10);
    return c;
}

uint32_t AeagSettleFrames(uint32_t modelId) {
    for (const w5data::AeagSettleRow& row : w5data::kAeagSettleFrames)
        if (row.modelId == modelId) return row.frames;
    return 0;
}

int32_t AutomaticAEAG(HANDLE handle, const ZAGETFRAMEEX* frameEx, QV_DEVICE_SETUP* setup, uint32_t sampleWidth,
                      uint32_t layout) {
    if (frameEx == nullptr || setup == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    const ZAGETFRAME& frame = frameEx->frame;
    DWORD black = 0;
    if (int32_t result = zaGetBlackLevel(handle, &black)) return result;
    const uint32_t settle = AeagSettleFrames(zaGetModelIDFromSn(setup->serial_number));
    // With a settle count of 3, frames 0 to 2 return here with setup untouched.
    if (settle > frame.fieldNumber) return int32_t(settle);
    const DWORD start = timeGetTime();

    // Negative settings become 0 instead of wrapping to huge unsigned values; a negative width
    // thus ends as an empty region and an error.
    const auto nonNegative = [](int32_t v) { return uint32_t(std::max(v, 0)); };
    const AeagRegion region =
        ClipAeagRegion({nonNegative(setup->aeag_roi_x), nonNegative(setup->aeag_roi_y),
                        nonNegative(setup->aeag_roi_width), nonNegative(setup->aeag_roi_height)},
                       frame.width, frame.height);
    AeagLevel level{};
    if (int32_t result = MeasureAeagLevel(frame, region, sampleWidth, layout, black, level)) return result;
    W5_TRACE(1, "0 %d\n", int(timeGetTime() - start));
    // A mean below black would make the ratio negative and end the step; 1.0 keeps it positive, so
    // a very dark image still gets brighter.
    if (level.mean < 0) level.mean = 1.0f;
    if (level.mean == 0) {
        W5_TRACE(1, "AutomaticAEAG error: fMeanValue is zero\n");
        return ZA_OK;
    }
    const double ratio = AeagRatio(level, nonNegative(setup->aeag_level));
    // A black level at or above full scale leaves no ratio to correct by.
    if (!(ratio > 0) || !std::isfinite(ratio) || AeagSettled(ratio)) return ZA_OK;
    const bool nearSaturation = level.mean >= kSaturation * level.fullScale;
    W5_TRACE(1, "Ratio %f mean %f\n", ratio, double(level.mean));

    AeagState s{};
    if (int32_t result = zaGetGainInfo(handle, &s.scaleMin, &s.scaleMax, &s.scaleSteps, &s.scaleOffset))
        return result;
    s.gainMin = setup->gain_min; // the basis near saturation is the minimum stored before this step
    setup->gain_max = s.scaleMax;
    setup->gain_min = std::max(s.scaleMin, 0.0f);
    const QvSettings now = ReadSettings(*setup);
    s.exposure = nonNegative(now.exposure);
    s.gain = now.gain;
    s.priority = setup->exp_priority;
    s.exposureLimit = nonNegative(setup->ae_max_limit);
    s.gainLimit = setup->ag_max_limit;
    const AeagCorrection c = CorrectAeag(ratio, nearSaturation, s);
    setup->ag_max_limit = c.gainLimit;
    W5_TRACE(1, "EG %f Exp %d(%d) Gain %f(%f) mode %d\n", c.product, int(c.exposure), int(s.exposure),
             double(c.gain), double(s.gain), now.mode);

    // Unchanged values cause no camera call. The gain goes first, so if setting the exposure then
    // fails, the new gain stays in force and stored.
    if (c.gain != now.gain) {
        if (int32_t result = zaSetGainAsync(handle, c.gain)) return result;
        ChangeSettings(*setup, [&](QvSettings& v) { v.gain = c.gain; });
    }
    if (c.exposure != s.exposure) {
        if (int32_t result = zaSetExposure(handle, c.exposure)) return result;
        // Read back so that the settings hold what the camera reports, which may differ from the
        // request.
        const int32_t exposure = zaGetExposure(handle);
        ChangeSettings(*setup, [&](QvSettings& v) { v.exposure = exposure; });
    }
    W5_TRACE(1, "1 %d\n", int(timeGetTime() - start));
    return ZA_OK;
}
