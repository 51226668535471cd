/*
 * Folds black level, white balance, mosaic correction and the caller's matrix into one 4x4 matrix,
 * then stores it as 16-bit integers with a shared binary exponent h. The same h scales the luma
 * gain curve, so matrix and curve have to be computed together. Both InitMX overloads reduce their
 * frame record to FrameInputs and hand over to SetUp, which takes the curve from fk1a. When SetUp
 * returns false, the coefficients have not been touched.
 */
#include "image/colour_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

using Mat = std::array<double, 16>;

constexpr Mat kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr Mat kSwapRedBlue{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
constexpr double kThird = 1.0 / 3.0;
constexpr Mat kGrey{kThird, kThird, kThird, 0, kThird, kThird, kThird, 0,
                    kThird, kThird, kThird, 0, 0,      0,      0,      1};
constexpr Mat kThreeByThree{1.75, -1, 0.25, 0, -0.5, 2, -0.5, 0, 0.25, -1, 1.75, 0, 0, 0, 0, 1};
constexpr Mat kLumaDifferences{kThird,  kThird,  kThird,     0, -kThird, 2 * kThird, -kThird, 0,
                               -kThird, -kThird, 2 * kThird, 0, 0,       0,          0,       1};

Mat Multiply(const Mat& l, const Mat& r) {
    Mat p{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int n = 0; n < 4; ++n)
                p[i * 4 + j] += l[i * 4 + n] * r[n * 4 + j];
    return p;
}

Mat Diagonal(double a, double b, double c) {
    return Mat{a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, 1};
}

// Nearest integer, ties away from zero, limited to the signed 16-bit range.
int16_t RoundToI16(double v) {
    // NaN would pass through std::clamp, and casting it to an integer is undefined.
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

uint16_t Weight(double v) {
    return static_cast<uint16_t>(std::min(65535.0, std::trunc(v + 0.5)));
}

enum class Form { DepthAware, TwelveBit };

struct FrameInputs {
    int depth; // data depth the kernels work at
    int mosaic;
    double black; // in units of the 12-bit scale
};

bool SetUp(ColourCoefficients& k, const tCCT& cct, const FrameInputs& in, Form form) {
    // The limit 5.99 keeps the weights within 16 bits: KG1 reaches (1 + 2.995) * 16384 = 65454,
    // while 6 would give 65536.
    const double s = std::clamp(cct.sharpness, 0.0, 5.99);
    const double tau = std::max(std::min(cct.sharpness, 5.99), -2.5);
    const double b = in.black / 4096;
    const double kb = 1 / (0.999 - b);

    Mat p = kIdentity;
    // A sensor without a mosaic (code 0) gives grey pixels in both forms: demosaicing its
    // samples as a mosaic tints every edge of the picture.
    if (in.mosaic == 0) p = kGrey;
    if (in.mosaic == 4 || (form == Form::DepthAware && in.mosaic == 5)) p = kSwapRedBlue;
    // The bias 0xC000 reads as -16384 in signed 16 bits, which is -1 at the kernels' full scale of
    // 4 * 4096, so adding 1 - b leaves x - b. This has to follow the choice of p, which replaces
    // the whole matrix.
    for (int row = 0; row < 3; ++row)
        p[row * 4 + 3] = 1 - b;
    Mat a = Multiply(Diagonal(kb, kb, kb), p);
    if (in.mosaic == 3) a = Multiply(kThreeByThree, a);
    if (in.mosaic != 0) a = Multiply(Diagonal(cct.kR, cct.kG, cct.kB), a);
    Mat user;
    std::copy(std::begin(cct.matrix), std::end(cct.matrix), user.begin());
    a = Multiply(kLumaDifferences, Multiply(user, a));

    double m = 0;
    for (double v : a)
        m = std::max(m, std::fabs(v));
    if (!std::isfinite(m) || m == 0) return false;
    int exponent;
    // frexp splits m into a fraction in [0.5, 1) and a power of two, so m * 2^h lies in [1, 2) and
    // the largest element fills the 16-bit range. For m = 3 the exponent is 2, h is -1, the stored
    // value is 1.5 * 16384 = 24576 and SCL is 12.
    std::frexp(m, &exponent);
    const int h = -(exponent - 1);
    if (13 + h < 0 || 13 + h > 31) return false;
    for (int row = 0; row < 3; ++row) {
        const double* r = &a[row * 4];
        k.MCR[row][0] = RoundToI16(std::ldexp(r[0], h) * 16384);
        k.MCR[row][1] = RoundToI16(std::ldexp(r[3], h) * 16384);
        k.MBG[row][0] = RoundToI16(std::ldexp(r[2], h) * 16384);
        k.MBG[row][1] = RoundToI16(std::ldexp(r[1], h) * 16384);
    }
    k.SCL = 13 + h;

    k.KR1 = k.KB1 = Weight((1 + 0.333333 * s) * 16384);
    k.KR2 = k.KB2 = Weight(10922.655744 * s);
    k.KG1 = Weight((1 + 0.5 * s) * 16384);
    k.KG2 = Weight(8192 * s);
    k.SAT4 = static_cast<int16_t>(form == Form::DepthAware ? (1 << in.depth) - 1 : 4095);

    const double q = (1 + (form == Form::DepthAware ? tau / 4 : tau / 2.5)) * 16384;
    k.KSG = RoundToI16(q);
    k.KSR = RoundToI16(q * cct.kG / cct.kR);
    k.KSB = RoundToI16(q * cct.kG / cct.kB);

    const float full = form == Form::DepthAware ? static_cast<float>(1 << in.depth) : 4096.0f;
    const double f = full;
    double ga, gb, gc;
    if (form == Form::DepthAware)
        fk1a(cct.gammaY, static_cast<int>(f / 13.65), static_cast<int>(0.5 * f), static_cast<int>(f), ga, gb,
             gc, full);
    else
        fk1a(cct.gammaY, 300, 1500, 4096, ga, gb, gc, full);
    // With y = x * f * e, SQ + KQ / (y + BQ) equals (gc + gb / (x + ga)) / e, and KS is a gain of
    // 1 on that scale. DQ multiplies e back out, so the chroma gain becomes 8192 * (gammaC * gain
    // + 1 - gammaC).
    const double e = std::ldexp(1.0, h + 16);
    k.BQ = static_cast<float>(ga * f * e);
    k.KQ = static_cast<float>(gb * f);
    k.SQ = static_cast<float>(gc / e);
    k.KS = static_cast<float>(1 / e);
    k.DQ = static_cast<float>(8192 * e * cct.gammaC);
    k.D1 = static_cast<float>(8192 * (1 - cct.gammaC));
    return true;
}

} // namespace

void fk1a(double gamma, int p0, int p1, int p2, double& a, double& b, double& c, float full) {
    // At gamma 1 both y0 and y1 would be 0, and q would be 0 / 0.
    if (gamma > 0.999) { // linear: no curve to fit
        a = 1000000;
        b = 1;
        c = 1;
        return;
    }
    const double f = full;
    const double x0 = p0 / f, x1 = p1 / f, x2 = p2 / f;
    const double r = std::pow(0.018, gamma);
    const double slope = gamma * std::pow(0.018, gamma - 1);
    const double o = 0.018 * slope;
    const double t = f / ((1 - r + o) * f);
    // A straight line through the origin below 0.018 and a shifted power above it; the offset o
    // makes them meet there, and t maps full scale to itself.
    auto curve = [&](double x, int p) {
        return x < 0.018 ? t * slope * p : f * t * (std::pow(x, gamma) - r + o);
    };
    const double u0 = curve(x0, p0);
    const double u1 = curve(x1, p1);
    const double y0 = u0 / p0 - 1;
    const double y1 = u1 / p1 - 1;
    const double q = y0 / y1;
    // Gain(x) - 1 is b * (1 / (x + a) - 1 / (x2 + a)). The quotient q cancels b, which leaves a
    // linear equation for a.
    a = (x1 * (x2 - x0) - q * x0 * (x2 - x1)) / (q * (x2 - x1) - (x2 - x0));
    b = y0 / (1 / (a + x0) - 1 / (a + x2));
    c = 1 - b / (x2 + a);
}

bool InitMX(ColourCoefficients& k, const tFLW& frame, const tCCT& cct, double black) {
    const uint32_t depth = FrameDepth(frame);
    // 14-bit samples count as 12-bit, because the demosaic kernels shift them right by 2 as they
    // read.
    const FrameInputs in{depth == 14 ? 12 : static_cast<int>(depth),
                         frame.fields[frame.currentSlot].xmode.mode.zaMosaic, black};
    return SetUp(k, cct, in, Form::DepthAware);
}

bool InitMX(ColourCoefficients& k, const tFLWza& frame, const tCCT& cct) {
    double black;
    std::memcpy(&black, frame.perFrame, sizeof black);
    return SetUp(k, cct, FrameInputs{12, frame.mosaic, black}, Form::TwelveBit);
}
