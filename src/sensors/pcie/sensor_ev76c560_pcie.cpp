// The EV76C560 driver of the PCI Express cameras, behind the FPGA's SPI bridge.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "device/cmos_mode_words.h"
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

// Drives the EV76C560 image sensor: power-up, mode changes, stream switching, gain and look-up
// table. ZD_EV_InitFtbl puts the driver's functions into the device handle, and callers reach them
// there. Sensor registers go through ReadSPIWORD and WriteSPIWORD into Transfer and the handle's
// SPI bridge, while FPGA words go through a Bus. The enable brings up oscillator and PLL, which a
// later mode application relies on. A mode application holds the FPGA from its first step to its
// last and hands the exposure, rate and clock it reached back through the mode state and the
// camera context.
constexpr uint32_t kLutEntries = 1024;

// Sensor registers.
enum : uint32_t {
    kStatusAddress = 2,
    kLineLength = 4,
    kRoiConfig = 5,
    kReadoutConfig = 7,
    kPll = 8,
    kOscillator = 9,
    kSubSampling = 10,
    REG_CTRL_CFG = 11,
    kFrameLength = 12,
    kTriggerDelay = 13,
    kIntegration = 14,
    kIntegrationStart = 16,
    kGain = 17,
    // Each region takes four registers in a row: first row, row count, first column, column count.
    // The border readout runs on through the next four, 22 to 25, for its second window.
    kRoi1 = 18,
    kSecondIntegration = 27,
    kRoi2 = 31,
    kRoi3 = 40,
    kTestConfig = 56,
    kCalibrateA = 58,
    kCalibrateB = 59,
    FB_CALIB_OSC_COUNT = 60,
    kStatus = 62,
    kBiasConfig = 73,
};
// With the 5 ms pause in WaitStatus, a status that stays unsettled costs at least 1.5 s before the
// wait gives up.
constexpr int kSensorPolls = 300;
constexpr double kShortestExposure = 0.000006; // seconds
constexpr uint32_t kDefaultMHz = 114;

struct Write {
    uint8_t reg;
    uint16_t value;
};
constexpr Write kAnalogSetup[] = {{57, 0x1880}, {65, 0x9630}, {69, 0xA7A5},  {70, 0x0200}, {71, 0x0013},
                                  {74, 0x8EAF}, {76, 0x0A1E}, {77, 0x016F},  {78, 0x798D}, {79, 0x555A},
                                  {80, 0x0A0A}, {81, 0x0207}, {82, 0x017B},  {83, 0x053E}, {85, 0x053C},
                                  {86, 0x3F59}, {87, 0x3F44}, {88, 0x053C},  {90, 0x073D}, {91, 0x053E},
                                  {100, 0x0101}, {122, 0x0004}};

// The I2C address is 0 because this driver uses the Bus for FPGA registers and the FIFO, not for
// the sensor.
Bus BusOf(DeviceHandle* h) {
    return {h, 0};
}

// One transfer through the transport's SPI bridge.
int32_t Transfer(DeviceHandle* h, uint32_t command, uint16_t* value) {
    if (h == nullptr || IsNoDevice(h)) return ZA_ERR_INVALID_HANDLE;
    if (h->pcieBus.SpiTransfer == nullptr) return ZA_ERR_NOT_SUPPORTED;
    // A null value pointer marks a write, a non-null one receives the word read.
    return h->pcieBus.SpiTransfer(h, command, value);
}

// Standby, PLL lock: bits 7 and 6 of the status register read 10 (or 00 where allowed).
bool Settled(uint16_t status, bool allowZero) {
    // For example 0x0080 gives 2 and is settled, 0x00C0 gives 3 and is not, and 0x0000 passes just
    // where allowZero is set.
    const uint32_t bits = (status >> 6) & 3;
    return bits == 2 || (allowZero && bits == 0);
}

// Polls the status register up to 300 times, 5 ms apart: 0, 40 when it never settles, or the
// bridge's failure.
int32_t WaitStatus(DeviceHandle* h, bool allowZero, int& tries, uint16_t& status) {
    // The count is the caller's variable, so a second wait can go on with what the first one left
    // over. A success returns before the decrement and so leaves at least one try.
    for (; tries > 0; --tries) {
        if (const int32_t r = ReadSPIWORD(h, kStatus, &status); r != ZA_OK) return r;
        W5_TRACE(1, "FB status %04X\n", status);
        Sleep(5);
        if (Settled(status, allowZero)) return ZA_OK;
    }
    return ZA_ERR_SENSOR_BUS;
}

// The control register with the given bits cleared and set: the bridge's result.
int32_t UpdateControl(DeviceHandle* h, uint16_t clear, uint16_t set) {
    uint16_t value = 0;
    if (const int32_t r = ReadSPIWORD(h, REG_CTRL_CFG, &value); r != ZA_OK) return r;
    // Clearing comes before setting, so a bit named in both masks ends up set. With clear 3 and
    // set 1, 0x46 becomes 0x45.
    return WriteSPIWORD(h, REG_CTRL_CFG, uint16_t((value & ~clear) | set));
}

// The gain register: a coarse step and a fine byte of the remainder.
uint16_t GainCode(double g) {
    struct Step {
        double from;
        uint16_t coarse;
        double divisor;
    };
    // The largest step must stand first, since the search stops at the first one the gain reaches.
    // A gain of 5 takes 0x400 with a remainder of 1.25, whose fine part is 16, giving 0x410.
    constexpr Step kSteps[] = {{8, 0x600, 8}, {6, 0x500, 6}, {4, 0x400, 4}, {3, 0x300, 3}, {2, 0x200, 2}, {1.5, 0x100, 1.5}};
    uint16_t coarse = 0;
    double r = g;
    // 127 is 8 times 15.875, the largest product the two parts can express. Greater gains are held
    // there and yield 0x6FF.
    if (g > 127) {
        coarse = 0x600;
        r = 15.875;
    } else {
        for (const Step& s : kSteps)
            if (g >= s.from) {
                coarse = s.coarse;
                r = g / s.divisor;
                break;
            }
    }
    uint16_t fine = 0;
    // The fine byte has the octave of the remainder in its top two bits and 64 steps within it
    // below. A gain of 40 leaves 5 after the step of 8, so the fine byte is 16 | 0x80 and the code
    // 0x690. A remainder below 1 keeps the fine byte 0, the same code as a gain of 1.
    if (r > 15.875)
        fine = 0xFF;
    else if (r >= 8)
        fine = uint16_t(int((r / 8 - 1) * 64) | 0xC0);
    else if (r >= 4)
        fine = uint16_t(int((r / 4 - 1) * 64) | 0x80);
    else if (r >= 2)
        fine = uint16_t(int((r / 2 - 1) * 64) | 0x40);
    else if (r >= 1)
        fine = uint16_t(int((r - 1) * 64));
    return uint16_t(coarse | fine);
}

// The mode state takes the border readout's windows: the sensor window they cover and a frame
// of their lines side by side, so the worker expects and the frame stage lays out what the
// sensor sends.
void UseBorderWindows(tXMODE& e, const ModeInputs& in) {
    e.familyWords[kCmosFirstColumn] = in.x0;
    e.sensorWidth = in.W;
    e.readoutWord = in.y0;
    e.sensorHeight = in.H;
    e.windowX = e.windowY = e.firstColumn = e.firstLine = 0;
    // The window in ModeInputs counts sensor columns, the frame counts samples sent. Border widths
    // of 100 and 100 with skipX 2 make W 400 and the frame 200 wide.
    e.windowWidth = e.columns = in.W / in.skipX;
    e.windowHeight = e.lines = e.totalLines = in.H / in.skipY;
}

// The kind is read after CheckHandle has accepted the value, because an arbitrary pointer must not
// be followed as a device.
int32_t CheckPcieHandle(void* handle) {
    if (int32_t r = CheckHandle(handle)) return r;
    return ToDevice(handle)->kind == kKindPcie ? ZA_OK : ZA_ERR_NOT_SUPPORTED;
}

} // namespace

void ZD_EV_InitFtbl(DeviceHandle* h) {
    h->sensorOps = cmossensor::CmosSensorOps(StartVideoStreamEV, StopVideoStreamEV, SetMode2DeviceEV, EnableSensorEV,
                                             DisableSensorEV, DarkSideInfoEV, SetLUTEV, PreProcessEV);
}

int32_t WriteSPIWORD(DeviceHandle* h, uint32_t reg, uint16_t value) {
    W5_TRACE(1, "SPI write Addr:%X Data: %02X\r\n", reg, value);
    // The command has the write flag in bit 31, the register in bits 24 to 30 and the value in
    // bits 8 to 23. Writing 0x0140 to register 11 sends 0x8B014000.
    return Transfer(h, ((0x80 | (reg & 0x7F)) << 24) | uint32_t(value) << 8, nullptr);
}

int32_t ReadSPIWORD(DeviceHandle* h, uint32_t reg, uint16_t* value) {
    // Null must stop here, since Transfer hands a null pointer on as the sign of a write.
    if (value == nullptr) return ZA_ERR_INVALID_ARGUMENT;
    // With bit 31 clear the command is a read: register 62 becomes 0x3E000000.
    return Transfer(h, (reg & 0x7F) << 24, value);
}

int32_t WriteSPIWORD(void* handle, uint32_t reg, uint16_t value) {
    if (int32_t r = CheckPcieHandle(handle)) return r;
    // The typed pointer from ToDevice selects the internal overload. Passing the void pointer on
    // would call this function again without end.
    return WriteSPIWORD(ToDevice(handle), reg, value);
}

int32_t ReadSPIWORD(void* handle, uint32_t reg, uint16_t* value) {
    if (int32_t r = CheckPcieHandle(handle)) return r;
    return ReadSPIWORD(ToDevice(handle), reg, value);
}

// Sets bit 1 of the control register, except in trigger modes 1 and 4, which succeed without
// touching the sensor. A null camera context counts as untriggered.
int32_t StartVideoStreamEV(DeviceHandle* h, int32_t, _CAMERA* cam) {
    // Triggered modes start each frame on their trigger.
    if (cam != nullptr && (cam->sensor.triggerMode == 1 || cam->sensor.triggerMode == 4)) return ZA_OK;
    if (IsNoDevice(h)) return ZA_ERR_READ;
    return UpdateControl(h, 0, 2);
}

int32_t StopVideoStreamEV(DeviceHandle* h) {
    if (IsNoDevice(h)) return ZA_ERR_READ;
    // Just the two lowest bits change, so the trigger and overlap bits the last mode application
    // wrote survive a stop.
    return UpdateControl(h, 3, 1);
}

int32_t EnableSensorEV(DeviceHandle* h, _CAMERA*) {
    if (h == nullptr || IsNoDevice(h)) return ZA_ERR_READ;
    if (!BusOf(h).write(kFpgaSensorPower, 1)) return ZA_ERR_WRITE;
    // Standby.
    if (const int32_t r = UpdateControl(h, 2, 1); r != ZA_OK) return ZA_ERR_WRITE;
    // This one budget covers both the standby wait and the oscillator calibration. The PLL wait
    // further down gets a fresh one.
    int tries = kSensorPolls;
    uint16_t status = 0;
    if (const int32_t r = WaitStatus(h, true, tries, status); r != ZA_OK) {
        if (r == ZA_ERR_SENSOR_BUS) W5_TRACE(4, "Couldn't set device to standby' %04X\n", status);
        return r;
    }
    // Oscillator calibration, on what is left of the tries.
    WriteSPIWORD(h, kCalibrateA, 0x80AD);
    WriteSPIWORD(h, kCalibrateB, 0xF000);
    // Starts nonzero so that the check after the loop cannot take a calibration that was never
    // read for a finished one.
    uint16_t pending = 1;
    // There is no pause between these reads, so the remaining tries last only as long as the
    // transfers themselves.
    for (; tries > 0; --tries)
        if (ReadSPIWORD(h, kStatusAddress, &pending) == ZA_OK && pending == 0) break;
    if (pending != 0) {
        W5_TRACE(4, "Couldn't calibrate OSC\n");
        return ZA_ERR_SENSOR_BUS;
    }
    uint16_t count = 0;
    // The count goes to the trace and decides nothing.
    ReadSPIWORD(h, FB_CALIB_OSC_COUNT, &count);
    W5_TRACE(1, "BFB FB_CALIB_OSC_COUNT %04X\n", count);
    // PLL.
    WriteSPIWORD(h, kOscillator, 0x634B);
    tries = kSensorPolls;
    if (const int32_t r = WaitStatus(h, true, tries, status); r != ZA_OK) {
        if (r == ZA_ERR_SENSOR_BUS) W5_TRACE(4, "PLL didn't lock 'FB status reg' %04X\n", status);
        return r;
    }
    // The table is sent in order once the PLL has locked. A write that fails is traced, and the
    // remaining ones and the result go on unchanged.
    for (const Write& w : kAnalogSetup)
        if (WriteSPIWORD(h, w.reg, w.value) != ZA_OK) W5_TRACE(4, "SPI write %d failed\n", int(w.reg));
    return ZA_OK;
}

int32_t DisableSensorEV(DeviceHandle* h) {
    static_cast<void>(BusOf(h).write(kFpgaSensorPower, 0));
    // The answer is 1 whether or not the power word could be written.
    return 1;
}

int32_t DarkSideInfoEV(DeviceHandle*, _CAMERA*, tFLW* frame) {
    if (frame == nullptr) return 0;
    const uint32_t depth = FrameDepth(*frame);
    // The same level at three depths: two more bits multiply by 4, so 12 at 8 bits is 48 at 10 and
    // 192 at 12. Depths other than 8 and 10 take 192.
    cmossensor::SetBlackLevel(*frame, depth == 8 ? 12 : depth == 10 ? 48 : 192);
    return int32_t(depth);
}

int32_t PreProcessEV(DeviceHandle*, _CAMERA*) {
    return 1;
}

int32_t SetLUTEV(DeviceHandle* h, _CAMERA* cam, LUT* table) {
    return LoadLut(BusOf(h), *cam, table, kLutEntries);
}

int32_t SetMode2DeviceEV(DeviceHandle* h, _CAMERA* cam, tXMODE& e) {
    const Bus bus = BusOf(h);
    // A working copy, not constant as in the other drivers: the border readout replaces its
    // window, and the buffer count, line length and frame length below must then follow the new
    // size.
    ModeInputs in = InputsOf(e);
    SensorCameraWords& s = cam->sensor;
    const ZgExtensionWords& x = cam->zgExt;

    // 1. Hold the FPGA and drop queued frames.
    uint32_t control = 0;
    // The word as read here is what gets written back at the end, or on a failed standby, to
    // release the FPGA.
    if (!bus.read(kFpgaControl, control)) return ZA_ERR_READ;
    W5_TRACE(1, "INIT 0 %08X\r\n", control);
    if (!bus.write(kFpgaControl, control | kControlBusy)) return ZA_ERR_WRITE;
    // Draining follows the busy bits, so that the queue is emptied while the FPGA is held.
    bus.drainFifo(cam);
    const uint32_t mhz = cmossensor::ModeClockMHz(e.mode.Frequency, kDefaultMHz);
    cam->pixelClockMHz = mhz;

    int32_t result = ZA_OK;
    // 2. Standby, then the geometry.
    if (!in.direct) {
        uint16_t value = 0;
        if (ReadSPIWORD(h, REG_CTRL_CFG, &value) != ZA_OK) {
            result = ZA_ERR_READ;
        } else {
            W5_TRACE(1, "Write REG_CTRL_CFG %04X\n", value & ~3u);
            if (WriteSPIWORD(h, REG_CTRL_CFG, uint16_t(value & ~3u)) != ZA_OK) result = ZA_ERR_WRITE;
        }
        int tries = kSensorPolls;
        uint16_t status = 0;
        if (result == ZA_OK && WaitStatus(h, false, tries, status) != ZA_OK) {
            W5_TRACE(4, "FB status reg %04X\n", status);
            result = ZA_ERR_SENSOR_BUS;
        }
        if (result != ZA_OK) {
            // Without this the FPGA would stay held after a failed mode change.
            bus.write(kFpgaControl, control);
            return result;
        }
        // Only these two clocks have a PLL word here. With another clock the register keeps its
        // value.
        if (mhz == 96) WriteSPIWORD(h, kPll, 0x5E21);
        if (mhz == 114) WriteSPIWORD(h, kPll, 0x5F21);
        // The low four bits carry linLog, 0x40 and 0x80 the flips and 0x400 a colour sensor.
        // Colour with a vertical flip and linLog 0 gives 0xE40.
        WriteSPIWORD(h, kReadoutConfig,
                     uint16_t(0xA00 | (s.linLog & 0xF) | (s.verticalFlip ? 0x40 : 0) | (s.horizontalFlip ? 0x80 : 0) |
                              (cam->colorFlag ? 0x400 : 0)));
        WriteSPIWORD(h, kTestConfig, 0x3000);
        WriteGeometry(bus, in);

        // Regions of interest: the border readout's two windows, or the mode's window (twice
        // more with HDR).
        const uint32_t* B = x.border;
        const tMODE& m = e.mode;
        // Negative origins become 0 before the conversion, which would otherwise turn them into
        // huge unsigned offsets.
        const uint32_t Ho = uint32_t(std::max(m.Horigin, 0)), Vo = uint32_t(std::max(m.Vorigin, 0));
        // The border readout needs its enable, a raw readout and a window large enough for both
        // border windows. Failing one of these, the plain window below is used.
        if (x.borderEnable != 0 && (uint32_t(m.dwRDO) & kRdoRaw) != 0 && in.W >= B[0] + B[1] + B[5] &&
            in.H >= B[3] + B[7] + B[2]) {
            // Starts scale with binning and shift by the origin, sizes scale with skipping. With
            // binX and skipX 2, B[0] 10, B[1] 50 and an origin of 100, the first window starts at
            // column 120 and spans 100.
            const uint16_t roi[8] = {uint16_t(in.binY * B[2] + Vo), uint16_t(in.skipY * B[3]),
                                     uint16_t(in.binX * B[0] + Ho), uint16_t(in.skipX * B[1]),
                                     uint16_t(in.binY * B[6] + Vo), uint16_t(in.skipY * B[7]),
                                     uint16_t(in.binX * B[4] + Ho), uint16_t(in.skipX * B[5])};
            for (uint32_t i = 0; i < 8; ++i)
                WriteSPIWORD(h, kRoi1 + i, roi[i]);
            in.x0 = in.binX * B[0] + Ho;
            in.y0 = in.binY * B[2] + Vo;
            // When both widths are 0 the mode's own width stays, so later steps do not compute
            // with an empty window. The height is treated alike.
            if (B[1] + B[5] != 0) in.W = in.skipX * (B[1] + B[5]);
            if (B[3] + B[7] != 0) in.H = in.skipY * (B[3] + B[7]);
            UseBorderWindows(e, in);
            // Cleared before the sub-sampling and integration steps, which choose their settings
            // by this flag.
            s.hdrEnable = 0;
        } else {
            const uint16_t roi[4] = {uint16_t(in.y0), uint16_t(in.H), uint16_t(in.x0), uint16_t(in.W)};
            for (uint32_t first : {uint32_t(kRoi1), uint32_t(kRoi2), uint32_t(kRoi3)}) {
                for (uint32_t i = 0; i < 4; ++i)
                    WriteSPIWORD(h, first + i, roi[i]);
                // Without HDR one region is enough. With it all three get the same window.
                if (s.hdrEnable == 0) break;
            }
        }
        W5_TRACE(1, "X0: %d CX: %d Y0: %d CY: %d \n", int(in.x0), int(in.W), int(in.y0), int(in.H));
        const bool plain = in.binX == 1 && in.binY == 1 && in.skipX == 1 && in.skipY == 1;
        WriteSPIWORD(h, kSubSampling, plain ? (s.hdrEnable ? 0x1000 : 0) : (s.hdrEnable ? 0x1203 : 0x0201));
    }

    // 3. Frames in the driver's buffer.
    StoreFramesInBuffer(*cam, e, (in.H + 9) / in.skipY, 0);
    WriteSPIWORD(h, kBiasConfig, 0x7B71);

    // 4. Line length in sensor clocks of 8.
    const uint32_t lr = mhz == kDefaultMHz ? in.W / 2 + 20 : in.W * 114 / 100 + 20;
    // The length has a floor of 896 / 8 = 112. At 114 MHz a width of 1280 asks for 660 and gets
    // the floor, while at 96 MHz it asks for 1479 and gets 184.
    const uint32_t ll = std::max(896u, lr) / 8;
    W5_TRACE(1, "SM rw %d lc %d lr %d ll %d \n", int(in.W), 896, int(lr), int(ll));
    // A direct application leaves the register alone, yet ll is still computed because the row
    // time depends on it.
    if (!in.direct) WriteSPIWORD(h, kLineLength, uint16_t((ll & 0x7FF) | 0x8000));

    // 5. Integration.
    const double te = std::max(e.exposure, kShortestExposure);
    // A length of 112 at 114 MHz gives 1792 clocks, or about 15.72 µs a row.
    const double tRow = 16.0 * ll / (mhz * 1e6);
    uint32_t lines = 0;
    if (s.hdrEnable != 0) {
        WriteSPIWORD(h, kIntegration, uint16_t(s.hdrSlope1 / tRow));
        lines = uint32_t(s.hdrSlope2 / tRow);
        WriteSPIWORD(h, kSecondIntegration, uint16_t(lines));
    } else {
        // The nearest whole rows, and what they integrate: the mode's fields name it.
        lines = uint32_t(std::min(std::round(te / tRow), 65535.0));
        WriteSPIWORD(h, kIntegration, uint16_t(lines));
        // The caller learns the exposure really set: 10 ms at 15.72 µs a row rounds to 636 rows,
        // so the mode then says 9997 µs.
        e.exposure = lines * tRow;
        e.exposureUs = uint32_t(std::round(e.exposure * 1e6));
    }
    W5_TRACE(1, "SM lines:%d tRow %f exp %f fexp %d\n", int(lines), tRow, te, int(lines));

    // 6. Frame length and rate.
    const uint32_t R = in.H + 20;
    const bool freeRun = in.trigger < 1 || in.trigger > 4;
    // When exposure may overlap readout, the longer of the two sets the frame length; otherwise
    // they add up. With 1024 rows and 636 exposure rows that is 1044 rows, about 61 frames a
    // second, against 1680 rows and about 38.
    const uint64_t L = x.frameOverlap != 0 || freeRun ? std::max<uint64_t>(R, uint64_t(lines) + 1)
                                                       : uint64_t(in.H) + lines + 20;
    const double Fr = 1.0 / (tRow * double(L));
    // Current and maximum timing get the same values: words 0 and 2 the readout time, words 1 and
    // 3 the frame period.
    for (uint32_t* words : {cam->modeTiming, cam->modeTimingMax}) {
        cmossensor::StoreSeconds(words[0], R * tRow);
        cmossensor::StoreSeconds(words[2], R * tRow);
        cmossensor::StoreSeconds(words[1], 1.0 / Fr);
        cmossensor::StoreSeconds(words[3], 1.0 / Fr);
    }
    SharedRate(cam->requestedFps).store(float(Fr));
    // The register is 16 bits wide, and a bare cast would wrap 65536 to 0.
    WriteSPIWORD(h, kFrameLength, uint16_t(std::min<uint64_t>(L, 0xFFFF)));
    W5_TRACE(1, "FP calculated %f not %f exp_lines %d Treadout %d\n", Fr, in.eightBit ? 60.0 : 38.0, int(lines),
             int(R));

    // 7.
    if (!in.direct) {
        WriteSPIWORD(h, kTriggerDelay, 0);
        WriteSPIWORD(h, kIntegrationStart, 0);
        WriteSPIWORD(h, kRoiConfig, 0);
    }

    // 8. Gain.
    WriteSPIWORD(h, kGain, GainCode(std::pow(10.0, e.gainDb / 20.0)));

    // 9. Data format with the mode's ring slot.
    bus.write(kFpgaDataFormat, DataFormat(e.ringIndex, in.eightBit, s.sensorDataBits));

    // 10. Trigger.
    const bool acquiring = cam->acquisitionRunning != 0;
    if (in.trigger == 1 || in.trigger == 2 || in.trigger == 4) {
        // Bit 2 is set when the exposure may overlap the previous readout.
        WriteSPIWORD(h, REG_CTRL_CFG, x.frameOverlap != 0 ? 0x144 : 0x140);
        if (!in.direct)
            WriteTriggerWords(bus, *cam, in, 0, in.trigger == 4 ? SecondInput::None : SecondInput::Full, 1);
    } else if (in.trigger == 3) {
        // Bit 1 is the one StartVideoStreamEV sets. Step 2 cleared it for standby, so a camera
        // that is acquiring needs it back here.
        WriteSPIWORD(h, REG_CTRL_CFG, acquiring ? 0x46 : 0x44);
        WriteTriggerWords(bus, *cam, in, 0, SecondInput::None, 0);
    } else {
        WriteSPIWORD(h, REG_CTRL_CFG, acquiring ? 6 : 4);
        if (!in.direct) WriteTriggerWords(bus, *cam, in, 0, SecondInput::None, 0);
    }

    // 11. The FPGA runs again.
    if (!bus.write(kFpgaControl, control)) return ZA_ERR_WRITE;
    W5_TRACE(1, "INIT 1 %08X\r\n", control);
    return ZA_OK;
}

