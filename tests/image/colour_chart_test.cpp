// A colour chart seen through a camera with unequal channel sensitivities, mosaiced in each phase:
// after white balance every patch comes out with its own colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image_frames.h"

namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb kPatches[] = {{0.60, 0.15, 0.10}, {0.15, 0.50, 0.15}, {0.10, 0.15, 0.55}, {0.70, 0.60, 0.10},
                            {0.10, 0.50, 0.60}, {0.55, 0.15, 0.50}, {0.40, 0.40, 0.40}};
constexpr int kPatch = 24;
constexpr double kFull = 4000;             // raw value of a fully reflecting patch
constexpr Rgb kSensitivity{0.5, 1.0, 0.7}; // the camera sees red at half and blue at 0.7 of green

double HueDegrees(const Rgb& c) {
    const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    const double d = mx - mn;
    double h;
    if (mx == c.r)
        h = std::fmod((c.g - c.b) / d, 6.0);
    else if (mx == c.g)
        h = (c.b - c.r) / d + 2;
    else
        h = (c.r - c.g) / d + 4;
    return std::fmod(h * 60 + 360, 360);
}

double HueDistance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

// Converts the chart and returns the centre pixel of each patch.
std::vector<Rgb> Convert(Phase phase, double gamma) {
    const int w = kPatch * static_cast<int>(std::size(kPatches));
    auto frame = MakeFrame(w, kPatch, 12, [&](int r, int c) {
        const Rgb& p = kPatches[c / kPatch];
        const double value[3] = {p.r * kSensitivity.r, p.g * kSensitivity.g, p.b * kSensitivity.b};
        return static_cast<uint16_t>(std::lround(value[ColourAt(phase, r, c)] * kFull));
    });
    for (FLD& f : frame->record.fields)
        f.xmode.mode.zaMosaic = MosaicCode(phase);
    tCCT p = DefaultParameters(8);
    p.kR = 1 / kSensitivity.r;
    p.kB = 1 / kSensitivity.b;
    p.gammaY = gamma;
    p.sharpness = 0.5;
    CW* cw = nullptr;
    EXPECT_EQ(CR16BGRA64(cw, &frame->record, p, NextLine(phase)), 0);
    std::vector<Rgb> out;
    for (size_t i = 0; i < std::size(kPatches); ++i) {
        const uint16_t* px = reinterpret_cast<const uint16_t*>(cw->data + kPatch / 2 * cw->pitch) +
                             4 * (kPatch * i + kPatch / 2);
        out.push_back(Rgb{px[2] / 4096.0, px[1] / 4096.0, px[0] / 4096.0});
    }
    FreeCW(cw);
    return out;
}

TEST(ColourChart, LinearOutputMatchesThePatches) {
    for (Phase phase : kPhases) {
        const std::vector<Rgb> got = Convert(phase, 1.0);
        for (size_t i = 0; i < got.size(); ++i) {
            // The set-up scales by 1 / 0.999 so that white reaches full scale.
            const double scale = kFull / 4096 / 0.999;
            EXPECT_NEAR(got[i].r, kPatches[i].r * scale, 0.005)
                << "phase " << static_cast<int>(phase) << " patch " << i;
            EXPECT_NEAR(got[i].g, kPatches[i].g * scale, 0.005)
                << "phase " << static_cast<int>(phase) << " patch " << i;
            EXPECT_NEAR(got[i].b, kPatches[i].b * scale, 0.005)
                << "phase " << static_cast<int>(phase) << " patch " << i;
        }
    }
}

TEST(ColourChart, GammaKeepsHuesAndBrightensLuma) {
    for (Phase phase : kPhases) {
        const std::vector<Rgb> got = Convert(phase, 0.45);
        for (size_t i = 0; i < got.size(); ++i) {
            const Rgb& in = kPatches[i];
            const double luma = (in.r + in.g + in.b) / 3 * kFull / 4096 / 0.999;
            const double outLuma = (got[i].r + got[i].g + got[i].b) / 3;
            // The rational gain follows the 0.45 curve closely (a few percent).
            const double curve = 1.0991 * std::pow(luma, 0.45) - 0.0991;
            EXPECT_NEAR(outLuma, curve, 0.03) << "phase " << static_cast<int>(phase) << " patch " << i;
            if (in.r == in.g && in.g == in.b) {
                EXPECT_NEAR(got[i].r, got[i].g, 0.002);
                EXPECT_NEAR(got[i].b, got[i].g, 0.002);
            } else {
                EXPECT_LT(HueDistance(HueDegrees(got[i]), HueDegrees(in)), 3.0)
                    << "phase " << static_cast<int>(phase) << " patch " << i;
            }
        }
    }
}

} // namespace
