// The MT9P031 driver of the USB 2.0 cameras.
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

// Sensor registers.
enum : uint8_t {
    kRowStart = 1,
    kColumnStart = 2,
    kRowSize = 3,
    kColumnSize = 4,
    kHorizontalBlank = 5,
    kVerticalBlank = 6,
    kOutputControl = 7,
    kShutterUpper = 8,
    kShutterLower = 9,
    kPixelClockControl = 10,
    kRestart = 11,
    kShutterDelay = 12,
    kReset = 13,
    kPllControl = 16,
    kPllConfig1 = 17,
    kPllConfig2 = 18,
    kReadMode1 = 30,
    kReadMode2 = 32,
    kRowAddressMode = 34,
    kColumnAddressMode = 35,
    kTestPattern = 48,
    kGlobalGain = 53,
};

// FPGA registers of this driver alone.
enum : uint8_t {
    kFpgaStrobe = 17,
    kFpgaRowTime = 18,
    kFpgaTriggerDelay = 19,
    kFpgaStrobeRows = 20,
    kFpgaStream = 21,
};

// Minimum horizontal blanking by binning X (1, 2, 4) and binning Y (1, 2, 4).
constexpr uint16_t wHBmin[3][3] = {{450, 430, 420}, {796, 776, 766}, {1488, 1468, 1458}};

struct Pll {
    uint32_t mhz;
    uint16_t config1, config2;
};
constexpr Pll kPlls[] = {{32, 0x4007, 5}, {40, 0x5007, 5}, {56, 0x1C02, 3}, {64, 0x2002, 3},
                         {72, 0x1801, 3}, {80, 0x2802, 3}, {88, 0x2C02, 3}, {96, 0x2003, 1}};
constexpr Pll kDefaultPll{48, 0x1001, 3};

Pll PllOf(uint32_t mhz) {
    for (const Pll& p : kPlls)
        if (p.mhz == mhz) return p;
    return kDefaultPll;
}

size_t BinIndex(int32_t bin) {
    return bin >= 4 ? 2 : bin >= 2 ? 1 : 0;
}

// Address mode: 0 without binning and skipping, else skip - 1 | (bin - 1) << 4.
uint16_t AddressMode(uint32_t bin, uint32_t skip) {
    return bin == 1 && skip == 1 ? 0 : uint16_t((skip - 1) | (bin - 1) << 4);
}

} // namespace

int32_t Mt9p031GainCode(double g) {
    if (!(g >= 1.0) || g > 128.0) return -1;
    if (g <= 4.0) return int32_t(8 * g) & 0x7F;
    if (g < 4.25) return 32;
    if (g <= 8.0) return (int32_t(4 * g) & 0x7F) | 0x40;
    if (g < 9.0) return 96;
    return ((int32_t(g - 8) << 8) & 0x7F00) | 0x60;
}

void ZE_MT9P_InitFtbl(DeviceHandle* h) {
    h->sensorOps = Usb20SensorOps(StartVideoStreamZEK1, StopVideoStreamZEK1, SetMode2DeviceZEK1, EnableSensorZEK1,
                                  DisableSensorZEK1, DarkSideInfoZEK1);
}

int32_t DarkSideInfoZEK1(DeviceHandle*, _CAMERA*, tFLW* frame) {
    if (frame == nullptr || frame->data == nullptr || frame->pitch < 2) return 0;
    // The rows the record holds: the mean of the first one and the mean of each row's first
    // pixel over the field's window rows, the smaller of the two integer means.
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

int32_t EnableSensorZEK1(DeviceHandle* h, _CAMERA*) {
    const Bus bus{Usb20Of(h), kI2cSensor};
    bus.fpga(kFpgaClockWord, 40000);
    bus.fpga(kFpgaSensorControl, 5);
    bus.fpga(kFpgaSensorControl, 1);
    bus.sensor(kOutputControl, 0x1F82);
    return 0;
}

int32_t DisableSensorZEK1(DeviceHandle* h) {
    Bus{Usb20Of(h), kI2cSensor}.sensor(kOutputControl, 0x1F80);
    return 1;
}

int32_t StartVideoStreamZEK1(DeviceHandle* h, int32_t, _CAMERA*) {
    const Bus bus{Usb20Of(h), kI2cSensor};
    bus.sensor(kPixelClockControl, 0x8000);
    bus.sensor(kReadMode2, 0x2040);
    bus.sensor(kOutputControl, 0x1F82);
    bus.sensor(kPllControl, 0x51);
    Sleep(2);
    bus.sensor(kPllControl, 0x53);
    bus.fpga(kFpgaStream, 1);
    bus.sensor(kRestart, 1);
    return 0;
}

int32_t StopVideoStreamZEK1(DeviceHandle* h) {
    const Bus bus{Usb20Of(h), kI2cSensor};
    bus.sensor(kReset, 1);
    bus.sensor(kReset, 0);
    bus.sensor(kOutputControl, 0);
    bus.fpga(kFpgaStream, 0);
    return 0;
}

int32_t SetMode2DeviceZEK1(DeviceHandle* h, _CAMERA* cam, tXMODE& e) {
    Usb20Device& d = Usb20Of(h);
    const Bus bus{d, kI2cSensor};
    const tMODE& m = e.mode;
    const ModeInputs in = InputsOf(e);
    const bool direct = in.direct;
    const uint32_t binX = in.binX, binY = in.binY, skipX = in.skipX, skipY = in.skipY;
    const uint32_t x0 = in.x0, W = in.W, y0 = in.y0, H = in.H;
    const double exposure = e.exposure;

    // 1. Pause.
    bus.fpga(kFpgaHold, 1);
    bus.fpga(kFpgaSensorControl, 1);
    bus.sensor(kRestart, 3);

    // 2. Trigger and geometry.
    const uint32_t shutter = cam->usb20.shutterType;
    const bool triggered = e.trigger == 1 || e.trigger == 4;
    uint32_t readMode = 0;
    if (!direct) {
        if (triggered) {
            bus.fpga(kFpgaTrigger, e.trigger == 4 ? 2 : e.familyWords[kCmosTriggerInverted] ? 8 : 0);
            bus.sensor(kTestPattern, 1);
            readMode = shutter == 1 ? 0x4112 : 0x4196;
        } else {
            bus.fpga(kFpgaTrigger, 1);
            bus.sensor(kTestPattern, 0);
            readMode = 0x4003;
        }
        bus.sensor(kReadMode1, readMode);
        bus.sensor(kColumnAddressMode, AddressMode(binX, skipX));
        bus.sensor(kRowAddressMode, AddressMode(binY, skipY));
        bus.sensor(kColumnStart, x0);
        bus.sensor(kColumnSize, W - 1);
        bus.sensor(kRowStart, y0);
        bus.sensor(kRowSize, H - 1);
    }

    // 3. Active columns and rows, both by the row skip factor.
    const uint32_t t = ActiveCount(W, skipY), l = ActiveCount(H, skipY);

    // 4. Clock: one step lower on 512-byte packets.
    uint32_t mhz = ModeClockMHz(m.Frequency, 48);
    if (d.largePacket == 0 && mhz >= 40 && mhz <= 96 && mhz % 8 == 0) mhz -= 8;
    cam->pixelClockMHz = mhz;
    const double A = mhz * 1e6, E = 1.0 / A;
    const uint32_t K = H / skipY + 8;
    const double v = K;

    // 5. Row length the bandwidth allows; no limit set allows any.
    const uint32_t bits = std::max(BusBits(*cam), 8u);
    int64_t hbBandwidth = 0;
    if (cam->busSpeedLimit != 0 && t != 0) {
        const float rows = float(cam->busSpeedLimit * 1e6 / (double(t) * (l + 8) * bits));
        const double c = float(A / rows) / v;
        hbBandwidth = int64_t(std::max(c, double(t)) - t) >> 1;
    }

    // 6. The fastest row and frame.
    const double hbMin = wHBmin[BinIndex(m.dwBinX)][BinIndex(m.dwBinY)];
    const double rowFloor = 140.0 + 346.0 * binY;
    const double tRowMin =
        2 * E * std::max(t / 2.0 + std::max(double(std::min<int64_t>(hbBandwidth, 4095) + 1), hbMin), rowFloor);
    double F = 1.0 / (tRowMin * v);
    const double P = SettleFrameRate(*cam, F, exposure);

    // 7. Horizontal blanking for the frame rate, and the row time.
    const int64_t HB = std::min<int64_t>((int64_t(float(A / std::min(P, F)) / K) - int64_t(t)) >> 1, 4095);
    const double M = 2 * E * std::max(std::max(double(HB + 1), hbMin) + t / 2.0, rowFloor);
    bus.fpga(kFpgaRowTime, uint32_t(std::min<int64_t>(int64_t(48000000 * M), 0x3FFF)));

    // 8. Vertical blanking for the frame rate.
    int64_t VB = 8;
    if (P < 1.0 / (K * M)) VB = std::clamp<int64_t>(int64_t(1.0 / (P * M) - double(H / skipY)), 8, 2047);
    W5_TRACE(1, "Vblanking %d tFr %f tVb %f\n", int(VB), exposure + VB * M, VB * M);

    // 9. The slowest frame.
    const double slowRow = 2 * E * std::max(t / 2.0 + std::max(4096.0, hbMin), rowFloor);
    const double slowest = (H / skipY + 2047) * slowRow;
    StoreSlowest(*cam, slowest);
    W5_TRACE(1, "exp %f tRow %f tRowM %f\n", exposure, M, slowRow);

    // 10. Blanking and shutter width.
    bus.sensor(kHorizontalBlank, uint32_t(std::max<int64_t>(HB, 0)));
    bus.sensor(kVerticalBlank, uint32_t(VB));
    const auto width = uint32_t(std::max(0.0, (exposure + 2 * E * (208.0 * binY + 5)) / M));
    bus.sensor(kShutterUpper, width >> 16);
    bus.sensor(kShutterLower, width & 0xFFFF);

    // 11. Gain.
    if (const int32_t code = Mt9p031GainCode(std::pow(10.0, e.gainDb / 20.0)); code >= 0) bus.sensor(kGlobalGain, uint32_t(code));

    // 12. Output format.
    bus.fpga(kFpgaOutputFormat, OutputFormat(cam->sensor.sensorDataBits));

    // 13. Clock, PLL and read-out direction.
    if (!direct) {
        bus.fpga(kFpgaClockWord, uint32_t(2.0 / A * 2004 * 16 * 1.1 * 24 * 1000000));
        const Pll pll = PllOf(mhz);
        for (int i = 0; i < 2; ++i) {
            bus.sensor(kPllConfig1, pll.config1);
            bus.sensor(kPllConfig2, pll.config2);
        }
        bus.sensor(kReadMode2, 0x2040u | (cam->sensor.horizontalFlip ? 0x4000u : 0u) |
                                   (cam->sensor.verticalFlip ? 0x8000u : 0u));
    }

    // 14. The mode's slot, then the restart.
    bus.fpga(kFpgaModeSlot, e.ringIndex);
    cam->modeRingNext = (cam->modeRingNext + 1) & 0xFF;
    bus.sensor(kRestart, 1);

    // 15. Trigger finish: strobe and the triggered read mode.
    uint32_t strobe = 0;
    if (triggered) {
        if (shutter == 1) {
            bus.fpga(kFpgaStrobeRows, (l - 8) & 0xFFF);
            strobe = 0x8B;
            readMode = 0x4132;
        } else {
            bus.fpga(kFpgaStrobeRows, 8);
            strobe = 2;
            readMode = 0x41B6;
        }
        const double delay = cam->usb20.triggerDelayUs;
        bus.fpga(kFpgaTriggerDelay, uint32_t(std::min(delay / (1000000 * M), 65535.0)));
        if (delay > M * 500000) strobe |= 4;
    } else if (e.trigger == 3) {
        bus.fpga(kFpgaStrobeRows, l & 0xFFF);
        strobe = 0x89;
        readMode = 0x4032;
    }
    bus.sensor(kReadMode1, readMode);
    if (!direct) bus.fpga(kFpgaStrobe, strobe);

    // 16. Run.
    bus.fpga(kFpgaSensorControl, 1);
    bus.fpga(kFpgaHold, 0);
    return 0;
}
