#include "sensors/mt9p031_timing.h"

#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/frame_records.h"
#include "platform/trace.h"
#include "sensors/cmos_sensor_common.h"

using namespace cmossensor;

namespace {

// The shortest shutter the chip integrates, in rows.
constexpr uint32_t kLeastShutterRows = 1;

// Minimum horizontal blanking by binning X (1, 2, 4) and binning Y (1, 2, 4).
constexpr uint16_t wHBmin[3][3] = {{450, 430, 420}, {796, 776, 766}, {1488, 1468, 1458}};

size_t BinIndex(int32_t bin) {
    return bin >= 4 ? 2 : bin >= 2 ? 1 : 0;
}

} // namespace

Mt9pTiming Mt9p031Timing(_CAMERA& cam, const Mt9pTimingInput& in) {
    Mt9pTiming out{};
    const uint32_t W = in.W, H = in.H, skipY = in.skipY, binY = in.binY;
    const double exposure = in.exposure;

    // Active columns and rows, both by the row skip factor.
    const uint32_t t = ActiveCount(W, skipY), l = ActiveCount(H, skipY);
    out.t = t;
    out.l = l;
    const double A = in.mhz * 1e6, E = 1.0 / A;
    const uint32_t K = H / skipY + 8;
    const double v = K;

    // Row length the bandwidth allows; no limit set allows any.
    int64_t hbBandwidth = 0;
    if (in.bandwidthMbps != 0 && t != 0) {
        const float rows = float(in.bandwidthMbps * 1e6 / (double(t) * (l + 8) * in.bits));
        const double c = float(A / rows) / v;
        hbBandwidth = int64_t(std::max(c, double(t)) - t) >> 1;
    }

    // The fastest row and frame.
    const double hbMin = wHBmin[BinIndex(in.modeBinX)][BinIndex(in.modeBinY)];
    const double rowFloor = 140.0 + 346.0 * binY;
    const double tRowMin =
        2 * E * std::max(t / 2.0 + std::max(double(std::min<int64_t>(hbBandwidth, 4095) + 1), hbMin), rowFloor);
    double F = 1.0 / (tRowMin * v);
    const double highest = F;
    const double P = SettleFrameRate(cam, F, exposure, in.takeHighest);

    // Horizontal blanking for a frame rate (none below 0), and the row time it gives.
    const auto blankFor = [&](double rate) {
        return std::max<int64_t>(std::min<int64_t>((int64_t(float(A / rate) / K) - int64_t(t)) >> 1, 4095), 0);
    };
    const auto rowTimeOf = [&](int64_t blank) {
        return 2 * E * std::max(std::max(double(blank + 1), hbMin) + t / 2.0, rowFloor);
    };
    const int64_t HB = blankFor(std::min(P, F));
    const double M = rowTimeOf(HB);
    out.HB = uint32_t(HB);
    out.M = M;

    // Vertical blanking for the frame rate.
    int64_t VB = 8;
    if (P < 1.0 / (K * M)) VB = std::clamp<int64_t>(int64_t(1.0 / (P * M) - double(H / skipY)), 8, 2047);
    out.VB = uint32_t(VB);
    W5_TRACE(1, "Vblanking %d tFr %f tVb %f\n", int(VB), exposure + VB * M, VB * M);

    // The slowest frame.
    const double slowRow = 2 * E * std::max(t / 2.0 + std::max(4096.0, hbMin), rowFloor);
    StoreSlowest(cam, (H / skipY + 2047) * slowRow);
    W5_TRACE(1, "exp %f tRow %f tRowM %f\n", exposure, M, slowRow);

    // Shutter width in whole rows, the nearest to the exposure: a window's longer rows then stay
    // within half a row of the full frame's exposure. The chip takes a width of 0 as 1 row, so
    // an exposure shorter than half a row asks for the row it gets.
    const double overhead = 2 * E * (208.0 * binY + 5);
    out.shutterWidth = uint32_t(std::max(double(kLeastShutterRows), std::round((exposure + overhead) / M)));
    out.exposure = std::max(0.0, out.shutterWidth * M - overhead);

    // The least exposure: the shortest shutter at the row time a short exposure gets, which no
    // longer lowers the frame rate (a long one lengthens the rows), so that asking for it
    // integrates it.
    const double shortRow = rowTimeOf(blankFor(std::min(in.takeHighest ? highest : P, highest)));
    StoreLeastExposure(cam, std::max(0.0, kLeastShutterRows * shortRow - overhead));
    return out;
}

int32_t Mt9p031GainCode(double g) {
    if (!(g >= 1.0) || g > 128.0) return -1;
    if (g <= 4.0) return int32_t(8 * g) & 0x7F;
    if (g < 4.25) return 32;
    if (g <= 8.0) return (int32_t(4 * g) & 0x7F) | 0x40;
    if (g < 9.0) return 96;
    return ((int32_t(g - 8) << 8) & 0x7F00) | 0x60;
}

int32_t Mt9p031DarkSide(tFLW* frame) {
    if (frame == nullptr || frame->data == nullptr || frame->pitch < 2) return 0;
    const auto* start = reinterpret_cast<const uint8_t*>(frame->data);
    const auto* record = reinterpret_cast<const uint8_t*>(frame);
    const uint64_t room = frame->allocSize > start - record ? uint64_t(frame->allocSize - (start - record)) : 0;
    const uint64_t p = frame->pitch / 2;
    const uint64_t held = room / frame->pitch;
    const uint32_t slot = std::min<uint32_t>(uint32_t(std::max(frame->currentSlot, 0)), 2);
    const uint64_t rows = std::min<uint64_t>(frame->fields[slot].xmode.windowHeight, held);
    if (held == 0) return 0;
    uint64_t line = 0;
    for (uint64_t i = 0; i < p; ++i)
        line += frame->data[i];
    uint64_t column = 0;
    for (uint64_t r = 0; r < rows; ++r)
        column += frame->data[r * p];
    const uint64_t lineMean = line / p;
    SetBlackLevel(*frame, double(rows > 0 ? std::min(lineMean, column / rows) : lineMean));
    return 0;
}
