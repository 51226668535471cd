// The automatic exposure and gain step on synthetic frames: what is measured (the region's
// pixels only, whatever lies around them or in the lines' padding), what is refused, and the
// controller's split of a correction between exposure and gain within their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qv/qv_aeag.h"
#include "w5api/w5status.h"

namespace {

// Synthetic frames with three distinct sample values go through the measurement, so a sample taken
// from the wrong place shifts the mean. The later stages are tested on values of their own:
// AeagRatio turns a level and a target into a correction factor, AeagSettled decides whether that
// factor is close enough to 1, and CorrectAeag divides it between exposure and gain. The step
// tests start from the state that Base returns and change only the fields a case is about.
constexpr uint32_t kInside = 1000, kOutside = 3000, kPadding = 4095;
constexpr uint32_t kBlack = 100;

// A frame of width x height pixels in lines of `line` samples: the pixels of the region hold
// kInside, the others kOutside, the line tails kPadding (cut to the sample width).
template <typename T>
struct Frame {
    std::vector<T> samples;
    // Its data points into samples, so it is valid only while this Frame lives, and a copy of f
    // shares the same pixels.
    ZAGETFRAME f{};

    Frame(uint32_t width, uint32_t height, uint32_t line, uint32_t layout, const AeagRegion& r) {
        // With 8-bit samples the casts keep the low byte: 1000 becomes 232, 3000 becomes 184 and
        // 4095 becomes 255. The three values stay distinct, so the test still tells them apart.
        const T pad = T(kPadding), in = T(kInside), out = T(kOutside);
        samples.assign(size_t(line) * height, pad);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                // A split line holds the even pixels from its start and the odd ones from its
                // middle. With a line of 128 samples, pixel 4 lands at 2 and pixel 5 at 64 + 2 =
                // 66. At a width of 100, each half then ends in 14 samples of padding.
                const size_t at = layout == kAeagSplitLines ? (x % 2 ? line / 2 : 0) + x / 2 : x;
                samples[size_t(y) * line + at] = inside ? in : out;
            }
        f.data = samples.data();
        f.width = width;
        f.height = height;
        f.lineLength = line;
        f.bitsPerSample = 12;
    }
};

struct LevelCase {
    const char* name;
    // The line length counts samples, not bytes, and may exceed the width; the rest is padding.
    uint32_t sampleWidth, layout, width, height, line;
    AeagRegion region;
};

TEST(AeagLevel, MeasuresThePixelsOfTheRegionOnly) {
    const LevelCase cases[] = {
        {"whole plain frame", 16, kAeagPlainLines, 64, 32, 64, {0, 0, 64, 32}},
        {"whole plain frame, padded lines", 16, kAeagPlainLines, 60, 32, 64, {0, 0, 60, 32}},
        {"whole split frame", 16, kAeagSplitLines, 64, 32, 64, {0, 0, 64, 32}},
        {"whole split frame, padded lines", 16, kAeagSplitLines, 100, 30, 128, {0, 0, 100, 30}},
        {"split region", 16, kAeagSplitLines, 96, 48, 128, {16, 8, 32, 16}},
        {"plain region", 16, kAeagPlainLines, 96, 48, 100, {24, 4, 40, 20}},
        {"8-bit plain region", 8, kAeagPlainLines, 96, 48, 96, {8, 8, 16, 8}},
        {"8-bit whole frame, padded lines", 8, kAeagPlainLines, 90, 40, 96, {0, 0, 90, 40}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        AeagLevel level{};
        if (c.sampleWidth == 8) {
            Frame<uint8_t> frame(c.width, c.height, c.line, c.layout, c.region);
            ASSERT_EQ(MeasureAeagLevel(frame.f, c.region, 8, c.layout, 10, level), ZA_OK);
            // The black level is subtracted from the mean: 232 - 10 = 222. The frame still says 12
            // bits per sample, yet the full scale expected below is 255 - 10 = 245, so it follows
            // the 8-bit sample width.
            EXPECT_FLOAT_EQ(level.mean, float(uint8_t(kInside)) - 10);
            EXPECT_FLOAT_EQ(level.fullScale, 255.0f - 10);
        } else {
            Frame<uint16_t> frame(c.width, c.height, c.line, c.layout, c.region);
            ASSERT_EQ(MeasureAeagLevel(frame.f, c.region, 16, c.layout, kBlack, level), ZA_OK);
            EXPECT_FLOAT_EQ(level.mean, float(kInside - kBlack));
            // For 16-bit samples the full scale comes from the frame's 12 bits: the largest value,
            // 4095, less the black level of 100 gives 3995.
            EXPECT_FLOAT_EQ(level.fullScale, 4096.0f - kBlack - 1);
        }
    }
}

TEST(AeagLevel, ARegionIsCutToAFrameThatShrank) {
    // The region was set on a larger image: it keeps its place and loses what lies outside.
    EXPECT_EQ(ClipAeagRegion({50, 10, 100, 100}, 80, 60).width, 30u);
    // The cut keeps the origin and shortens the far side: rows 10 to 59 remain of a frame 60 high,
    // which is 50.
    EXPECT_EQ(ClipAeagRegion({50, 10, 100, 100}, 80, 60).height, 50u);
    // This region starts past both edges, where an unsigned 80 - 100 would wrap to a huge width;
    // the size has to become 0 instead.
    const AeagRegion gone = ClipAeagRegion({100, 70, 20, 20}, 80, 60);
    EXPECT_EQ(gone.width, 0u);
    EXPECT_EQ(gone.height, 0u);

    const AeagRegion set{40, 20, 64, 48};
    Frame<uint16_t> frame(64, 40, 64, kAeagSplitLines, set);
    AeagLevel level{};
    // The cut leaves 64 - 40 = 24 by 40 - 20 = 20 pixels, all of them holding kInside. The uncut
    // region would reach past the frame, which the measurement refuses.
    ASSERT_EQ(MeasureAeagLevel(frame.f, ClipAeagRegion(set, 64, 40), 16, kAeagSplitLines, kBlack, level), ZA_OK);
    EXPECT_FLOAT_EQ(level.mean, float(kInside - kBlack));
}

TEST(AeagLevel, RefusesWhatLeavesNothingToMeasure) {
    // This frame is well formed, so each call below fails for the one thing it changes.
    Frame<uint16_t> frame(64, 32, 64, kAeagPlainLines, {0, 0, 64, 32});
    AeagLevel level{};
    EXPECT_EQ(MeasureAeagLevel(frame.f, {0, 0, 0, 32}, 16, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(MeasureAeagLevel(frame.f, {0, 0, 64, 0}, 16, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(MeasureAeagLevel(frame.f, {8, 0, 64, 32}, 16, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT)
        << "a region past the frame";
    EXPECT_EQ(MeasureAeagLevel(frame.f, {0, 0, 64, 32}, 12, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT)
        << "a sample width of neither 8 nor 16";

    ZAGETFRAME narrow = frame.f;
    // The 16 by 16 region would itself fit in 32 samples, so the refusal comes from the line being
    // shorter than the frame's width of 64.
    narrow.lineLength = 32; // lines that cannot hold the frame's width
    EXPECT_EQ(MeasureAeagLevel(narrow, {0, 0, 16, 16}, 16, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT);
    ZAGETFRAME deep = frame.f;
    deep.bitsPerSample = 17;
    EXPECT_EQ(MeasureAeagLevel(deep, {0, 0, 16, 16}, 16, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT);
    ZAGETFRAME empty = frame.f;
    empty.data = nullptr;
    EXPECT_EQ(MeasureAeagLevel(empty, {0, 0, 16, 16}, 16, kAeagPlainLines, 0, level), ZA_ERR_INVALID_ARGUMENT);
}

TEST(AeagRatio, TheDeadBandLiesStrictlyBetweenNinetyAndHundredTenPerCent) {
    EXPECT_DOUBLE_EQ(AeagRatio({400.0f, 1000.0f}, 40), 1.0);
    // The target is a percentage of full scale: 40 % of 1000 is 400, and a mean of 100 needs a
    // factor of 400 / 100 = 4.
    EXPECT_DOUBLE_EQ(AeagRatio({100.0f, 1000.0f}, 40), 4.0);
    for (const double r : {0.9000001, 1.0, 1.0999999})
        EXPECT_TRUE(AeagSettled(r)) << r;
    // The limits 0.9 and 1.1 themselves still call for a correction.
    for (const double r : {0.9, 1.1, 0.5, 2.0})
        EXPECT_FALSE(AeagSettled(r)) << r;
}

// 6 dB at 10 ms on a 0..24 dB scale; exposure up to 100 ms.
AeagState Base() {
    AeagState s{};
    s.exposure = 10000;
    s.gain = 6.0f;
    s.gainMin = 0.0f;
    s.scaleMin = 0.0f;
    s.scaleMax = 24.0f;
    s.scaleSteps = 1024;
    s.scaleOffset = 0;
    // The share of a correction that goes to the exposure: at 1 the gain stays put, at 0 the
    // exposure does.
    s.priority = 0.8f;
    s.exposureLimit = 100000;
    s.gainLimit = 24.0f;
    return s;
}

// The factor by which the step changes the image: exposure times amplitude gain.
double Brightening(const AeagCorrection& c, const AeagState& s) {
    // Gain is in decibels of amplitude, so 20 dB is a factor of 10 and about 6.02 dB a factor of
    // 2.
    return double(c.exposure) / s.exposure * std::pow(10.0, (double(c.gain) - s.gain) / 20);
}

struct StepCase {
    const char* name;
    double ratio;
    float priority;
    uint32_t exposureLimit;
    float gainLimit;
    uint32_t gainOffset;
    double exposure; // expected; 0: only the brightening is checked
    double gain;     // expected; NAN: only the brightening is checked
    // 0 skips this check, for rows whose limits keep the step from reaching the ratio.
    double brightening;
};

TEST(AeagStep, SplitsTheCorrectionBetweenExposureAndGainWithinTheirLimits) {
    const double db2 = 20 * std::log10(2.0);
    // When one side reaches its limit, the other takes what is left. For a ratio of 4 with
    // exposure capped at 20000, exposure gives 2 and gain the other 2, about 6.02 dB. With gain
    // capped at 10 dB, its 4 dB give about 1.58, so a ratio of 8 leaves about 5.05 to the
    // exposure. The floor of 10 us wins even over an exposure limit of 0. A ratio of 1e12 asks for
    // 1e16 us, far beyond 32 bits, so the cap has to come before the conversion to an integer.
    const StepCase cases[] = {
        {"exposure only", 2, 1.0f, 100000, 24, 0, 20000, 6, 2},
        {"gain only", 2, 0.0f, 100000, 24, 0, 10000, 6 + db2, 2},
        {"gain only, the scale's code offset cancels", 2, 0.0f, 100000, 24, 512, 10000, 6 + db2, 2},
        {"shared", 2, 0.8f, 100000, 24, 0, 0, NAN, 2},
        {"shared darker", 0.5, 0.5f, 100000, 24, 0, 0, NAN, 0.5},
        {"exposure at its limit, the gain takes the rest", 4, 0.8f, 20000, 24, 0, 20000, 6 + db2, 4},
        {"gain at its limit, the exposure takes the rest", 8, 0.2f, 1000000, 10, 0, 0, 10, 8},
        {"both at their limits", 100, 0.8f, 20000, 10, 0, 20000, 10, 0},
        {"gain only, capped by the scale", 100, 0.0f, 100000, 40, 0, 10000, 24, 0},
        {"gain only, not below the scale", 0.01, 0.0f, 100000, 24, 0, 10000, 0, 0},
        {"never below 10 us", 1e-5, 1.0f, 100000, 24, 0, 10, 6, 0},
        {"capped before the conversion", 1e12, 1.0f, 1000000, 24, 0, 1000000, 6, 0},
        {"an exposure limit of 0", 4, 0.8f, 0, 24, 0, 10, 24, 0},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        AeagState s = Base();
        s.priority = c.priority;
        s.exposureLimit = c.exposureLimit;
        s.gainLimit = c.gainLimit;
        s.scaleOffset = c.gainOffset;
        const AeagCorrection got = CorrectAeag(c.ratio, false, s);
        if (c.exposure != 0) {
            EXPECT_EQ(got.exposure, uint32_t(c.exposure));
        }
        if (!std::isnan(c.gain)) {
            EXPECT_NEAR(got.gain, c.gain, 1e-4);
        }
        if (c.brightening != 0) {
            // The tolerance is relative, 0.1 % of the expected factor.
            EXPECT_NEAR(Brightening(got, s), c.brightening, c.brightening * 1e-3);
        }
        // The lower of the caller's limit and the top of the scale applies: a limit of 40 dB on a
        // 24 dB scale gives 24, and the correction reports that value as its limit.
        EXPECT_LE(got.gain, std::min(c.gainLimit, s.scaleMax));
        EXPECT_FLOAT_EQ(got.gainLimit, std::min(c.gainLimit, s.scaleMax));
    }
}

TEST(AeagStep, ASharedStepMovesBothTheSameWay) {
    const AeagState s = Base();
    const AeagCorrection up = CorrectAeag(2, false, s);
    EXPECT_GT(up.exposure, s.exposure);
    EXPECT_GT(up.gain, s.gain);
    const AeagCorrection down = CorrectAeag(0.5, false, s);
    EXPECT_LT(down.exposure, s.exposure);
    EXPECT_LT(down.gain, s.gain);
}

TEST(AeagStep, NearSaturationTheGainStartsAgainFromTheMinimum) {
    AeagState s = Base();
    s.priority = 1.0f;
    s.gainMin = 1.5f;
    const AeagCorrection c = CorrectAeag(0.5, true, s);
    // The exposure still halves, from 10000 to 5000, while the gain drops from 6 to gainMin
    // although a priority of 1 would otherwise leave it alone. The image therefore darkens to
    // about 0.3, more than the ratio of 0.5 asks.
    EXPECT_EQ(c.exposure, 5000u);
    EXPECT_FLOAT_EQ(c.gain, 1.5f);
    // The same state without the saturation flag keeps its 6 dB, so the flag alone causes the
    // drop.
    EXPECT_FLOAT_EQ(CorrectAeag(0.5, false, s).gain, 6.0f);
}

} // namespace
