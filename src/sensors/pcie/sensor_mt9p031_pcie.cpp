// The MT9P031 driver of the PCI Express cameras; its timing is the USB 2.0 cameras'.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "device/frame_records.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/cmos_sensor_common.h"
#include "sensors/mt9p031_timing.h"
#include "sensors/pcie/pcie_sensor_common.h"
#include "sensors/pcie/pcie_sensors.h"
#include "w5api/w5status.h"

using namespace pciesensor;
using namespace mt9p031;

namespace {

// Drives the MT9P031 image sensor over I2C, and the FPGA words that go with it, for PCI Express
// cameras. ZD_MT9P_InitFtbl places the functions in the device handle. The enable powers the
// sensor, and the stream start then runs a fixed register sequence that sets up the PLL. A mode
// application pauses the sensor and holds the FPGA, writes geometry, timing, gain and PLL, then
// releases the sensor before the FPGA. Row timing and gain codes come from the shared mt9p031
// helpers, and the exposure and clock reached go back into the mode state and the camera context.
constexpr uint8_t kAddress = 93;
constexpr uint32_t kLutEntries = 4096;


// One clock's PLL setting; writes says how many times the pair of words is sent.
struct Pll {
    uint32_t mhz;
    uint16_t config1, config2;
    int writes;
};
// The PLL pairs of this board: 32 and 40 MHz take the 48 MHz setting, which any clock not
// listed takes too.
constexpr Pll kPlls[] = {{56, 0x1C02, 3, 1}, {64, 0x2002, 3, 2}, {72, 0x1801, 3, 1},
                         {80, 0x2802, 3, 2}, {88, 0x2C02, 3, 2}, {96, 0x2003, 1, 1}};
constexpr Pll kDefaultPll{48, 0x1001, 3, 1};

Pll PllOf(uint32_t mhz) {
    for (const Pll& p : kPlls)
        if (p.mhz == mhz) return p;
    // A clock of 40 MHz, for example, matches no entry and ends up here.
    return kDefaultPll;
}

Bus BusOf(DeviceHandle* h) {
    return {h, kAddress};
}

} // namespace

void ZD_MT9P_InitFtbl(DeviceHandle* h) {
    h->sensorOps = cmossensor::CmosSensorOps(StartVideoStreamMT9P, StopVideoStreamMT9P, SetMode2DeviceMT9P,
                                             EnableSensorMT9P, DisableSensorMT9P, DarkSideInfoMT9P, SetLUTMT9P);
}

int32_t EnableSensorMT9P(DeviceHandle* h, _CAMERA*) {
    const Bus bus = BusOf(h);
    if (!bus.write(kFpgaSensorPower, 3)) return ZA_ERR_WRITE;
    // The output word goes out after power is on, because the sensor has to answer on the bus by
    // then.
    return bus.sensor(kOutputControl, 0x1F82) == 0 ? ZA_OK : ZA_ERR_WRITE;
}

int32_t DisableSensorMT9P(DeviceHandle* h) {
    // A failed write is ignored, and the answer is 1 either way.
    static_cast<void>(BusOf(h).write(kFpgaSensorPower, 4));
    return 1;
}

int32_t StartVideoStreamMT9P(DeviceHandle* h, int32_t, _CAMERA*) {
    const Bus bus = BusOf(h);
    struct Step {
        uint8_t reg;
        uint16_t value;
        bool settle; // the PLL settles before the next write
    };
    // The order matters: the PLL is powered with 0x51, configured, given time to settle and only
    // then used with 0x53. The restart comes last so that frames begin with all the settings in
    // place.
    constexpr Step kSteps[] = {{kPixelClockControl, 0x8000, false}, {kReadMode2, 0x2040, false},
                               {kVerticalBlank, 0, false},           {kOutputControl, 0x1F82, false},
                               {kPllControl, 0x51, false},           {kPllConfig1, 0x1001, false},
                               {kPllConfig2, 1, true},               {kPllControl, 0x53, false},
                               {kRestart, 1, false}};
    for (const Step& s : kSteps) {
        // The first failed write ends the sequence, and the steps already sent stay in effect.
        if (bus.sensor(s.reg, s.value) == kI2cFailed) return ZA_ERR_WRITE;
        // The 2 ms pause follows the second configuration word, before 0x53 switches over to the
        // PLL.
        if (s.settle) Sleep(2);
    }
    return ZA_OK;
}

int32_t StopVideoStreamMT9P(DeviceHandle* h) {
    const Bus bus = BusOf(h);
    // The reset is raised and released before output control is cleared, so the 0 is what remains.
    // Failures are not reported.
    bus.sensor(kReset, 1);
    bus.sensor(kReset, 0);
    bus.sensor(kOutputControl, 0);
    return ZA_OK;
}

int32_t DarkSideInfoMT9P(DeviceHandle*, _CAMERA*, tFLW* frame) {
    return Mt9p031DarkSide(frame);
}

int32_t SetLUTMT9P(DeviceHandle* h, _CAMERA* cam, LUT* table) {
    return LoadLut(BusOf(h), *cam, table, kLutEntries);
}

int32_t SetMode2DeviceMT9P(DeviceHandle* h, _CAMERA* cam, tXMODE& e) {
    const Bus bus = BusOf(h);
    const ModeInputs in = InputsOf(e);
    const tMODE& m = e.mode;

    // 1. No HDR on this sensor; hold the FPGA while the sensor pauses, and drop queued frames.
    cam->sensor.hdrEnable = 0;
    uint32_t control = 0;
    // Nothing has been changed on the board yet, so this early return leaves nothing to restore.
    // Later failures do not end the function.
    if (!bus.read(kFpgaControl, control)) return ZA_ERR_READ;
    bus.write(kFpgaControl, control | kControlBusy);
    // The value 3 restarts and pauses the sensor. It stays paused until the restart register gets
    // 1 near the end, so no frame is read out with half of the new settings.
    bus.sensor(kRestart, 3);
    bus.drainFifo(cam);

    // 2. Trigger and geometry.
    const bool triggered = in.trigger == 1 || in.trigger == 2 || in.trigger == 4;
    // A direct application skips trigger, window, PLL and flips and refreshes the timing, gain and
    // data format.
    if (!in.direct) {
        bus.sensor(kTestPattern, triggered ? 1 : 0);
        // Mode 3 adds bit 4 to the free-running word 0x4002, and the triggered modes add bits 7 to
        // 9 as well.
        bus.sensor(kReadMode1, triggered ? 0x4392 : in.trigger == 3 ? 0x4012 : 0x4002);
        const SecondInput second =
            in.trigger == 1 ? SecondInput::Full : in.trigger == 2 ? SecondInput::Offset : SecondInput::None;
        // Mode 2 differs from the others in the base of its I/O word, 9, and in taking the second
        // input as Offset.
        WriteTriggerWords(bus, *cam, in, in.trigger == 2 ? 9 : 0, second, triggered ? 1 : 0);
        bus.sensor(kColumnAddressMode, AddressMode(in.binX, in.skipX));
        bus.sensor(kRowAddressMode, AddressMode(in.binY, in.skipY));
        bus.sensor(kColumnStart, in.x0);
        // The size registers hold the count less one, so 2592 columns are written as 2591. The
        // same goes for the rows.
        bus.sensor(kColumnSize, in.W - 1);
        bus.sensor(kRowStart, in.y0);
        bus.sensor(kRowSize, in.H - 1);
        WriteGeometry(bus, in);
        W5_TRACE(1, "ACT_COL: %d ACT_ROW: %d\n", int(cmossensor::ActiveCount(in.W, in.skipY)),
                 int(cmossensor::ActiveCount(in.H, in.skipY)));
        W5_TRACE(1, "X0: %d CX: %d Y0: %d CY: %d \n", int(in.x0), int(in.W), int(in.y0), int(in.H));
    }

    // 3. Frames in the driver's buffer.
    StoreFramesInBuffer(*cam, e, in.H / in.skipY, 3);

    // 4. Clock: the mode's, never lowered.
    const uint32_t mhz = cmossensor::ModeClockMHz(m.Frequency, 96);

    // 5. Blanking, row time and shutter width for 16-bit samples (8 for 8-bit modes).
    const Mt9pTiming timing = Mt9p031Timing(*cam, {.W = in.W,
                                                   .H = in.H,
                                                   .modeBinX = m.dwBinX,
                                                   .modeBinY = m.dwBinY,
                                                   .binY = in.binY,
                                                   .skipY = in.skipY,
                                                   .mhz = mhz,
                                                   .exposure = e.exposure,
                                                   .bandwidthMbps = cam->busSpeedLimit,
                                                   .bits = in.eightBit ? 8u : 16u,
                                                   .takeHighest = in.trigger != 0 && in.trigger != 3});
    bus.sensor(kHorizontalBlank, timing.HB);
    bus.sensor(kVerticalBlank, timing.VB);
    // The shutter width can exceed 16 bits and is split over two registers: 70000 becomes 1 and
    // 4464.
    bus.sensor(kShutterUpper, timing.shutterWidth >> 16);
    bus.sensor(kShutterLower, timing.shutterWidth & 0xFFFF);
    // What the shutter integrates, to the nearest microsecond: the mode's fields name it.
    e.exposure = timing.exposure;
    // The clamp keeps the value within 32 bits, since converting a double outside that range is
    // undefined.
    e.exposureUs = uint32_t(std::clamp(std::round(timing.exposure * 1e6), 0.0, double(UINT32_MAX)));
    // A negative code means there is no register value for this gain, and the sensor then keeps
    // the gain it has.
    if (const int32_t code = Mt9p031GainCode(std::pow(10.0, e.gainDb / 20.0)); code >= 0)
        bus.sensor(kGlobalGain, uint32_t(code));

    // 6. PLL.
    if (!in.direct) {
        const Pll pll = PllOf(mhz);
        // Some clocks send the pair twice: 64 MHz writes 0x2002 and 3, then both again.
        for (int i = 0; i < pll.writes; ++i) {
            bus.sensor(kPllConfig1, pll.config1);
            bus.sensor(kPllConfig2, pll.config2);
        }
    }

    // 7. Data format with the mode's ring slot.
    bus.write(kFpgaDataFormat, DataFormat(e.ringIndex, in.eightBit, cam->sensor.sensorDataBits));

    // 8. Read-out direction, restart, and the FPGA runs again.
    if (!in.direct)
        bus.sensor(kReadMode2, 0x2040u | (cam->sensor.horizontalFlip ? 0x4000u : 0u) |
                                   (cam->sensor.verticalFlip ? 0x8000u : 0u));
    // Clears the pause set at the start. It precedes the FPGA's release, so the sensor is already
    // restarting when the FPGA runs again.
    bus.sensor(kRestart, 1);
    cam->pixelClockMHz = mhz;
    bus.write(kFpgaControl, control);
    return ZA_OK;
}
