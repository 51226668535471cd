// The MT9V034 driver of the PCI Express cameras.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "device/frame_records.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/cmos_sensor_common.h"
#include "sensors/pcie/pcie_sensor_common.h"
#include "sensors/pcie/pcie_sensors.h"
#include "w5api/w5status.h"

using namespace pciesensor;

namespace {

// Drives the MT9V034 image sensor over I2C, and the FPGA words that go with it, for PCI Express
// cameras. ZD_MT9V_InitFtbl places the functions in the device handle. Starting and stopping the
// stream flips one bit of the chip control word, which a mode application writes whole, so the
// latter sets that bit itself while the camera acquires. A mode application holds the FPGA,
// derives the row time from width and clock, and builds exposure, frame rate and blanking on it
// before the FPGA is released.
constexpr uint8_t kAddress = 92;
constexpr uint32_t kLutEntries = 1024;

enum : uint8_t {
    kColumnStart = 1,
    kRowStart = 2,
    kWindowHeight = 3,
    kWindowWidth = 4,
    kHorizontalBlank = 5,
    kVerticalBlank = 6,
    kChipControl = 7,
    kShutter1 = 8,
    kShutter2 = 9,
    kShutterControl = 10,
    kTotalShutter = 11,
    kReadMode = 13,
    kKneeAuto = 15,
    kLedOutControl = 28,
    kVref = 32,
    kKnee1 = 49,
    kKnee2 = 50,
    kKnee3 = 51,
    kKnee4 = 52,
    kAnalogGain = 53,
    kBinningControl = 114,
    kDigitalTest = 112,
    kBlackLevel = 128,
    kAutoWindowX = 153,
    kAutoWindowWidth = 154,
    kAutoWindowY = 159,
    kAutoWindowHeight = 160,
    kTestControl = 175,
    kFineShutter1 = 211,
    kFineShutter2 = 212,
    kFineShutterTotal = 213,
};
// Bit 7 is also the difference between the acquiring and idle chip control words of a mode
// application, 0x388 against 0x308.
constexpr uint16_t kStreamBit = 0x80;
constexpr double kShortestExposure = 0.000019; // seconds
// Upper limit of the vertical blanking, and with it of the frame period.
constexpr uint32_t kLongestBlank = 32288;      // rows

Bus BusOf(DeviceHandle* h) {
    return {h, kAddress};
}

// Rows and their fraction in pixel clocks for a time in rows.
void WriteRows(const Bus& bus, uint8_t rows, uint8_t fine, double n, uint32_t rowClocks) {
    // The whole rows go to one register and the rest to the other. With 10.25 rows of 846 clocks
    // that is 10 rows and 211 clocks, the half clock being cut off.
    bus.sensor(rows, uint32_t(n));
    bus.sensor(fine, uint32_t(rowClocks * (n - std::floor(n))));
}

// The stream bit of the chip control word, set or cleared: 2 or 3 on a failed access.
int32_t SwitchStream(DeviceHandle* h, bool on) {
    const Bus bus = BusOf(h);
    uint16_t control = 0;
    // The word is read first so that the snapshot bit and the rest of the mode's setting survive
    // the switch. If the read fails, nothing is written.
    if (bus.sensorRead(kChipControl, control) != 0) return ZA_ERR_READ;
    const uint16_t value = on ? uint16_t(control | kStreamBit) : uint16_t(control & 0xFF7F);
    return bus.sensor(kChipControl, value) == 0 ? ZA_OK : ZA_ERR_WRITE;
}

} // namespace

void ZD_MT9V_InitFtbl(DeviceHandle* h) {
    h->sensorOps = cmossensor::CmosSensorOps(StartVideoStreamMT9V, StopVideoStreamMT9V, SetMode2DeviceMT9V,
                                             EnableSensorMT9V, DisableSensorMT9V, DarkSideInfoMT9V, SetLUTMT9V);
}

int32_t EnableSensorMT9V(DeviceHandle* h, _CAMERA*) {
    // Power on, reset, power on again.
    const Bus bus = BusOf(h);
    // A failure of this first write ends the enable. The middle write is not checked, and the last
    // one decides the result.
    if (!bus.write(kFpgaSensorPower, 5)) return ZA_ERR_WRITE;
    // The pauses give each power state 10 ms before the next change.
    Sleep(10);
    bus.write(kFpgaSensorPower, 2);
    Sleep(10);
    return bus.write(kFpgaSensorPower, 5) ? ZA_OK : ZA_ERR_WRITE;
}

int32_t DisableSensorMT9V(DeviceHandle* h) {
    static_cast<void>(BusOf(h).write(kFpgaSensorPower, 2));
    return 1;
}

int32_t StartVideoStreamMT9V(DeviceHandle* h, int32_t, _CAMERA*) {
    return SwitchStream(h, true);
}

int32_t StopVideoStreamMT9V(DeviceHandle* h) {
    return SwitchStream(h, false);
}

int32_t DarkSideInfoMT9V(DeviceHandle*, _CAMERA*, tFLW* frame) {
    // A black level of 0 is stored at every depth, and a null frame is accepted.
    if (frame != nullptr) cmossensor::SetBlackLevel(*frame, 0);
    return ZA_OK;
}

int32_t SetLUTMT9V(DeviceHandle* h, _CAMERA* cam, LUT* table) {
    return LoadLut(BusOf(h), *cam, table, kLutEntries);
}

int32_t SetMode2DeviceMT9V(DeviceHandle* h, _CAMERA* cam, tXMODE& e) {
    const Bus bus = BusOf(h);
    // This driver does not look at the direct flag, so each application writes the full set of
    // registers.
    const ModeInputs in = InputsOf(e);
    const tMODE& m = e.mode;
    SensorCameraWords& s = cam->sensor;

    // 1. Hold the FPGA and drop queued frames.
    uint32_t control = 0;
    if (!bus.read(kFpgaControl, control)) return ZA_ERR_READ;
    W5_TRACE(1, "INIT sm %08X\r\n", control);
    // The busy bits go in before the FIFO is drained, and the word as read is restored in the last
    // step.
    bus.write(kFpgaControl, control | kControlBusy);
    bus.drainFifo(cam);
    bus.sensor(kTestControl, 0);
    bus.sensor(kLedOutControl, 0x0202);

    // 2. Trigger: snapshot modes while acquiring keep the stream bit.
    const bool acquiring = cam->acquisitionRunning != 0;
    const bool snapshot = in.trigger == 1 || in.trigger == 2 || in.trigger == 4;
    if (snapshot)
        bus.sensor(kChipControl, acquiring ? 0x398 : 0x318);
    else
        bus.sensor(kChipControl, acquiring ? 0x388 : 0x308);
    // Mode 4 is a snapshot mode too, but does not use the second input.
    const SecondInput second = in.trigger == 1 || in.trigger == 2 ? SecondInput::Full : SecondInput::None;
    WriteTriggerWords(bus, *cam, in, 0, second, snapshot ? 1 : 0);

    // 3. Read mode: flips, binning.
    if (in.binX == 1 && in.binY == 1 && in.skipX == 1 && in.skipY == 1) {
        bus.sensor(kReadMode, (s.verticalFlip ? 16u : 0u) | (s.horizontalFlip ? 32u : 0u));
        bus.sensor(kBinningControl, 0);
    } else {
        // Row binning in bits 0-1, column binning in bits 2-3.
        const uint32_t b = in.binY / 2 | (in.binX / 2) * 4;
        // The factors 1, 2 and 4 become the codes 0, 1 and 2. With binX 2 and binY 4, b is 2 | 4 =
        // 6, and without flips the register gets 0xC6.
        bus.sensor(kReadMode, (b | (s.verticalFlip ? 0xD0u : 0xC0u)) | (s.horizontalFlip ? 32u : 0u));
        bus.sensor(kBinningControl, 16);
    }

    // 4. Geometry and the window.
    WriteGeometry(bus, in);
    bus.sensor(kColumnStart, in.x0);
    bus.sensor(kRowStart, in.y0);
    bus.sensor(kWindowHeight, in.H);
    bus.sensor(kWindowWidth, in.W);
    W5_TRACE(1, "X0: %d CX: %d Y0: %d CY: %d \n", int(in.x0), int(in.W), int(in.y0), int(in.H));
    StoreFramesInBuffer(*cam, e, in.H / in.skipY, 0);

    // 5. Clock, exposure and the row.
    const uint32_t mhz = cmossensor::ModeClockMHz(m.Frequency, 24);
    cam->pixelClockMHz = mhz;
    const double te = std::max(e.exposure, kShortestExposure);
    uint32_t HB = in.binX == 1 ? 61 : in.binX == 2 ? 71 : 91;
    // Keeps a row at 700 clocks or more: a width of 320 with 61 clocks of blanking is too short,
    // so the blanking grows to 380.
    if (in.W + HB < 700) HB = 700 - in.W;
    bus.sensor(kHorizontalBlank, HB);
    const uint32_t rowClocks = in.W + HB;
    // A width of 752 with 61 blanking clocks makes 813 clocks, or 33.875 µs at 24 MHz.
    const double tRow = rowClocks / (mhz * 1e6);

    // 6. Integration, in two knees with HDR.
    if (s.hdrEnable != 0) {
        const double t1 = s.hdrSlope1, t2 = s.hdrSlope2;
        bus.sensor(kShutterControl, 100);
        WriteRows(bus, kShutter1, kFineShutter1, t1 / tRow, rowClocks);
        WriteRows(bus, kShutter2, kFineShutter2, t2 / tRow, rowClocks);
        WriteRows(bus, kTotalShutter, kFineShutterTotal, (te - t1 * te / 100 + te * t2 / 100) / tRow, rowClocks);
        // A large knee point makes the expression negative, for example -0.8 at 100, and a
        // negative double must not be converted to unsigned.
        bus.sensor(kKnee1, uint32_t(std::max(0.0, 2.3 - s.kneePoint1 * 3.1 / 100)));
        bus.sensor(kKnee2, uint32_t(std::max(0.0, 2.3 - s.kneePoint2 * 3.1 / 100)));
        bus.sensor(kKnee3, 0);
        bus.sensor(kKnee4, 0);
        bus.sensor(kKneeAuto, 1);
    } else {
        // Switches off what an earlier HDR mode may have set.
        bus.sensor(kKneeAuto, 0);
        const double rows = te / tRow;
        // At 33.875 µs a row, 10 ms are 240000 clocks: 295 rows and about 165 clocks. The fine
        // register thus keeps the exposure from being rounded to whole rows.
        WriteRows(bus, kTotalShutter, kFineShutterTotal, rows, rowClocks);
        W5_TRACE(1, "tRow %f Exp: %f n_rows_for_exp %d fine %d\n", tRow, te, int(rows),
                 int((rows - std::floor(rows)) * rowClocks));
    }

    // 7.
    bus.sensor(kDigitalTest, 0);

    // 8. Frame rate.
    const uint32_t VB0 = in.binX == 1 ? 38 : in.binX == 2 ? 16 : 12;
    const uint32_t rows = in.H / in.skipY;
    // The fastest rate, from the shortest blanking. With 480 rows, 38 blanking rows and no
    // skipping it is 518 rows, about 57 frames a second. The lower limit of one row prevents a
    // division by zero.
    double F = 1.0 / (std::max(1u, (VB0 + in.H) / in.skipY) * tRow);
    const double P = cmossensor::SettleFrameRate(*cam, F, te, in.trigger != 0 && in.trigger != 3);
    // For 480 rows of 33.875 µs the slowest frame is 32768 rows long, about 1.11 s.
    cmossensor::StoreSlowest(*cam, (rows + kLongestBlank) * tRow);

    // 9. Vertical blanking for a slower rate.
    double VB = VB0;
    // The wanted period in rows, less the rows read out, is left for blanking. At 30 frames a
    // second that is 984 - 480 = 504 rows. The result is kept between the shortest blanking and
    // the longest.
    if (P < F) VB = std::max(std::min(1.0 / (tRow * P) - rows, double(kLongestBlank)), double(VB0));
    bus.sensor(kVerticalBlank, uint32_t(VB));

    // 10. Gain: analog up to 4, then digital.
    bus.sensor(kVref, 0x3C7);
    const double g = std::pow(10.0, e.gainDb / 20.0);
    if (g >= 1 && g <= 4) {
        // The register counts sixteenths, so a gain of 1 is 16 and a gain of 4 is 64. Gains below
        // 1 match neither branch and leave the gain registers as they are.
        bus.sensor(kAnalogGain, uint32_t(16 * g));
    } else if (g > 4) {
        bus.sensor(kAnalogGain, 64);
        bus.sensor(kBlackLevel, uint32_t(std::min(g, 65535.0)));
        // The four window registers start at 0 and span the mode's full width and height.
        bus.sensor(kAutoWindowX, 0);
        bus.sensor(kAutoWindowWidth, in.W);
        bus.sensor(kAutoWindowY, 0);
        bus.sensor(kAutoWindowHeight, in.H);
    }

    // 11. Data format; the FPGA runs again.
    bus.write(kFpgaDataFormat, DataFormat(e.ringIndex, in.eightBit, s.sensorDataBits));
    // Comes last so that the FPGA runs again with sensor and data format already set.
    bus.write(kFpgaControl, control);
    return ZA_OK;
}
