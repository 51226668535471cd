// Colour set-up: the gamma fit, the matrix normalisation and the demosaic weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/colour_setup.h"
#include "image_frames.h"

namespace {

// Checks the numbers worked out before a colour conversion: the three gamma coefficients from
// fk1a, and the integer matrix, weights and limits that InitMX fills in. GainAt evaluates the
// fitted curve, so the fit is tested through its values as well as its coefficients. The InitMX
// tests go through Coefficients, where a test changes parameters or frame fields first and then
// calls Run, whose result says whether k may be read.
double GainAt(double x, double a, double b, double c) {
    return x * (c + b / (x + a));
}

TEST(GammaFit, MatchesTheWorkedValues) {
    double a, b, c;
    fk1a(0.45, 300, 2048, 4096, a, b, c, 4096.0f);
    EXPECT_NEAR(a, 0.14160, 5e-5);
    EXPECT_NEAR(b, 0.60200, 5e-5);
    EXPECT_NEAR(c, 0.47267, 5e-5);
    EXPECT_NEAR(GainAt(300.0 / 4096, a, b, c), 0.23985, 5e-5);
    EXPECT_NEAR(GainAt(0.5, a, b, c), 0.70547, 5e-5);
    EXPECT_NEAR(GainAt(1.0, a, b, c), 1.0, 1e-12);

    fk1a(0.45, 300, 1500, 4096, a, b, c, 4096.0f);
    EXPECT_NEAR(a, 0.13106, 5e-5);
    EXPECT_NEAR(b, 0.56718, 5e-5);
    EXPECT_NEAR(c, 0.49854, 5e-5);
}

TEST(GammaFit, LinearAboveTheThreshold) {
    double a, b, c;
    // With a = 1000000 and b = c = 1 the gain c + b / (x + a) is 1 to within a millionth, so one
    // formula also serves the straight line.
    fk1a(1.0, 300, 2048, 4096, a, b, c, 4096.0f);
    EXPECT_EQ(a, 1000000);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 1);
}

struct Coefficients {
    std::unique_ptr<TestFrame> frame = MakeFrame(8, 8, 12, [](int, int) { return uint16_t{0}; });
    tCCT p = DefaultParameters(8);
    ColourCoefficients k{};
    bool Run(double black = 0) { return InitMX(k, frame->record, p, black); }
};

TEST(ColourSetUp, SharpnessWeights) {
    struct Case {
        double sharpness;
        uint16_t kr1, kr2, kg1, kg2;
    };
    // The rows fit 16384 (1 + s/3) and 16384 x 2s/3 for red, 16384 (1 + s/2) and 16384 s/2 for
    // green. At s = 6 both KR2 and KG1 would be 65536, one more than uint16_t holds, hence the
    // limit of 5.99. Negative sharpness counts as 0.
    const Case cases[] = {
        {0, 16384, 0, 16384, 0},
        {10, 49097, 65427, 65454, 49070}, // limited to 5.99
        {-1, 16384, 0, 16384, 0},
        {1, 21845, 10923, 24576, 8192},
    };
    for (const Case& c : cases) {
        Coefficients s;
        s.p.sharpness = c.sharpness;
        ASSERT_TRUE(s.Run());
        EXPECT_EQ(s.k.KR1, c.kr1) << c.sharpness;
        EXPECT_EQ(s.k.KB1, c.kr1) << c.sharpness;
        EXPECT_EQ(s.k.KR2, c.kr2) << c.sharpness;
        EXPECT_EQ(s.k.KG1, c.kg1) << c.sharpness;
        EXPECT_EQ(s.k.KG2, c.kg2) << c.sharpness;
    }
}

TEST(ColourSetUp, NormalisationShift) {
    Coefficients identity;
    ASSERT_TRUE(identity.Run());
    // Largest element: the 1 of the last row.
    EXPECT_EQ(identity.k.SCL, 13);
    EXPECT_EQ(identity.k.SAT4, 4095);

    // An element of 2 or more times 16384 no longer fits int16_t, so the shift has to drop by one.
    Coefficients three;
    three.p.kR = 9; // composed red column of luma row 3 (times 1/0.999)... largest magnitude in [2, 4)
    three.p.kG = three.p.kB = 1;
    ASSERT_TRUE(three.Run());
    EXPECT_EQ(three.k.SCL, 12);
}

TEST(ColourSetUp, MatrixRounding) {
    Coefficients s;
    ASSERT_TRUE(s.Run());
    // Luma row: (1/3 k, 1/3 k, 1/3 k, k (1 - 0)... ) with k = 1/0.999, times 16384, nearest.
    const int16_t third = static_cast<int16_t>(std::round(16384.0 / 3 / 0.999));
    // 16384 / 3 / 0.999 = 5466.8, which rounds to 5467; truncation would give 5466 and fail here.
    EXPECT_EQ(s.k.MCR[0][0], third);
    EXPECT_EQ(s.k.MBG[0][0], third);
    EXPECT_EQ(s.k.MBG[0][1], third);
    EXPECT_EQ(s.k.MCR[0][1], static_cast<int16_t>(std::round(16384.0 / 0.999)));
    // Green-difference row: (-1/3, 2/3, -1/3) k; constant column sums to 0.
    EXPECT_EQ(s.k.MBG[1][1], static_cast<int16_t>(std::round(2 * 16384.0 / 3 / 0.999)));
    EXPECT_EQ(s.k.MCR[1][1], 0);
}

TEST(ColourSetUp, DetailFactorsFollowTheGains) {
    Coefficients equal;
    equal.p.sharpness = 2;
    ASSERT_TRUE(equal.Run());
    EXPECT_EQ(equal.k.KSR, equal.k.KSG);
    EXPECT_EQ(equal.k.KSB, equal.k.KSG);
    EXPECT_EQ(equal.k.KSG, 24576); // (1 + 2/4) 16384

    Coefficients gains;
    gains.p.kR = 2;
    gains.p.kB = 0.5;
    ASSERT_TRUE(gains.Run());
    // These factors go with the inverse of the gain: 16384 / 2 = 8192, while 16384 / 0.5 = 32768
    // is one past the int16_t range.
    EXPECT_EQ(gains.k.KSR, 8192);
    EXPECT_EQ(gains.k.KSB, 32767); // 32768 limited
}

TEST(ColourSetUp, GreyMosaicIgnoresWhiteBalance) {
    Coefficients grey, balanced;
    for (Coefficients* s : {&grey, &balanced}) {
        // Set in all fields, so the outcome does not hang on which of them InitMX reads.
        for (FLD& f : s->frame->record.fields)
            f.xmode.mode.zaMosaic = 0;
    }
    balanced.p.kR = 3;
    ASSERT_TRUE(grey.Run());
    ASSERT_TRUE(balanced.Run());
    EXPECT_EQ(0, std::memcmp(grey.k.MCR, balanced.k.MCR, sizeof grey.k.MCR));
    EXPECT_EQ(0, std::memcmp(grey.k.MBG, balanced.k.MBG, sizeof grey.k.MBG));
    // Every input counts a third towards every channel: the difference rows vanish.
    EXPECT_EQ(grey.k.MBG[1][0], 0);
    EXPECT_EQ(grey.k.MCR[2][0], 0);
}

TEST(ColourSetUp, RefusesMatricesTheKernelsCannotHold) {
    Coefficients zero;
    std::fill(std::begin(zero.p.matrix), std::end(zero.p.matrix), 0.0);
    EXPECT_FALSE(zero.Run());
    Coefficients huge;
    // The shift is 13 for a largest element in [1, 2) and loses one per doubling, so it is used up
    // long before 100000.
    huge.p.matrix[0] = 100000;
    EXPECT_FALSE(huge.Run());
}

} // namespace
