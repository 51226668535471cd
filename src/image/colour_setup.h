// Colour set-up: turns the conversion parameters and the frame's mosaic, depth and black level
// into the coefficients of the demosaic and matrix kernels.
#pragma once

#include <cstdint>

#include "image/pixel_records.h"

// Coefficients of one colour conversion. Owned by the conversion, read-only for the kernels.
struct ColourCoefficients {
    uint16_t KR1, KR2, KG1, KG2, KB1, KB2; // demosaic main and sharpening weights
    int16_t KSR, KSG, KSB;                 // detail-transfer factors of IntX
    int16_t MCR[3][2];                     // rows Y, T, V: (red, constant)
    int16_t MBG[3][2];                     // rows Y, T, V: (blue, green)
    int32_t SCL;                           // right shift of the chroma rows
    float KS, SQ, KQ, BQ;                  // luma gain: max(KS, SQ + KQ / (y + BQ))
    float DQ, D1;                          // chroma gain: DQ gain + D1
    int16_t SAT4;                          // largest output value
};

inline constexpr uint16_t kDemosaicBias = 0xC000;
inline constexpr int16_t kMatrixConstant = 0x4000;

// Fits Gain(x) = c + b / (x + a) so that x Gain(x) follows the gamma curve at p0 and p1 and
// Gain(p2) = 1 (points in units of `full`).
void fk1a(double gamma, int p0, int p1, int p2, double& a, double& b, double& c, float full);

// Depth-aware form (field-header frame records). `black` is in units of the 12-bit scale.
// False when the composed matrix cannot be represented (all zero, or an element of 16384 or more).
bool InitMX(ColourCoefficients& k, const tFLW& frame, const tCCT& cct, double black);
// 12-bit form (za frame records).
bool InitMX(ColourCoefficients& k, const tFLWza& frame, const tCCT& cct);
