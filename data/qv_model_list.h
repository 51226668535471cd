// The high-level interface's part of the model catalogue (model_catalogue.h): which models
// have the HDR modes and the large look-up table, how each model's hardware modes map to
// downsampling factors, the minimum bandwidth of the USB 3.0 models, the models with
// particular bit depths, and how many images after a mode change the automatic exposure and
// gain leaves unmeasured. Our own data, like the catalogue; see data/README.md.
#pragma once

#include <cstdint>

#include "model_catalogue.h"

namespace w5data {

// Model codes of the USB 3.0 cameras whose sensor has the piecewise-linear HDR modes: every
// CMV sensor (CMV2000, CMV4000 and CMV300).
inline constexpr uint32_t kHdrModelCodes[] = {ModelCode("U3C2"), ModelCode("U3C4"), ModelCode("U3C3")};

// Device names of the models whose look-up table has 4096 entries (the others' has 1024).
inline constexpr const char* kLut4096Models[] = {"W5-PX-P5M", "W5-PX-E5M"};

// The PCI Express model whose sensor gives 12-bit data (the others give 10).
inline constexpr uint32_t kPcie12BitModelCode = ModelCode("PXP5");

// The USB 3.0 models (model ids) that output up to 12 bits (the others up to 10).
inline constexpr uint32_t kUsb30Output12BitModelIds[] = {45, 46};

// A model's downsampling: the largest binning and skipping factors and the number of tap rows.
struct QvModelModes {
    uint32_t modelId;
    uint8_t binningMax;
    uint8_t skippingMax;
    uint8_t tapRows;
};

// One cell of a model's mode table: hardware mode `mode` for downsampling type `type`
// (0 binning, 1 skipping), row `row` (0 the 8-bit modes, 1 + taps the modes of that many
// taps) and factor `factor` (1..8).
struct QvModeCell {
    uint32_t modelId;
    uint8_t type;
    uint8_t row;
    uint8_t factor;
    uint8_t mode;
};

inline constexpr QvModelModes kQvModelModes[] = {
    {11, 2, 1, 1}, {12, 2, 1, 1}, {13, 2, 1, 1}, {14, 4, 1, 1}, // IEEE 1394
    {21, 1, 2, 1}, {22, 1, 2, 1},                               // USB 2.0
    {31, 1, 2, 1}, {32, 1, 2, 1}, {33, 2, 1, 1},                // PCI Express
    {41, 1, 2, 1}, {42, 1, 2, 1}, {44, 1, 2, 1}, {45, 1, 1, 1}, // USB 3.0
    {46, 1, 1, 1}, {47, 1, 1, 1}, {51, 1, 2, 1},
};

// The profiles' modes: full frame at factor 1, binning or 2 x 2 skipping at factor 2. The CMV
// sensors neither skip nor bin: factor 1 only. Row 0 holds the PCI Express MT9V034 camera's
// 8-bit full frame (it bins where the others skip) and the CMV2000 colour camera's 8-bit full
// frame, which its 8-bit raw output takes (its full frame's raw record has 16-bit samples); the
// other 8-bit modes are windows, which would shrink the image of an 8-bit output. The za camera (ICX285) describes its
// modes from its profile keys, not from mode rows: mode 1 is its full frame, 0 and 7 its
// progressive 2 x 2 and 4 x 4 binning.
inline constexpr QvModeCell kQvModeCells[] = {
    {11, 0, 2, 1, 0}, {11, 0, 2, 2, 1}, {11, 1, 2, 1, 0},                   // KAI-4021
    {12, 0, 2, 1, 0}, {12, 0, 2, 2, 1}, {12, 1, 2, 1, 0},                   // KAI-1003
    {13, 0, 2, 1, 0}, {13, 0, 2, 2, 1}, {13, 1, 2, 1, 0},                   // KAI-11002
    {14, 0, 2, 1, 1}, {14, 0, 2, 2, 0}, {14, 0, 2, 4, 7}, {14, 1, 2, 1, 1}, // ICX285
    {21, 0, 2, 1, 0}, {21, 1, 2, 1, 0}, {21, 1, 2, 2, 1},                   // MT9P031
    {22, 0, 2, 1, 0}, {22, 1, 2, 1, 0}, {22, 1, 2, 2, 1},                   // MT9J003
    {31, 0, 2, 1, 0}, {31, 1, 2, 1, 0}, {31, 1, 2, 2, 1},                   // MT9P031
    {32, 0, 2, 1, 0}, {32, 1, 2, 1, 0}, {32, 1, 2, 2, 1},                   // EV76C560
    {33, 0, 2, 1, 0}, {33, 0, 0, 1, 2}, {33, 0, 2, 2, 1}, {33, 1, 2, 1, 0}, // MT9V034
    {41, 0, 2, 1, 0}, {41, 1, 2, 1, 0}, {41, 1, 2, 2, 1},                   // VITA1300
    {42, 0, 2, 1, 0}, {42, 1, 2, 1, 0}, {42, 1, 2, 2, 1},                   // EV76C560
    {44, 0, 2, 1, 0}, {44, 1, 2, 1, 0}, {44, 1, 2, 2, 1},                   // EV76C570
    {45, 0, 2, 1, 0}, {45, 0, 0, 1, 1}, {45, 1, 2, 1, 0},                   // CMV2000
    {46, 0, 2, 1, 0}, {46, 1, 2, 1, 0},                                     // CMV4000
    {47, 0, 2, 1, 0}, {47, 1, 2, 1, 0},                                     // CMV300
    {51, 0, 2, 1, 0}, {51, 1, 2, 1, 0}, {51, 1, 2, 2, 1},                   // the virtual camera
};

// Minimum bandwidth of a group of USB 3.0 models in Mbit/s: with 8-bit modes and with the
// others (twice as much). Models of no group need kQvDefaultMinBandwidth.
struct QvBandwidthGroup {
    uint32_t modelIds[4]; // 0 = unused
    uint32_t min8Bit;
    uint32_t min;
};
inline constexpr QvBandwidthGroup kQvBandwidthGroups[] = {
    {{41, 0, 0, 0}, kVita1300LeastMbitPer8Bits, 2 * kVita1300LeastMbitPer8Bits}, // 1.3 megapixels
    {{42, 44, 51, 0}, 150, 300},                                                // 1.3 and 2 megapixels
    {{45, 46, 0, 0}, 400, 800},   // 2 and 4 megapixels at high rates
};
inline constexpr uint32_t kQvDefaultMinBandwidth = 200;

// Images after a mode change that the automatic exposure and gain leaves unmeasured, by model
// id: the sensors whose first frames after a change do not yet show the new exposure fully.
// Any model not listed: 0.
struct AeagSettleRow {
    uint32_t modelId;
    uint32_t frames;
};
inline constexpr AeagSettleRow kAeagSettleFrames[] = {
    {45, 3}, // CMV2000
    {46, 3}, // CMV4000
    {47, 3}, // CMV300
    {42, 1}, // EV76C560
    {44, 1}, // EV76C570
};

} // namespace w5data
