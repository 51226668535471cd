// The CMV2000/CMV4000 and CMV300 sensors: LVDS outputs trained by the FPGA, per-frequency
// calibration from the camera's profile, column cropping in the FPGA and 8-bit sensor
// registers with longer values split low byte first.
#include <algorithm>
#include <cmath>
#include <span>

#include "device/camera_context.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/clock_generator.h"
#include "sensors/usb30/fpga_registers.h"
#include "sensors/usb30/sal.h"

namespace {

// Fills the handler tables of two sensor families, whose functions drive the FPGA and the sensor
// through register writes. The settings live in the camera context: a setter checks its argument
// against the stored window or clock and then programs registers, and the update functions write
// the stored settings again after a new clock. A clock change therefore has a fixed order: store
// the clock, run the enable sequence, which reads it back, then re-apply black level, window,
// exposure and gain. Exposure, data rate and frame rate all count sensor clocks per row, so their
// constants belong together.
struct Reg {
    uint16_t address;
    uint16_t value;
};

// Sensor registers both chips have at the same numbers. A value wider than 8 bits runs over
// the registers that follow, low byte first.
enum : uint16_t {
    kRegHeight = 1,          // 1, 2: window height in rows
    kRegFirstRow = 3,        // 3, 4: window y
    kRegExposureSource = 41, // kExposureByTrigger, or the chip's own timer value
    kRegExposure = 42,       // 42 to 44: the exposure word
    kRegKnee1Exposure = 48,  // 48 to 50: exposure word of the first HDR knee
    kRegKnee2Exposure = 51,  // 51 to 53: of the second
    kRegSlopes = 54,         // kOneSlope, or kThreeSlopes with HDR
};
constexpr uint16_t kExposureByTrigger = 1; // the trigger level's length is the exposure
constexpr uint16_t kOneSlope = 1, kThreeSlopes = 3;
constexpr uint16_t kKneeLevelOn = 0x40; // ORed into a knee level

// CMV2000 and CMV4000 registers.
enum : uint16_t {
    kCmv2000RowOverhead = 73,     // read: k of the exposure formulas, its low byte
    kCmv2000Knee2Level = 89,
    kCmv2000Knee1Level = 90,
    kCmv2000BlackLevel = 100,     // 100, 101
    kCmv2000Gain = 102,           // the gain code
    kCmv2000Adc = 103,            // the ADC setting
    kCmv2000ClockBand = 114,      // by clock (kCmv2000Bands)
    kCmv2000ClockTuning = 116,    // by clock (kCmv2000Bands)
    kCmv2000ReadoutOverlap = 118, // 4 while the exposure is no longer than a frame's readout, else 0
    kCmv2000GainBoost = 121,
};
constexpr uint16_t kCmv2000TimerExposure = 4; // register 41: the sensor times the exposure

// CMV300 registers.
enum : uint16_t {
    kCmv300BlackLevelA = 59, // 59, 60
    kCmv300Gain = 80,
    kCmv300Pll = 83,
    kCmv300BlackLevelB = 97, // 97, 98
    kCmv300Adc = 100,        // the ADC setting
    kCmv300Knee2Level = 113,
    kCmv300Knee1Level = 114,
};
constexpr uint16_t kCmv300TimerExposure = 0;

// The fixed register sequences of the enable sequences, written in this order.
constexpr Reg kCmv2000TrainingSetup[] = {{117, 8}, {111, 1}, {112, 0}};
constexpr Reg kCmv2000Channels[] = {{72, 1}, {80, 85}, {81, 85}, {82, 7}};
// The last two entries are starting values: Cmv2000Exposure writes the overlap register again on
// each successful call, and the exposure source in its modes without HDR.
constexpr Reg kCmv2000Analog[] = {{74, 0},   {77, 0},   {86, 14},  {87, 12},  {84, 4},
                                  {85, 1},   {88, 64},  {91, 64},  {94, 101}, {98, 109},
                                  {99, 109}, {95, 106}, {123, 98}, {40, 2},   {kCmv2000ReadoutOverlap, 4},
                                  {kRegExposureSource, kCmv2000TimerExposure}};
constexpr Reg kCmv2000Run[] = {{70, 1}, {71, 0}};
constexpr Reg kCmv300TrainingSetup[] = {{68, 0}, {81, 126}, {82, 96}};
// These addresses belong to the FPGA, although they share the Reg type with the sensor lists.
// Cmv300Enable writes them with SAL_SetFPGARegister; WriteList would send them to the sensor.
constexpr Reg kCmv300FpgaTraining[] = {
    {kFpgaTrainingSetup, 20}, {kFpgaBitSlipsHigh, 0x114}, {kFpgaBitSlipsLow, 0x114}, {kFpgaTrainingMode, 0x1000}};
constexpr uint16_t kCmv300TrainingModeRun = 0xF0;
constexpr Reg kCmv300Settings[] = {{65, 3},   {106, 90}, {107, 110}, {108, 91}, {109, 82},
                                   {110, 80}, {117, 91}, {101, 194}, {102, 34}, {103, 68},
                                   {58, 16},  {66, 32},  {55, 1},    {56, 0}};

// Clock-dependent values: a band holds from the previous band's top + 1 to its own top (MHz).
struct Cmv2000Band {
    // Highest clock in MHz, inclusive, that this entry serves.
    uint32_t top;
    uint16_t band, tuning; // registers 114 and 116
};
// Must stay in ascending order of top, since BandOf takes the first entry that reaches the clock.
// At 12 MHz the entries 4, 7 and 9 are too low and {14, 1, 41} is taken.
constexpr Cmv2000Band kCmv2000Bands[] = {{4, 0, 25},  {7, 3, 9},   {9, 3, 169}, {14, 1, 41},
                                         {19, 1, 153}, {29, 0, 25}, {48, 0, 217}};
// Stands in for clocks above 48 MHz, for which BandOf finds no entry, so the enable sequence still
// has values to write.
constexpr Cmv2000Band kCmv2000AboveBands{UINT32_MAX, 0, 25};

struct ClockValue {
    uint32_t top;
    uint16_t value;
};
// The CMV300's PLL from 10 to 50 MHz; outside, the clock is refused.
constexpr ClockValue kCmv300Plls[] = {{32, 0xFB}, {43, 0xBB}, {50, 0x9B}};
// Its ADC setting without a calibration table.
constexpr ClockValue kCmv300Adcs[] = {{10, 124}, {16, 123}, {19, 121}, {31, 119}, {UINT32_MAX, 118}};

// Returns the first band whose top is at least f, so the span must be sorted by rising top. The
// result points into the span and is null when f lies above the last top or the span is empty.
// There is no lower bound: a clock below the intended range still gets the first band.
template <typename Band> const Band* BandOf(std::span<const Band> bands, uint32_t f) {
    for (const Band& b : bands)
        if (f <= b.top) return &b;
    return nullptr;
}

// One second. Both exposure setters refuse more than this and cap the exposure they report at it.
constexpr uint32_t kMaxExposureUs = 1000000;

// Tells whether the window [first, first + size) runs past limit. Subtracting after the first test
// keeps the arithmetic from wrapping, which first + size could do. A window that ends exactly at
// the limit passes: 1024 + 1024 in 2048 is accepted, 1024 + 1028 is refused.
bool PastLimit(uint32_t first, uint32_t size, uint32_t limit) {
    return first > limit || size > limit - first;
}

// q(x) of the exposure formulas: the integer part, at least 1, in single precision.
uint32_t AtLeastOne(float x) {
    // Written as a negated comparison so that a NaN gives 1 as well, along with negative values
    // and fractions below 1.
    if (!(x >= 1.0f)) return 1;
    // The cap is the largest 24-bit number, which is what the three exposure registers can hold.
    // It also keeps the float within the range the integer conversion is defined for.
    return x >= 16777215.0f ? 0xFFFFFF : uint32_t(x);
}

// A knee point in percent as its level register value.
int32_t KneeLevel(uint8_t kneePoint) {
    // Higher percentages give lower levels. For 50, 50 * 63 / 100 is 31 in integers, 63 - 31 is
    // 32, and with the 0x40 bit the register value is 0x60. 0 percent gives 0x7F and 100 percent
    // gives 0x40.
    return (63 - int8_t(kneePoint) * 63 / 100) | kKneeLevelOn;
}

// A maximum of 0 marks a camera without a calibrated clock range; the enable and clock functions
// test the same field.
bool HasCalibration(SAL_ctx_t* ctx) {
    SalCalibFreq c;
    SAL_CMV2000_GetCalibFreq(ctx, &c);
    return c.maximum != 0;
}

// Needs both a calibrated clock range and at least one table entry. The ADC choices use it to tell
// a camera without a table from one whose table has no entry for the current clock.
bool HasCalibrationTable(SAL_ctx_t* ctx) {
    return HasCalibration(ctx) && ctx->camera->sensor.calibCount != 0;
}

// Writes the list in order and returns the collected result. With stopAtFailure false, the rest of
// the list is written even after a failing register; the CMV2000 sequence uses it that way, while
// the CMV300 sequence stops at the first failure.
int32_t WriteList(SAL_ctx_t* ctx, std::span<const Reg> list, bool stopAtFailure) {
    int32_t result = kSalOk;
    for (const Reg& r : list) {
        result = FirstFailure(result, SAL_SetSensorRegister(ctx, r.address, r.value));
        if (result && stopAtFailure) break;
    }
    return result;
}

// Capabilities 2.. from the control register's bits 10..
void ReadCapabilities(SAL_ctx_t* ctx, uint32_t count) {
    // Starts at 0, so no capability is set from an undefined value.
    uint16_t v = 0;
    SAL_GetFPGARegister(ctx, kFpgaControl, &v);
    // Old capabilities are dropped first, because the loop adds the bits that are set and does not
    // remove those that are clear. A count of 4 covers capabilities 2 to 5, a count of 2 covers 2
    // and 3.
    SAL_ResetCameraCapability(ctx);
    for (uint32_t i = 0; i < count; ++i)
        if (v & (1u << (kFirstCapabilityBit + i))) SAL_UpdateCameraCapability(ctx, 2 + i);
}

// The USB side is started before the FPGA is switched to streaming. The returned status is that of
// the FPGA write alone.
int32_t StartStreaming(SAL_ctx_t* ctx) {
    SAL_FX3StartStreaming(ctx);
    return SAL_SetFPGARegister(ctx, kFpgaControl, kControlStreaming);
}

// Runs in the opposite order to StartStreaming: the FPGA goes through its stopping state to idle
// before the USB side is stopped. Failures of the two FPGA writes are not reported.
int32_t StopStreaming(SAL_ctx_t* ctx) {
    SAL_SetFPGARegister(ctx, kFpgaControl, kControlStopping);
    SAL_SetFPGARegister(ctx, kFpgaControl, kControlIdle);
    return SAL_FX3StopStreaming(ctx);
}

// Stops acquisition and streaming before the sensor is put in reset. It answers kSalOk whatever
// the register writes return, so a caller cannot learn from it that a write failed.
int32_t DisableSensor(SAL_ctx_t* ctx) {
    SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped);
    SAL_SetFPGARegister(ctx, kFpgaControl, kControlIdle);
    SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorInReset);
    return kSalOk;
}

int32_t SoftwareTrigger(SAL_ctx_t* ctx, int32_t level) {
    // Bit n of the mask stands for trigger selector n, so this names selectors 1 and 3.
    return SalSoftwareTrigger(ctx, level, 1u << 1 | 1u << 3);
}

// The column window checks of both sensors: FPGA cropping (capability 2), multiples of 4.
bool ColumnsRefused(SAL_ctx_t* ctx, uint32_t x, uint32_t width, bool xChanges) {
    // xChanges tells which of the two values is the new one. Without cropping, a new offset must
    // be 0 and a new width must be the full one. The range test covers the pair, but the multiple
    // of 4 is asked of the new value alone.
    uint32_t maximum = SAL_GetWidthMax(ctx);
    bool crop = SAL_GetCameraCapability(ctx, 2);
    if (!crop && (xChanges ? x != 0 : width != maximum)) return true;
    return PastLimit(x, width, maximum) || (xChanges ? x : width) % 4 != 0;
}

int32_t SetOffsetX(SAL_ctx_t* ctx, uint32_t x) {
    uint32_t width = SAL_GetWidth(ctx);
    if (ColumnsRefused(ctx, x, width, true)) return kSalInvalid;
    // Offset and width go to the FPGA as one window, so the stored width is passed along with the
    // new offset.
    return SalSetColumnWindow(ctx, x, width);
}

// The CMV300 checks its rows as the CMV2000 does: an unchecked offset would program rows
// the sensor does not have.
int32_t SetOffsetY(SAL_ctx_t* ctx, uint32_t y) {
    if (PastLimit(y, SAL_GetHeight(ctx), SAL_GetHeightMax(ctx))) return kSalInvalid;
    // Two registers, low byte first: row 300 is 0x012C, so register 3 gets 0x2C and register 4
    // gets 0x01.
    return SalSetSensorBytes(ctx, kRegFirstRow, 2, y);
}

int32_t SetHeight(SAL_ctx_t* ctx, uint32_t h) {
    // The stored offset takes part in the test. To grow a window that starts low in the frame, the
    // offset has to be reduced first; to move a full-height window down, the height has to be
    // reduced first.
    if (PastLimit(SAL_GetOffsetY(ctx), h, SAL_GetHeightMax(ctx))) return kSalInvalid;
    return SalSetSensorBytes(ctx, kRegHeight, 2, h);
}

// The clock generator of both sensors: 300 status reads 5 ms apart; without a lock the enable
// sequence fails.
constexpr ClockGeneratorPolicy CmvClock(bool stopAtRegisterFailure, const char* unlockedTrace) {
    // The two sensors differ in how strict they are: the CMV300 passes true and gives up at a
    // failing register, the CMV2000 passes false and relies on the lock alone.
    return {.stopAtRegisterFailure = stopAtRegisterFailure,
            .lockReads = 300,
            .lockPauseMs = 5,
            .traceLockReads = true,
            .unlockedTrace = unlockedTrace};
}

// The clock word of a clock outside the calibrated range.
constexpr int32_t kCmv2000UncalibratedClockWord = 0x0418;

uint16_t Cmv2000Adc(SAL_ctx_t* ctx, uint32_t f) {
    if (const uint16_t* e = SalCalibEntry(ctx, f)) {
        W5_TRACE(4, "Calib data: Freq %04X BL %04X ADC %04X bData %02X", unsigned(e[0]), unsigned(e[1]),
                 unsigned(e[2]), unsigned(e[2] & 0xFF));
        return e[2] & 0xFF;
    }
    if (HasCalibrationTable(ctx) || f < 5 || f > 48) return 57;
    return uint16_t(float(f) * -0.367f + 63.85f);
}

// Slip value of a 4-bit channel field.
uint32_t Slip(uint32_t n) {
    // Bit 3 of the field adds 5 to its low three bits. A field of 13 is 5 + 5 = 10. Different
    // fields can mean the same slip: 5 and 8 both give 5, which is why SlipMismatches compares
    // decoded values and not raw fields.
    return (n & 7) + 5 * (n >> 3);
}

// Neighbouring channels whose bit slips differ, plus one for a bad first slip.
uint32_t SlipMismatches(uint16_t t, uint16_t r) {
    uint32_t values[8];
    for (int i = 0; i < 4; ++i) {
        // The low register fills channels 0 to 3 and the high register 4 to 7, so the comparison
        // below also spans the border between the two registers.
        values[i] = Slip((t >> (4 * i)) & 0xF);
        values[4 + i] = Slip((r >> (4 * i)) & 0xF);
    }
    uint32_t count = 0;
    for (int i = 0; i < 7; ++i)
        count += values[i] != values[i + 1];
    // Takes the low three bits of the top field of t. A single odd channel in the middle counts
    // twice, once against each neighbour: t = 0x2111 with r = 0x1111 decodes to 1, 1, 1, 2, 1, 1,
    // 1, 1 and gives 2, which Cmv2000Enable still accepts.
    uint32_t first = (t >> 12) & 7;
    return count + (first == 0 || first == 4);
}

// Brings the sensor from reset to readout at the stored clock. The control register is read for
// the capabilities before it is set to idle, the clock generator must lock while the sensor is in
// reset, and then up to five rounds of setup and training follow. Cmv2000ApplyClock runs this
// again for a new clock, so settings such as window and gain have to be applied afterwards.
int32_t Cmv2000Enable(SAL_ctx_t* ctx) {
    SalCalibFreq cal;
    SAL_CMV2000_GetCalibFreq(ctx, &cal);
    uint32_t f = SAL_GetClockFrequency(ctx);
    const Cmv2000Band* band = BandOf<Cmv2000Band>(kCmv2000Bands, f);
    if (band == nullptr) band = &kCmv2000AboveBands;
    ReadCapabilities(ctx, 4);
    SAL_SetFPGARegister(ctx, kFpgaControl, kControlIdle);
    Sleep(20);
    SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorInReset);
    // The calibrated range replaces the default range of 5 to 48 MHz when there is one. A clock
    // outside gets the fixed clock word, while the band and ADC values are still chosen by the
    // stored clock.
    bool inRange = cal.maximum != 0 ? f >= cal.minimum && f <= cal.maximum : f >= 5 && f <= 48;
    // The register results of this sequence do not count; the lock does.
    if (int32_t status =
            SalProgramClockGenerator(ctx, inRange ? FpgaClockWord(f) : kCmv2000UncalibratedClockWord,
                                     CmvClock(false, "Couldn't calibrate DLL\n")))
        return status;
    Sleep(20);
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Each round starts by releasing the reset, which the previous round set before retrying,
        // and writes the complete setup again.
        SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorRunning);
        WriteList(ctx, kCmv2000TrainingSetup, false);
        SAL_SetSensorRegister(ctx, kCmv2000ClockBand, band->band);
        SAL_SetSensorRegister(ctx, kCmv2000ClockTuning, band->tuning);
        Sleep(1);
        WriteList(ctx, kCmv2000Channels, false);
        SAL_SetSensorRegister(ctx, kCmv2000Adc, Cmv2000Adc(ctx, f));
        WriteList(ctx, kCmv2000Analog, false);
        // Training is reset and then started, so the status polled next belongs to this round.
        SAL_SetFPGARegister(ctx, kFpgaTrainingStart, kTrainingReset);
        SAL_SetFPGARegister(ctx, kFpgaTrainingStart, kTrainingRun);
        uint16_t status = 0;
        // A result other than kSalOk counts as a timeout here, a failed register read included,
        // and leads to another round.
        bool timedOut = SalPollFpga(ctx, kFpgaTrainingStatus, kTrainingDone, kTrainingDone, 10, 2, true, &status) !=
                        kSalOk;
        if (timedOut) W5_TRACE(4, "Couldn't train data path %04X\n", unsigned(status));
        uint16_t t = 0, r = 0;
        SAL_GetFPGARegister(ctx, kFpgaBitSlipsLow, &t);
        SAL_GetFPGARegister(ctx, kFpgaBitSlipsHigh, &r);
        uint32_t count = SlipMismatches(t, r);
        // Up to two mismatches are accepted, which is what one deviating channel between equal
        // neighbours produces. A finished training with more mismatches is tried again, except in
        // the last round.
        if (count <= 2 && !timedOut) {
            W5_TRACE(1, "OK");
            break;
        }
        if (attempt == kAttempts) {
            // Bit slips alone do not fail the last attempt; a training that never finished does.
            if (timedOut) return kSalDio;
            break;
        }
        SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorInReset);
        W5_TRACE(4, "retrain BitSlips %04X %04X freq %d temp %d", unsigned(t), unsigned(r), int(f), int(count));
        Sleep(10);
    }
    WriteList(ctx, kCmv2000Run, false);
    return SAL_SetFPGARegister(ctx, kFpgaReadout, 1);
}

int32_t Cmv2000Exposure(SAL_ctx_t* ctx, uint32_t us) {
    if (us > kMaxExposureUs) return kSalInvalid;
    uint32_t f = SAL_GetClockFrequency(ctx);
    // The clock is a divisor in the readback and in the readout time below.
    if (f == 0) return kSalInvalid;
    SalHdrParameters hdr;
    SAL_GetHDRparameters(ctx, &hdr);
    uint16_t reg73 = 0;
    SAL_GetSensorRegister(ctx, kCmv2000RowOverhead, &reg73);
    uint32_t k = reg73 & 0xFF;
    W5_TRACE(1, "reg73=%02X\n", unsigned(k));
    float ef = float(us) * float(f);
    float lead = 0.5f - 0.43f * float(k);
    // The product is formed in 64 bits, so it cannot overflow before the division.
    uint32_t base = uint32_t(uint64_t(us) * f / 129);
    uint32_t e;
    if (SAL_GetHDRenable(ctx)) {
        // The first knee's exposure comes from slope2 and the second knee's from slope1. Each is
        // the share of the exposure left after the slope's percentage: a slope of 80 leaves 20
        // percent of the clocks, before the same lead is added.
        SalSetSensorBytes(ctx, kRegKnee1Exposure, 3, AtLeastOne(lead + (1.0f - hdr.slope2 / 100.0f) * ef / 129.0f));
        SalSetSensorBytes(ctx, kRegKnee2Exposure, 3, AtLeastOne(lead + (1.0f - hdr.slope1 / 100.0f) * ef / 129.0f));
        SAL_SetSensorRegister(ctx, kCmv2000Knee1Level, KneeLevel(hdr.knee1));
        SAL_SetSensorRegister(ctx, kCmv2000Knee2Level, KneeLevel(hdr.knee2));
        e = AtLeastOne(lead + float(base));
        SAL_SetSensorRegister(ctx, kRegSlopes, kThreeSlopes);
    } else if (SAL_GetActualTriggerSelector(ctx) == 1) {
        // The trigger level's length is the exposure, so the word is set to its least value, 1.
        // The exposure time stored below is then that of word 1, not the one passed in.
        SAL_SetSensorRegister(ctx, kRegExposureSource, kExposureByTrigger);
        e = 1;
        SAL_SetSensorRegister(ctx, kRegSlopes, kOneSlope);
    } else {
        e = AtLeastOne(lead + float(base));
        SAL_SetSensorRegister(ctx, kRegExposureSource, kCmv2000TimerExposure);
        SAL_SetSensorRegister(ctx, kRegSlopes, kOneSlope);
    }
    W5_TRACE(1, "Sensor SetExposure freq=%dMHz exp=%dus regexp=x%X\n", int(f), int(us), unsigned(e));
    SalSetSensorBytes(ctx, kRegExposure, 3, e);
    // What an exposure word integrates, in whole microseconds rounded up: set again (every mode
    // change and acquisition start sets the exposure read back), it gives the same register
    // value, where a truncated one would lose a clock step each time. The least is the word 1,
    // at this clock and row overhead.
    const auto integrated = [&](uint32_t word) {
        return uint32_t(std::ceil((float(word) + 0.43f * float(k)) * 129.0f / float(f)));
    };
    // The longest exposure rounds up past the limit by a clock step or two: it reads as the limit,
    // which sets the same word again.
    SAL_UpdateExposureTime(ctx, std::min(integrated(e), kMaxExposureUs), integrated(1), kMaxExposureUs);
    // A row takes 258 clocks, so at 48 MHz 2048 rows take 11008 us. An exposure of 11008 us still
    // gets the overlap value 4, one of 11009 us gets 0. The height enters here, which is why
    // Cmv2000Update applies the exposure after the window.
    uint64_t readout = uint64_t(SAL_GetHeight(ctx)) * 258 / f;
    return SAL_SetSensorRegister(ctx, kCmv2000ReadoutOverlap, readout < us ? 0 : 4);
}

// Maps the gain to one of six steps: codes 0 to 3 without the boost, then codes 0 and 1 with it. A
// gain of 1.0 lies between 0.917 and 1.0715 and gives code 1; 1.6 gives boost 1 with code 0; from
// 1.8197 up the top step is used.
int32_t Cmv2000Gain(SAL_ctx_t* ctx, float g) {
    uint32_t code = 0, boost = 0;
    if (g <= 0.917f)
        code = 0;
    else if (g < 1.0715f)
        code = 1;
    else if (g < 1.259f)
        code = 2;
    else if (g < 1.496f)
        code = 3;
    else
        boost = 1, code = g >= 1.8197f ? 1 : 0;
    SAL_SetSensorRegister(ctx, kCmv2000Gain, int32_t(code));
    return SAL_SetSensorRegister(ctx, kCmv2000GainBoost, int32_t(boost));
}

int32_t Cmv2000BlackShift(SAL_ctx_t* ctx) {
    const uint16_t* e = SalCalibEntry(ctx, SAL_GetClockFrequency(ctx));
    // Without a calibration entry for the clock, 0x3FC0 is written: 0xC0 to register 100 and 0x3F
    // to register 101.
    return SalSetSensorBytes(ctx, kCmv2000BlackLevel, 2, e ? e[1] : 0x3FC0);
}

// Writes the stored settings to a sensor that has just been enabled. It stops at the first
// failure, so the settings after that one are not written.
int32_t Cmv2000Update(SAL_ctx_t* ctx) {
    if (int32_t status = Cmv2000BlackShift(ctx)) return status;
    if (int32_t status = SetHeight(ctx, SAL_GetHeight(ctx))) return status;
    if (int32_t status = SetOffsetY(ctx, SAL_GetOffsetY(ctx))) return status;
    if (int32_t status = Cmv2000Exposure(ctx, SAL_GetExposureTime(ctx))) return status;
    return Cmv2000Gain(ctx, SAL_GetGain(ctx));
}

// The clock that carries the bandwidth limit for a window of w x h; 0 for an empty window.
uint32_t Cmv2000Clock(SAL_ctx_t* ctx, int32_t enable, uint32_t bytesPerSecond, uint32_t w, uint32_t h) {
    uint32_t b = SAL_GetBitsPerPixel(ctx);
    // Packed pixels take their real resolution on the link instead of the padded size. The 8-bit
    // format needs no such correction.
    if (SAL_GetCameraPacking(ctx) && b != 8) b = SAL_GetPixelResolution(ctx);
    if (w == 0 || h == 0 || b == 0) return 0;
    // The integer part of (2048 / w) x 38, 32 or 24, taken in integers.
    uint32_t fmax = 48;
    // The widest fast clock shrinks with the width: at 2048 columns and 10 bits it is 38 MHz, at
    // 1024 columns 76, which the next line caps at 48.
    if (b != 8) fmax = 2048u * (b == 10 ? 38u : b == 12 ? 32u : 24u) / w;
    float fr = float(std::min<uint32_t>(fmax, 48));
    float frameClocks = 258.0f * float(h) + 1806.0f;
    // Bits per frame over clocks per frame, times MHz, gives Mbit/s. A 2048 x 2048 window at 8
    // bits and 48 MHz gives 33554432 * 48 / 530190, about 3038.
    float rate = float(w) * float(h) * float(b) * fr / frameClocks;
    float limit = float(SalLimitMbps(bytesPerSecond));
    float target = enable && rate >= limit ? limit : rate;
    // Turns the rate back into a clock. For that same window a limit of 2000 Mbit/s gives 531480 *
    // 2000 / 33554432 = 31.7, so 31 MHz. The result is cut down, which keeps the clock on the low
    // side.
    float clock = (258.0f * float(h) + 3096.0f) * target / (float(b) * float(w) * float(h));
    // Converting a float beyond the 32-bit range is undefined, so such a value is replaced first.
    uint32_t c = clock >= 4294967295.0f ? UINT32_MAX : uint32_t(clock);
    SalCalibFreq cal;
    SAL_CMV2000_GetCalibFreq(ctx, &cal);
    // The inner min keeps the lower bound from exceeding the upper one, which std::clamp requires.
    if (cal.maximum != 0) c = std::clamp<uint32_t>(c, std::min(cal.minimum, cal.maximum), cal.maximum);
    c = std::min<uint32_t>(c, 48);
    // Without capability 5 the deeper pixel formats have lower ceilings, whatever the width.
    if (!SAL_GetCameraCapability(ctx, 5)) {
        if (b == 10) c = std::min<uint32_t>(c, 38);
        if (b == 12 || b == 16) c = std::min<uint32_t>(c, 24);
    }
    // Applied last, so the floor of 5 MHz wins over a lower calibrated maximum.
    return std::max<uint32_t>(c, 5);
}

// A new clock runs the enable sequence again and re-applies the sensor's settings.
int32_t Cmv2000ApplyClock(SAL_ctx_t* ctx, uint32_t c) {
    // Must come first: Cmv2000Enable and Cmv2000Update both read the clock from the context.
    SAL_SetClockFrequency(ctx, c);
    uint16_t savedAcquisition = 0, savedControl = 0;
    // The enable sequence leaves the control register idle, so both registers are saved here and
    // put back at the end. Control is restored before acquisition, so streaming is set up again
    // before frames are requested.
    SAL_GetFPGARegister(ctx, kFpgaAcquisition, &savedAcquisition);
    SAL_GetFPGARegister(ctx, kFpgaControl, &savedControl);
    SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped);
    Cmv2000Enable(ctx);
    // The status passed on is that of re-applying the settings; the one from the enable sequence
    // is not part of it.
    int32_t result = Cmv2000Update(ctx);
    SAL_SetFPGARegister(ctx, kFpgaControl, savedControl);
    SAL_SetFPGARegister(ctx, kFpgaAcquisition, savedAcquisition);
    return result;
}

int32_t Cmv2000DataRate(SAL_ctx_t* ctx, int32_t enable, uint32_t bytesPerSecond) {
    uint32_t c = Cmv2000Clock(ctx, enable, bytesPerSecond, SAL_GetWidth(ctx), SAL_GetHeight(ctx));
    if (c == 0) return kSalInvalid;
    // An unchanged clock ends here, which avoids resetting and retraining the sensor for nothing.
    if (c == SAL_GetClockFrequency(ctx)) return kSalOk;
    return Cmv2000ApplyClock(ctx, c);
}

int32_t Cmv2000Width(SAL_ctx_t* ctx, uint32_t w) {
    uint32_t x = SAL_GetOffsetX(ctx);
    if (ColumnsRefused(ctx, x, w, false)) return kSalInvalid;
    if (SAL_GetCameraCapability(ctx, 5)) {
        // The new width is passed in because the context still holds the old one. A clock of 0
        // means an empty window and leaves the clock alone.
        uint32_t c = Cmv2000Clock(ctx, 1, SAL_GetCameraBandwidth(ctx), w, SAL_GetHeight(ctx));
        // Done before the column window is written, so the new window is programmed after the
        // retraining.
        if (c != 0 && c != SAL_GetClockFrequency(ctx)) Cmv2000ApplyClock(ctx, c);
    }
    return SalSetColumnWindow(ctx, x, w);
}

// An exposure no longer than the readout fits inside it, and the rate is then the maximum. A
// longer one sets the frame period itself, plus the overhead. The caller must pass a readout and
// overhead whose sum is not 0.
int32_t SecondsFps(float exposureS, float readout, float overhead, float* fps, float* fpsMax) {
    *fpsMax = 1.0f / (overhead + readout);
    *fps = exposureS > readout ? 1.0f / (exposureS + overhead) : *fpsMax;
    return kSalOk;
}

int32_t Cmv2000Fps(SAL_ctx_t* ctx, float* fps, float* fpsMax) {
    uint32_t f = SAL_GetClockFrequency(ctx);
    // Returns success with both outputs untouched, so a caller has to give them values beforehand.
    if (f == 0) return kSalOk;
    float c = 1.0f / (float(f) * 1000000.0f);
    // 258 clocks per row and 3096 clocks, or 12 rows, of overhead, as in Cmv2000Clock. At 48 MHz
    // and 2048 rows that is 11008 + 64.5 us, about 90.3 frames per second.
    return SecondsFps(float(SAL_GetExposureTime(ctx)) / 1000000.0f, 258.0f * float(SAL_GetHeight(ctx)) * c,
                      3096.0f * c, fps, fpsMax);
}

// --- CMV300 ----------------------------------------------------------------------------------

constexpr uint32_t kCmv300DefaultClock = 40;

// Unlike the CMV2000 sequence, this one corrects the stored clock and ends at the first failing
// write. It idles the FPGA, locks the clock generator with the sensor in reset, trains the link in
// up to six rounds and writes the remaining settings once training has succeeded.
int32_t Cmv300Enable(SAL_ctx_t* ctx) {
    SalCalibFreq cal;
    SAL_CMV300_GetCalibFreq(ctx, &cal);
    uint32_t f = SAL_GetClockFrequency(ctx);
    ReadCapabilities(ctx, 2);
    if (SAL_SetFPGARegister(ctx, kFpgaControl, kControlIdle) ||
        SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped))
        return kSalRegister;
    uint16_t io = 0;
    // Read, changed and written back so that the other bits of this register keep their values.
    if (SAL_GetFPGARegister(ctx, kFpgaIo, &io) || SAL_SetFPGARegister(ctx, kFpgaIo, io & ~kIoTriggerInput))
        return kSalRegister;
    Sleep(20);
    if (SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorInReset)) return kSalRegister;
    // The clock in use is stored again, since exposure and frame rate are computed from the stored
    // one. A calibrated camera gets the nearest clock in its range; without calibration, a clock
    // outside 38 to 43 MHz becomes 40.
    if (cal.maximum != 0) {
        f = std::clamp<uint32_t>(f, std::min(cal.minimum, cal.maximum), cal.maximum);
        SAL_SetClockFrequency(ctx, f);
    } else if (f < 38 || f > 43) {
        f = kCmv300DefaultClock;
        SAL_SetClockFrequency(ctx, f);
    }
    if (int32_t status =
            SalProgramClockGenerator(ctx, FpgaClockWord(f), CmvClock(true, "!!!! Couldn't calibrate DLL\n")))
        return status;
    Sleep(20);
    const ClockValue* pll = BandOf<ClockValue>(kCmv300Plls, f);
    constexpr int kAttempts = 6;
    // The loop has no end condition of its own: it is left by the break after a successful
    // training or by one of the returns.
    for (int attempt = 1;; ++attempt) {
        if (SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorRunning)) return kSalRegister;
        if (int32_t status = WriteList(ctx, kCmv300TrainingSetup, true)) return status;
        // A calibrated range may allow clocks outside 10 to 50 MHz, so both ends are tested here.
        // The PLL table cannot catch the lower end, because BandOf gives clocks below 10 the first
        // entry.
        if (f < 10) {
            W5_TRACE(4, "too small frequency %d \n", int(f));
            return kSalInvalid;
        }
        if (pll == nullptr) {
            W5_TRACE(4, "Bad frequency %d \n", int(f));
            return kSalInvalid;
        }
        if (int32_t status = SAL_SetSensorRegister(ctx, kCmv300Pll, pll->value)) return status;
        W5_TRACE(1, "CMV300_PLL value %02X \n", unsigned(pll->value));
        Sleep(1);
        for (Reg r : kCmv300FpgaTraining)
            if (SAL_SetFPGARegister(ctx, r.address, r.value)) return kSalRegister;
        Sleep(10);
        if (SAL_SetFPGARegister(ctx, kFpgaTrainingMode, kCmv300TrainingModeRun) ||
            SAL_SetFPGARegister(ctx, kFpgaTrainingStart, kTrainingReset))
            return kSalRegister;
        Sleep(20);
        uint16_t v = 0;
        if (SAL_GetFPGARegister(ctx, kFpgaTrainingStatus, &v) ||
            SAL_SetFPGARegister(ctx, kFpgaTrainingStart, kTrainingRun))
            return kSalRegister;
        int32_t trained = SalPollFpga(ctx, kFpgaTrainingStatus, kTrainingDone, kTrainingDone, 4, 5, false, &v);
        // A failed register read ends the sequence at once; another failure is taken as unfinished
        // training and leads to the next round.
        if (trained == kSalRegister) return trained;
        uint16_t skips = 0;
        if (trained == kSalOk) {
            SAL_GetFPGARegister(ctx, kFpgaBitSlipsHigh, &skips);
            W5_TRACE(1, "Skip counters %04X  cnt = %d\n", unsigned(skips), kAttempts - attempt);
            break;
        }
        if (attempt == kAttempts) {
            W5_TRACE(4, "Couldn't train %08X\n", unsigned(v));
            SAL_GetFPGARegister(ctx, kFpgaBitSlipsHigh, &skips);
            W5_TRACE(4, "Skip counters %04X\n", unsigned(skips));
            return kSalDio;
        }
        // The sensor goes back into reset for 50 ms before the next round, which releases it and
        // writes its setup again.
        if (SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorInReset)) return kSalRegister;
        Sleep(50);
        SAL_GetFPGARegister(ctx, kFpgaBitSlipsHigh, &skips);
        W5_TRACE(4, "Skip counters %04X  cnt = %d\n", unsigned(skips), kAttempts - attempt);
    }
    if (int32_t status = WriteList(ctx, kCmv300Settings, true)) return status;
    uint16_t adc;
    if (HasCalibrationTable(ctx)) {
        const uint16_t* e = SalCalibEntry(ctx, f);
        // With a table but no entry for this clock the value is 123, not the one from the clock
        // bands.
        adc = e ? e[3] : 123;
    } else {
        // The result can be used without a null test because the last band's top is UINT32_MAX.
        adc = BandOf<ClockValue>(kCmv300Adcs, f)->value;
    }
    return SAL_SetSensorRegister(ctx, kCmv300Adc, adc & 0xFF);
}

// The exposure unit is 325 clocks, and a word d stands for d * 325 + 650 clocks. For 10000 us at
// 40 MHz, (400000 - 975) / 325 + 1.5 is 1229.3, so the word is 1229. It reads back as 400075 / 40
// = 10001 us, and setting 10001 gives 1229 again.
int32_t Cmv300Exposure(SAL_ctx_t* ctx, uint32_t us) {
    if (us > kMaxExposureUs) return kSalInvalid;
    uint32_t f = SAL_GetClockFrequency(ctx);
    if (f == 0) return kSalInvalid;
    SalHdrParameters hdr;
    SAL_GetHDRparameters(ctx, &hdr);
    float ef = float(us) * float(f);
    uint32_t d;
    int32_t status = kSalOk;
    if (SAL_GetHDRenable(ctx)) {
        // As in Cmv2000Exposure, slope2 belongs to the first knee and slope1 to the second.
        status = FirstFailure(status, SalSetSensorBytes(ctx, kRegKnee1Exposure, 3,
                                                        AtLeastOne(((1.0f - hdr.slope2 / 100.0f) * ef - 975.0f) / 325.0f + 1.5f)));
        status = FirstFailure(status, SalSetSensorBytes(ctx, kRegKnee2Exposure, 3,
                                                        AtLeastOne(((1.0f - hdr.slope1 / 100.0f) * ef - 975.0f) / 325.0f + 1.5f)));
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kCmv300Knee1Level, KneeLevel(hdr.knee1)));
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kCmv300Knee2Level, KneeLevel(hdr.knee2)));
        d = AtLeastOne(float(uint64_t(us) * f / 325) + 1.5f);
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kRegSlopes, kThreeSlopes));
    } else if (SAL_GetActualTriggerSelector(ctx) == 1) {
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kRegExposureSource, kExposureByTrigger));
        d = 1;
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kRegSlopes, kOneSlope));
    } else {
        d = AtLeastOne((ef - 975.0f) / 325.0f + 1.5f);
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kRegExposureSource, kCmv300TimerExposure));
        status = FirstFailure(status, SAL_SetSensorRegister(ctx, kRegSlopes, kOneSlope));
    }
    // A failure so far returns before the exposure word is written and before the stored exposure
    // time changes.
    if (status) return status;
    if (int32_t s = SalSetSensorBytes(ctx, kRegExposure, 3, d)) return s;
    // As above: the longest exposure reads as the limit.
    SAL_UpdateExposureTime(ctx, std::min(uint32_t((uint64_t(d) * 325 + 650) / f), kMaxExposureUs), 975 / f,
                           kMaxExposureUs);
    W5_TRACE(1, "Sensor SetExposure freq=%dMHz exp=%dus sensreg=x%X\n", int(f), int(us), unsigned(d));
    return kSalOk;
}

int32_t Cmv300Gain(SAL_ctx_t* ctx, float g) {
    constexpr float kBelow[] = {0.92f, 1.08f, 1.25f, 1.5f, 1.8f, 2.16f};
    uint32_t code = 0;
    if (g > 0.75f) {
        code = 1;
        for (float limit : kBelow) {
            if (g < limit) break;
            ++code;
        }
    }
    return SAL_SetSensorRegister(ctx, kCmv300Gain, int32_t(code));
}

int32_t Cmv300BlackShift(SAL_ctx_t* ctx) {
    const uint16_t* e = SalCalibEntry(ctx, SAL_GetClockFrequency(ctx));
    // The second and third words of the calibration entry are the two black levels; without an
    // entry both get 0x0A43. The fourth word is the ADC value read by Cmv300Enable.
    uint16_t a = e ? e[1] : 0x0A43, b = e ? e[2] : 0x0A43;
    if (int32_t status = SalSetSensorBytes(ctx, kCmv300BlackLevelA, 2, a)) return status;
    return SalSetSensorBytes(ctx, kCmv300BlackLevelB, 2, b);
}

// Writes the stored window straight to the sensor, without the range checks of SetHeight and
// SetOffsetY. The exposure follows the window, and the first failure ends the sequence.
int32_t Cmv300Update(SAL_ctx_t* ctx) {
    if (int32_t status = Cmv300BlackShift(ctx)) return status;
    if (int32_t status = SalSetSensorBytes(ctx, kRegHeight, 2, SAL_GetHeight(ctx))) return status;
    if (int32_t status = SalSetSensorBytes(ctx, kRegFirstRow, 2, SAL_GetOffsetY(ctx))) return status;
    if (int32_t status = Cmv300Exposure(ctx, SAL_GetExposureTime(ctx))) return status;
    return Cmv300Gain(ctx, SAL_GetGain(ctx));
}

int32_t Cmv300DataRate(SAL_ctx_t* ctx, int32_t enable, uint32_t bytesPerSecond) {
    uint64_t b = SAL_GetBitsPerPixel(ctx), w = SAL_GetWidth(ctx), h = SAL_GetHeight(ctx);
    // The three factors form the divisor of the clock formula below.
    if (b == 0 || w == 0 || h == 0) return kSalInvalid;
    uint64_t half = h / 2;
    // The data rate at 43 MHz, with 325 clocks for two rows; 98.25581 is the overhead of 4225
    // clocks divided by 43. The added 1 makes up for the lost fraction: for 648 x 488 at 8 bits
    // the rate is 1303, and the next formula gives 43.02 MHz, where 1302 would give 42.99 and be
    // cut to 42.
    uint64_t highest = uint64_t(double(w * b) / (double(half) * 325.0 / 43.0 + 98.25581) * double(h)) + 1;
    uint64_t target = SalLimitMbps(bytesPerSecond);
    if (highest < target || !enable) target = highest;
    uint64_t c = (half * 325 + 4225) * target / (b * w * h);
    SalCalibFreq cal;
    SAL_CMV300_GetCalibFreq(ctx, &cal);
    if (cal.maximum != 0) {
        // Formats other than 8 bits have their own calibrated maximum. If the bounds contradict
        // each other, the minimum wins.
        uint64_t top = b == 8 ? cal.maximum : cal.maximum16;
        c = std::max<uint64_t>(std::min<uint64_t>(c, top), cal.minimum);
    }
    // Below 38 MHz the sensor cannot follow a limit: it runs at 38, on the first application of
    // such a limit as on every later one.
    c = std::clamp<uint64_t>(c, 38, 43);
    if (c == SAL_GetClockFrequency(ctx)) return kSalOk;
    // Stored before the enable sequence, which reads the clock from the context and may correct it
    // again.
    SAL_SetClockFrequency(ctx, uint32_t(c));
    if (SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped)) return kSalRegister;
    uint16_t savedControl = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaControl, &savedControl)) return kSalRegister;
    // Whatever made the enable sequence fail is reported as kSalDio. The control register is
    // restored in that case too, and the settings are written after a successful enable alone.
    int32_t result = Cmv300Enable(ctx) ? kSalDio : kSalOk;
    if (result == kSalOk) result = Cmv300Update(ctx);
    return FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaControl, savedControl));
}

// A new width does not touch the clock here, whereas Cmv2000Width may change it.
int32_t Cmv300Width(SAL_ctx_t* ctx, uint32_t w) {
    uint32_t x = SAL_GetOffsetX(ctx);
    if (ColumnsRefused(ctx, x, w, false)) return kSalInvalid;
    return SalSetColumnWindow(ctx, x, w);
}

int32_t Cmv300Fps(SAL_ctx_t* ctx, float* fps, float* fpsMax) {
    uint32_t f = SAL_GetClockFrequency(ctx);
    if (f == 0) return kSalOk;
    float c = 1.0f / (float(f) * 1000000.0f);
    // Two rows share 325 clocks, hence the factor 0.5, and the overhead is 4225 clocks, as in
    // Cmv300DataRate. At 40 MHz and 488 rows that is 1982.5 + 105.6 us, about 479 frames per
    // second.
    return SecondsFps(float(SAL_GetExposureTime(ctx)) / 1000000.0f, 325.0f * float(SAL_GetHeight(ctx)) * 0.5f * c,
                      4225.0f * c, fps, fpsMax);
}

// Sets the entries both sensors share. The caller has to add the sensor's own ones, and must do so
// after this call, or the shared ResetSensor would replace the CMV2000's.
void FillCommon(SalHandlerTable& t) {
    t.Initialize = SalNothing;
    t.DisableSensor = DisableSensor;
    t.ResetSensor = SalHoldReset;
    t.StartStreaming = StartStreaming;
    t.StopStreaming = StopStreaming;
    t.StartAcquisition = SalStartFpgaAcquisition;
    t.SoftwareTrigger = SoftwareTrigger;
    t.SetOffsetX = SetOffsetX;
    t.SetOffsetY = SetOffsetY;
    t.SetHeight = SetHeight;
    t.SetDownsampling = SalNoDownsampling;
    t.SetPixelBitDepth = SalSetPixelBitDepth;
}

} // namespace

void SAL_Fill_Handlers_CMV2000(SalHandlerTable& t) {
    FillCommon(t);
    t.EnableSensor = Cmv2000Enable;
    t.ResetSensor = SalHoldResetAnswerOk;
    // The status of stopping the FPGA is dropped and kSalOk is answered; the CMV300 handler passes
    // that status on.
    t.StopAcquisition = [](SAL_ctx_t* ctx, int32_t) -> int32_t {
        SalStopFpgaAcquisition(ctx);
        return kSalOk;
    };
    t.SetExposure = Cmv2000Exposure;
    t.SetGain = Cmv2000Gain;
    t.SetDataRate_Bps = Cmv2000DataRate;
    t.SetWidth = Cmv2000Width;
    t.SetDefaultBlackShift = Cmv2000BlackShift;
    t.GetFPS = Cmv2000Fps;
}

void SAL_Fill_Handlers_CMV300(SalHandlerTable& t) {
    FillCommon(t);
    t.EnableSensor = Cmv300Enable;
    t.StopAcquisition = [](SAL_ctx_t* ctx, int32_t) -> int32_t { return SalStopFpgaAcquisition(ctx); };
    t.SetExposure = Cmv300Exposure;
    t.SetGain = Cmv300Gain;
    t.SetDataRate_Bps = Cmv300DataRate;
    t.SetWidth = Cmv300Width;
    t.SetDefaultBlackShift = Cmv300BlackShift;
    t.GetFPS = Cmv300Fps;
}
