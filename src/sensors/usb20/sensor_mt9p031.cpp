// The MT9P031 driver of the USB 2.0 cameras.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/mt9p031_timing.h"
#include "sensors/usb20/usb20_sensor_common.h"
#include "sensors/usb20/usb20_sensors.h"
#include "transport/usb20/usb20_requests.h"
#include "transport/usb20/usb20_transport.h"

using namespace usb20sensor;
using namespace mt9p031;

namespace {


// FPGA registers of this driver alone.
enum : uint8_t {
    kFpgaStrobe = 17,
    kFpgaRowTime = 18,
    kFpgaTriggerDelay = 19,
    kFpgaStrobeRows = 20,
    kFpgaStream = 21,
};

// One row ties a pixel clock in MHz to the two PLL words that SetMode2DeviceZEK1 writes for it.
struct Pll {
    uint32_t mhz;
    uint16_t config1, config2;
};
constexpr Pll kPlls[] = {{32, 0x4007, 5}, {40, 0x5007, 5}, {56, 0x1C02, 3}, {64, 0x2002, 3},
                         {72, 0x1801, 3}, {80, 0x2802, 3}, {88, 0x2C02, 3}, {96, 0x2003, 1}};
// Used for 48 MHz and for every rate that kPlls does not list.
constexpr Pll kDefaultPll{48, 0x1001, 3};

// The match is exact, with no search for the nearest rate: 88 finds its own row, while 50 gets the
// 48 MHz words.
Pll PllOf(uint32_t mhz) {
    for (const Pll& p : kPlls)
        if (p.mhz == mhz) return p;
    return kDefaultPll;
}

} // namespace

void ZE_MT9P_InitFtbl(DeviceHandle* h) {
    // The position of each argument gives the function its role. Stop and disable have the same
    // signature, so the compiler would not notice if the two were swapped.
    h->sensorOps = CmosSensorOps(StartVideoStreamZEK1, StopVideoStreamZEK1, SetMode2DeviceZEK1, EnableSensorZEK1,
                                  DisableSensorZEK1, DarkSideInfoZEK1);
}

int32_t DarkSideInfoZEK1(DeviceHandle*, _CAMERA*, tFLW* frame) {
    return Mt9p031DarkSide(frame);
}

int32_t EnableSensorZEK1(DeviceHandle* h, _CAMERA*) {
    const Bus bus{Usb20Of(h), kI2cSensor};
    // This start value lasts until a mode that is not a direct update writes the clock word for
    // its own pixel clock.
    bus.fpga(kFpgaClockWord, 40000);
    bus.fpga(kFpgaSensorControl, 5);
    bus.fpga(kFpgaSensorControl, 1);
    bus.sensor(kOutputControl, 0x1F82);
    return 0;
}

int32_t DisableSensorZEK1(DeviceHandle* h) {
    // Differs from the enable word 0x1F82 in bit 1 alone.
    Bus{Usb20Of(h), kI2cSensor}.sensor(kOutputControl, 0x1F80);
    return 1;
}

int32_t StartVideoStreamZEK1(DeviceHandle* h, int32_t, _CAMERA*) {
    const Bus bus{Usb20Of(h), kI2cSensor};
    bus.sensor(kPixelClockControl, 0x8000);
    bus.sensor(kReadMode2, 0x2040);
    bus.sensor(kOutputControl, 0x1F82);
    bus.sensor(kPllControl, 0x51);
    // The pause lets the PLL settle before the next write adds bit 1 to its control word.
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
    // StartVideoStreamZEK1 writes 0x1F82 here again, so a stopped stream can restart without
    // another enable.
    bus.sensor(kOutputControl, 0);
    bus.fpga(kFpgaStream, 0);
    return 0;
}

// Everything between setting and clearing kFpgaHold forms one update. A direct update skips the
// window, PLL, flip and strobe writes and leaves those registers as the last full mode set them,
// but still renews timing, gain, format and slot. Register failures do not show in the result,
// which is 0 on every path.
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
    // Trigger 3 is not counted here: it takes the untriggered setup below and gets its own strobe
    // and read mode in step 9.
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
        // The size registers hold the size less one: a window 1280 columns wide is written as
        // 1279.
        bus.sensor(kColumnSize, W - 1);
        bus.sensor(kRowStart, y0);
        bus.sensor(kRowSize, H - 1);
    }

    // 3. Clock: one step lower on 512-byte packets.
    uint32_t mhz = ModeClockMHz(m.Frequency, 48);
    // 96 becomes 88 and 40 becomes 32, while 100 or 36 stay as they are. Each result has its own
    // PLL words, 48 through the default.
    if (d.largePacket == 0 && mhz >= 40 && mhz <= 96 && mhz % 8 == 0) mhz -= 8;
    cam->pixelClockMHz = mhz;
    const double A = mhz * 1e6;

    // 4. Blanking, row time and shutter width; the timing words and the frame rate.
    const Mt9pTiming timing = Mt9p031Timing(*cam, {.W = W,
                                                   .H = H,
                                                   .modeBinX = m.dwBinX,
                                                   .modeBinY = m.dwBinY,
                                                   .binY = binY,
                                                   .skipY = skipY,
                                                   .mhz = mhz,
                                                   .exposure = exposure,
                                                   .bandwidthMbps = cam->busSpeedLimit,
                                                   .bits = std::max(BusBits(*cam), 8u),
                                                   .takeHighest = false});
    // M is the row time in seconds; the FPGA row time and the trigger delay below are both derived
    // from it.
    const double M = timing.M;
    const uint32_t l = timing.l;
    // Row time in ticks of 48 MHz, limited to 14 bits: 50 microseconds give 2400, and anything
    // above about 341 microseconds stays at 16383.
    bus.fpga(kFpgaRowTime, uint32_t(std::min<int64_t>(int64_t(48000000 * M), 0x3FFF)));
    bus.sensor(kHorizontalBlank, timing.HB);
    bus.sensor(kVerticalBlank, timing.VB);
    // The width spans two 16-bit registers: 70000 rows are written as 1 and 4464.
    bus.sensor(kShutterUpper, timing.shutterWidth >> 16);
    bus.sensor(kShutterLower, timing.shutterWidth & 0xFFFF);
    // Replaces the requested exposure in the mode state, so it has to come before the slot write
    // that makes fields refer to this entry.
    StoreIntegration(e, timing.exposure);

    // 5. Gain.
    if (const int32_t code = Mt9p031GainCode(std::pow(10.0, e.gainDb / 20.0)); code >= 0) bus.sensor(kGlobalGain, uint32_t(code));

    // 6. Output format.
    bus.fpga(kFpgaOutputFormat, OutputFormat(cam->sensor.sensorDataBits));

    // 7. Clock, PLL and read-out direction.
    if (!direct) {
        // Works out to 1692979.2 / mhz, cut to a whole number: 48 MHz gives 35270 and 96 MHz gives
        // 17635. The register takes 16 bits, which holds for clocks from 26 MHz up.
        bus.fpga(kFpgaClockWord, uint32_t(2.0 / A * 2004 * 16 * 1.1 * 24 * 1000000));
        const Pll pll = PllOf(mhz);
        for (int i = 0; i < 2; ++i) {
            bus.sensor(kPllConfig1, pll.config1);
            bus.sensor(kPllConfig2, pll.config2);
        }
        bus.sensor(kReadMode2, 0x2040u | (cam->sensor.horizontalFlip ? 0x4000u : 0u) |
                                   (cam->sensor.verticalFlip ? 0x8000u : 0u));
    }

    // 8. The mode's slot, then the restart.
    bus.fpga(kFpgaModeSlot, e.ringIndex);
    // Moves on so that the next request does not overwrite the entry that fields in flight still
    // name; the index wraps from 255 to 0.
    cam->modeRingNext = (cam->modeRingNext + 1) & 0xFF;
    bus.sensor(kRestart, 1);

    // 9. Trigger finish: strobe and the triggered read mode.
    uint32_t strobe = 0;
    // The triggered read modes here are those of step 2 with bit 5 added, 0x4112 becoming 0x4132
    // and 0x4196 becoming 0x41B6, and they are written only after the restart.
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
        // The high-level "trigger_delay", in microseconds.
        const double delay = std::max(cam->qv.trigger_delay, 0);
        // Converts microseconds to row times: a delay of 1000 with 50 microsecond rows gives 20.
        // The cap keeps the value within 16 bits.
        bus.fpga(kFpgaTriggerDelay, uint32_t(std::min(delay / (1000000 * M), 65535.0)));
        // M * 500000 is half a row in microseconds, so with 50 microsecond rows a delay above 25
        // sets bit 2.
        if (delay > M * 500000) strobe |= 4;
    } else if (e.trigger == 3) {
        bus.fpga(kFpgaStrobeRows, l & 0xFFF);
        strobe = 0x89;
        readMode = 0x4032;
    }
    bus.sensor(kReadMode1, readMode);
    // Without a trigger the word is 0, which clears the strobe setting of an earlier triggered
    // mode.
    if (!direct) bus.fpga(kFpgaStrobe, strobe);

    // 10. Run.
    bus.fpga(kFpgaSensorControl, 1);
    bus.fpga(kFpgaHold, 0);
    return 0;
}
