// The MT9J003 driver of the USB 2.0 cameras.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb20/usb20_sensor_common.h"
#include "sensors/usb20/usb20_sensors.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"

using namespace usb20sensor;

namespace {

enum : uint16_t {
    kAnalogueGain = 0x305E,
    kResetRegister = 0x301A,
    kGroupedHold = 0x3022,
    kFrameLines = 0x300A,
    kLineLength = 0x300C,
    kCoarseIntegration = 0x3012,
    kFineIntegration = 0x3014,
    kFineCorrection = 0x3010,
    kReadMode = 0x3040,
    kXStart = 0x0344,
    kYStart = 0x0346,
    kXEnd = 0x0348,
    kYEnd = 0x034A,
    kXOutput = 0x034C,
    kYOutput = 0x034E,
    kLineBlank = 0x1148,
    kFrameBlank = 0x114A,
    kDataPedestal = 0x301E,
};

struct Write {
    uint16_t reg, value;
};
constexpr Write kEnableFirst[] = {{0x301A, 0x11D9}, {0x301A, 0x11D8}, {0x3026, 0x23F0}, {0x0300, 6},
                                  {0x0302, 2},      {0x0304, 2},      {0x030A, 2},      {0x0308, 12},
                                  {0x0306, 64},     {0x3016, 0x0111}, {0x3064, 0x0805}, {kDataPedestal, 168},
                                  {0x31AE, 0x0301}};
constexpr Write kEnableSecond[] = {{0x316C, 0x0429}, {0x3174, 0x8000}, {0x3E40, 0xDC05}, {0x3E42, 0x6E22},
                                   {0x3E44, 0xDC22}, {0x3E46, 0xFF00}, {0x3ED4, 0xF998}, {0x3ED6, 0x9789},
                                   {0x3EDE, 0xE438}, {0x3EE0, 0xA43F}, {0x3EE2, 0xA4B7}, {0x3EEC, 0x1C2C}};

// Row timing of a mode: full resolution, or binned / skipped.
struct RowTiming {
    uint32_t fineCorrection, readMode, minFine, fineMargin, minLineLength, minLineBlank;
};

// The odd increments step over the pairs that binning or skipping leave out (a skip mode with
// the binning factor alone would read every pair and crop); binning sums them in.
RowTiming RowTimingOf(uint32_t binX, uint32_t binY, uint32_t skipX, uint32_t skipY) {
    if (binX == 1 && skipX == 1) return {156, 0x41, 1010, 638, 1648, 3968};
    const uint32_t increments = (2 * binX * skipX - 1) << 6 | (2 * binY * skipY - 1);
    return {308, increments | (binX > 1 || binY > 1 ? 0x400u : 0u), 1970, 1294, 3264, 2040};
}

constexpr uint32_t kMaxLineBlank = 0xFFFF, kMinFrameBlank = 143;

// The analogue gain word of a linear gain; -1 below 1, where the sensor has no code.
int32_t GainWord(double g) {
    const int32_t d = int32_t(g / 32);
    const double r = g - d;
    uint32_t code = 0, initial = 0;
    if (r >= 16) {
        code = 0xDC0, initial = uint32_t(4 * r);
    } else if (r >= 8) {
        code = 0xCC0, initial = uint32_t(8 * r);
    } else if (r >= 4) {
        code = 0xC40, initial = uint32_t(16 * r);
    } else if (r >= 2) {
        code = 0x840, initial = uint32_t(32 * r);
    } else if (r >= 1) {
        code = 0x40, initial = uint32_t(64 * r);
    } else {
        return -1;
    }
    return int32_t(uint32_t(d + 1) << 12 | code | std::min(initial, 127u));
}

} // namespace

void ZE_MT9J_InitFtbl(DeviceHandle* h) {
    h->sensorOps = CmosSensorOps(StartVideoStreamZEK2, StopVideoStreamZEK2, SetMode2DeviceZEK2, EnableSensorZEK2,
                                  DisableSensorZEK2, DarkSideInfoZEK2);
}

int32_t DarkSideInfoZEK2(DeviceHandle* h, _CAMERA*, tFLW* frame) {
    if (frame == nullptr) return 0;
    // The sensor adds its data pedestal, given on the 12-bit scale, to every sample.
    const uint32_t pedestal = Bus{Usb20Of(h), kI2cSensorWide}.read(kDataPedestal);
    const uint32_t depth = FrameDepth(*frame);
    SetBlackLevel(*frame, double(depth == 8 ? pedestal >> 4 : depth == 10 ? pedestal >> 2 : pedestal));
    return 0;
}

int32_t EnableSensorZEK2(DeviceHandle* h, _CAMERA*) {
    const Bus bus{Usb20Of(h), kI2cSensorWide};
    bus.fpga(kFpgaClockWord, 10000);
    bus.fpga(kFpgaSensorControl, 7);
    bus.fpga(kFpgaSensorControl, 3);
    Sleep(1);
    static_cast<void>(bus.read(0x3ED8));
    for (const Write& w : kEnableFirst)
        bus.sensor(w.reg, w.value);
    Sleep(1);
    for (const Write& w : kEnableSecond)
        bus.sensor(w.reg, w.value);
    return 0;
}

int32_t DisableSensorZEK2(DeviceHandle* h) {
    Bus{Usb20Of(h), kI2cSensorWide}.sensor(kResetRegister, 0x1010);
    return 1;
}

int32_t StartVideoStreamZEK2(DeviceHandle* h, int32_t, _CAMERA*) {
    Bus{Usb20Of(h), kI2cSensorWide}.sensor(kResetRegister, 0x11DC);
    return 0;
}

int32_t StopVideoStreamZEK2(DeviceHandle* h) {
    Bus{Usb20Of(h), kI2cSensorWide}.sensor(kResetRegister, 0x11C8);
    return 0;
}

int32_t SetMode2DeviceZEK2(DeviceHandle* h, _CAMERA* cam, tXMODE& e) {
    const Bus bus{Usb20Of(h), kI2cSensorWide};
    const tMODE& m = e.mode;
    const ModeInputs in = InputsOf(e);
    const bool direct = in.direct;
    const uint32_t binX = in.binX, binY = in.binY, skipX = in.skipX, skipY = in.skipY;
    const uint32_t x0 = in.x0, W = in.W, y0 = in.y0, H = in.H;
    const double exposure = e.exposure;

    // 1. Hold the sensor's parameters.
    bus.fpga(kFpgaHold, 1);
    bus.fpga(kFpgaSensorControl, 3);
    const uint16_t reset = bus.read(kResetRegister);
    bus.sensor(kGroupedHold, 1);

    // 2. and 3. Row timing and window.
    const RowTiming rt = RowTimingOf(binX, binY, skipX, skipY);
    if (!direct) {
        bus.sensor(kFineCorrection, rt.fineCorrection);
        bus.sensor(kReadMode, rt.readMode | (cam->sensor.verticalFlip ? 0x8000u : 0u) |
                                  (cam->sensor.horizontalFlip ? 0x4000u : 0u));
        bus.sensor(kXStart, x0);
        bus.sensor(kXEnd, x0 + W - (2 * skipX - 1));
        bus.sensor(kXOutput, W / skipX);
        bus.sensor(kYStart, y0);
        bus.sensor(kYEnd, y0 + H - (2 * skipY - 1));
        bus.sensor(kYOutput, H / skipY);
    }

    // 4. and 5. Clock and trigger.
    const double f = m.Frequency > 0 ? 2.0 * ModeClockMHz(m.Frequency, 32) : 64.0;
    if (e.trigger == 1 || e.trigger == 4) {
        const uint32_t G = bus.read(0x3160) + uint32_t(exposure * f * 1000000 / 128);
        bus.sensor(0x315E, 0x20);
        bus.sensor(0x3166, G & 0xFFFF);
        bus.sensor(0x3168, G >> 16);
        bus.sensor(0x3046, 0x0600);
        bus.fpga(kFpgaTrigger, e.trigger == 4 ? 2 : e.familyWords[kCmosTriggerInverted] ? 8 : 0);
        bus.sensor(0x3048, uint32_t(exposure * f * 1000000 / 512));
        bus.sensor(0x3026, 0x2170);
    } else {
        bus.fpga(kFpgaTrigger, 1);
        bus.sensor(0x3046, 0x0600);
        bus.sensor(0x3026, 0x23F0);
    }

    // 6. The highest frame rate the line length and the bus allow.
    const uint32_t rows = H / skipY, t = ActiveCount(W, skipY), l = ActiveCount(H, skipY);
    const double K = kMinFrameBlank + rows, A = f * 1e6;
    double c = t;
    if (cam->busSpeedLimit != 0 && t != 0 && BusBits(*cam) != 0)
        c = float(A / float(cam->busSpeedLimit * 1e6 / (double(t) * (l + kMinFrameBlank) * BusBits(*cam)))) / K;
    const double blank = std::clamp(std::max(c, double(t)) - t, double(rt.minLineBlank), double(kMaxLineBlank));
    const double lineLength0 = std::max(blank + t, double(rt.minLineLength));
    double F = 1.0 / (lineLength0 / A * K);
    const double P = SettleFrameRate(*cam, F, exposure);

    // 7. Line length and vertical blanking for the frame rate; both land in 16-bit registers, so
    // a slow rate takes the longest line and the rest in blank rows.
    const int64_t longestBlank = std::max<int64_t>(int64_t(kMaxLineBlank) - t, rt.minLineBlank);
    const int64_t lineBlank =
        std::clamp<int64_t>(int64_t(float(A / std::min(P, F)) / K) - int64_t(t), rt.minLineBlank, longestBlank);
    const int64_t LL = std::max<int64_t>(lineBlank + t, rt.minLineLength);
    const double M = LL / A;
    int64_t VB = kMinFrameBlank;
    if (P < 1.0 / (K * M))
        VB = std::clamp<int64_t>(int64_t(1.0 / (P * M) - rows), kMinFrameBlank, std::max<int64_t>(0xFFFF - rows, kMinFrameBlank));
    StoreSlowest(*cam, (rows + 0xFFFF) * std::max<double>(rt.minLineLength, t + 0xFFFF) / A);
    W5_TRACE(1, "Vblanking %d tFr %f tVb %f\n", int(VB), exposure + VB * M, VB * M);
    W5_TRACE(1, "exp %f tRow %f tRowM %f\n", exposure, M, std::max<double>(rt.minLineLength, t + 0xFFFF) / A);

    // 8. Frame and line registers.
    bus.sensor(kFrameLines, uint32_t(rows + VB));
    bus.sensor(kLineLength, uint32_t(LL));
    bus.sensor(kLineBlank, uint32_t(lineBlank));
    bus.sensor(kFrameBlank, uint32_t(VB));

    // 9. Integration in whole rows and the rest in pixel clocks, counted from the exposure's
    // nearest whole clock: the same exposure then integrates the same clocks whatever the row
    // length (a window's longer rows), where a division left at x.999 would lose one.
    const int64_t clocks = std::llround(std::max(0.0, exposure) * A);
    const auto coarse = uint32_t(std::min<int64_t>(clocks / LL, UINT32_MAX));
    const auto fine = uint32_t(std::clamp<int64_t>(clocks - int64_t(coarse) * LL, rt.minFine, LL - rt.fineMargin));
    bus.sensor(kCoarseIntegration, coarse);
    bus.sensor(kFineIntegration, fine);
    StoreIntegration(e, (double(coarse) * double(LL) + fine) / A);
    // The least: no whole row and the least fine integration, whatever the line length.
    StoreLeastExposure(*cam, rt.minFine / A);
    W5_TRACE(1, "exp c %d exp f %f\n", int(coarse), double(fine));

    // 10. Gain.
    if (const int32_t word = GainWord(std::pow(10.0, e.gainDb / 20.0)); word >= 0) bus.sensor(kAnalogueGain, uint32_t(word));

    // 11. Format, slot and release of the hold.
    bus.fpga(kFpgaOutputFormat, OutputFormat(cam->sensor.sensorDataBits));
    // The next request takes the next ring entry, as on the MT9P031: fields still in flight
    // name this one.
    bus.fpga(kFpgaModeSlot, e.ringIndex);
    cam->modeRingNext = (cam->modeRingNext + 1) & 0xFF;
    bus.sensor(kResetRegister, reset | 2u);
    bus.sensor(kGroupedHold, 0);
    bus.fpga(kFpgaSensorControl, 3);
    bus.fpga(kFpgaHold, 0);
    return 0;
}
