// The EV76C560 sensor and its twin EV76C570: clock programming through the FPGA, the
// enable sequence, exposure, gain and window in sensor registers, the clock that follows
// the bandwidth limit, the frame rate and the software trigger. The two differ only in the
// constants of EvModel and in a few steps marked below.
#include <algorithm>
#include <cstdint>

#include "device/camera_context.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/clock_generator.h"
#include "sensors/usb30/fpga_registers.h"
#include "sensors/usb30/sal.h"

namespace {

// Builds nearly everything on the row time. LineLength turns width and clock into a line length,
// RowTime turns that into sixteenths of a microsecond, and exposure, data rate and frame rate are
// counted in such rows. The model is looked up from the camera context on each use, so both
// sensors share the same handlers. Setters that change the window store the new size first and
// then set the exposure again, because it is kept in rows.
struct Reg {
    uint16_t address;
    uint16_t value;
};

// One constant set per sensor. The initializers below are positional, so a field added or moved
// here has to be added or moved in both of them.
struct EvModel {
    bool ev570;
    double lineClock;     // column clocks per pixel times the clock in MHz
    uint32_t lineMinimum; // shortest line in clocks
    uint32_t lineDivisor; // fixed part of the line length: divisor / f
    uint32_t lineExtra;
    double rowOffset, rowDivisor;
    uint16_t lineFlag; // register 4
    uint32_t clockMin, clockMax;
    uint32_t fullClock, fullTarget; // a full frame at fullClock below the limit: fullTarget
    uint32_t searchLow, searchHigh, searchStart;
    uint16_t reg9Bit8, reg9;
    uint16_t stopMask;
    float digital8, digital4, digital2; // thresholds of the digital gain ranges
    uint32_t levelSelectors;            // selectors whose trigger level sets the exposure
};

constexpr EvModel kEv560{false, 57.0, 886, 200, 0, 28.5, 57.0, 0x8000, 10, 114, 114, 110, 10, 110, 60,
                         0x6348, 0x634B, 0xFEBB, 8.0f, 4.0f, 2.0f, 1u << 1 | 1u << 3};
constexpr EvModel kEv570{true, 70.0, 922, 100, 2, 35.0, 70.0, 0x8800, 16, 122, 122, 122, 16, 122, 69,
                         0x6359, 0x634B, 0xFE8B, 7.95f, 3.98f, 1.99f, 1u << 1 | 1u << 3 | 1u << 4};

// A sensor type other than kSalEv76c570 gets the EV76C560 constants. The reference stays valid for
// the whole run, since both objects are static.
const EvModel& Model(SAL_ctx_t* ctx) {
    return ctx->sensorType == kSalEv76c570 ? kEv570 : kEv560;
}

constexpr uint32_t kMaxExposureUs = 2000000;
constexpr uint32_t kMaxRows = 65535;

// Line length in clocks of a line of w sensor pixels at f MHz.
uint32_t LineLength(const EvModel& m, uint64_t w, uint32_t f) {
    uint32_t l = uint32_t(double(w) * (m.lineClock / f) + 20);
    return m.lineDivisor / f + (std::max(l, m.lineMinimum) >> 3) + m.lineExtra;
}

// Row time in sixteenths of a microsecond; 0 for a clock of 0.
uint32_t RowTime(const EvModel& m, uint64_t w, uint32_t f) {
    if (f == 0) return 0;
    // The offset is half the divisor, so the result is rounded to the nearest sixteenth. A line
    // length of 111 on the EV76C560 gives (14208 + 28.5) / 57 = 249, about 15.6 us.
    return uint32_t((LineLength(m, w, f) * 128.0 + m.rowOffset) / m.rowDivisor);
}

uint32_t CurrentRowTime(SAL_ctx_t* ctx) {
    // The stored width is in output pixels; the factor turns it into sensor pixels, which set the
    // line length.
    uint64_t w = uint64_t(SAL_GetWidth(ctx)) * SAL_GetHorizontalDownsampling(ctx);
    return RowTime(Model(ctx), w, SAL_GetClockFrequency(ctx));
}

// Stops at the first failing register and returns its status; the registers after it are not
// written.
int32_t WriteList(SAL_ctx_t* ctx, std::initializer_list<Reg> list) {
    for (const Reg& r : list)
        if (int32_t status = SAL_SetSensorRegister(ctx, r.address, r.value)) return status;
    return kSalOk;
}

// Programs the exposure as the nearest whole number of rows and stores the time those rows take.
// With a row time of 249, 10000 us is (124 + 160000) / 249 = 643 rows, stored as 10006 us, and
// setting 10006 gives 643 rows again.
int32_t SetExposure(SAL_ctx_t* ctx, uint32_t us) {
    if (us > kMaxExposureUs) return kSalInvalid;
    uint32_t t = CurrentRowTime(ctx);
    if (t == 0) return kSalInvalid;
    uint64_t e16 = uint64_t(us) * 16;
    // Rounds up to a multiple of 16 above t, so the division below yields at least one row. For t
    // = 249 this gives 256, which is one row.
    if (e16 < t) e16 = (t + 16) & ~15u; // never less than one row
    uint64_t rows = (t / 2 + e16) / t;
    // A time within the microsecond limit can still need too many rows: 2000000 us at a row time
    // of 249 would be 128514 rows and is refused.
    if (rows >= kMaxRows) return kSalInvalid;
    if (int32_t status = SAL_SetSensorRegister(ctx, 14, int32_t(rows))) return status;
    W5_TRACE(1, "Set Exposure: %d lines\n", int(rows));
    // The longest exposure is one this setter takes and gives back: the sensor's 65534 rows, but
    // no more whole rows than the setter's own limit holds, which a slow row time (a high-speed
    // link) would pass.
    const uint64_t longestRows = std::min<uint64_t>(65534, uint64_t(kMaxExposureUs) * 16 / t);
    return SAL_UpdateExposureTime(ctx, uint32_t(t * rows / 16), t / 16, uint32_t(t * longestRows / 16));
}

// Programs the sensor clock f through the FPGA's clock generator.
int32_t ProgramClock(SAL_ctx_t* ctx, uint32_t f) {
    const EvModel& m = Model(ctx);
    // The EV76C560 has its own value for its full clock of 114 MHz. EnableSensor repeats this
    // choice when it writes register 8 at the end of its list, so the two have to agree.
    if (int32_t status = SAL_SetSensorRegister(ctx, 8, !m.ev570 && f == 114 ? 0x5F21 : 0x5C21)) return status;
    if (f < m.clockMin || f > m.clockMax) return kSalDio;
    // A generator that does not lock is reset and the sequence goes on.
    constexpr ClockGeneratorPolicy kClock{
        .lockReads = 100, .lockPauseMs = 10, .unlocked = UnlockedClock::Reset};
    return SalProgramClockGenerator(ctx, FpgaClockWord(f), kClock);
}

// Releases the sensor from reset, programs the clock where a generator is present, and then writes
// the model's fixed registers. In both branches 10 ms pass between the long list and the short
// closing one. Window, exposure and gain are not set here.
int32_t EnableSensor(SAL_ctx_t* ctx) {
    const EvModel& m = Model(ctx);
    uint32_t f = SAL_GetClockFrequency(ctx);
    SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorRunning);
    bool programmable = SalClockGeneratorPresent(ctx);
    if (programmable) {
        if (m.ev570) W5_TRACE(1, "Frequency %d\n", int(f));
        if (int32_t status = ProgramClock(ctx, f)) return status;
    }
    uint16_t fpga2 = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaControl, &fpga2)) return kSalRegister;
    // Bit 8 of the FPGA's control register chooses between the model's two values for register 9.
    if (int32_t status = SAL_SetSensorRegister(ctx, 9, (fpga2 & 0x100) ? m.reg9Bit8 : m.reg9)) return status;
    if (int32_t status = SAL_SetSensorRegister(ctx, 57, 0x145A)) return status;
    if (m.ev570) {
        if (int32_t status = WriteList(
                ctx, {{58, 0x80AF},  {63, 0x1E1E},  {65, 0x773F},  {67, 0x0104},  {68, 0x5C00},  {69, 0xA7A5},
                      {70, 0x4300},  {71, 0x036F},  {72, 0xFFFD},  {74, 0xBAC8},  {75, 0x0127},  {76, 0x0B1E},
                      {77, 0x161C},  {78, 0xA0B9},  {79, 0x0124},  {80, 0x0A0A},  {81, 0x308C},  {82, 0x8383},
                      {83, 0x053D},  {84, 0x6F8C},  {85, 0x053C},  {86, 0x3F44},  {87, 0x3F4E},  {88, 0x053C},
                      {89, 0x708B},  {90, 0x0760},  {91, 0x053D},  {92, 0x6F8C},  {94, 0x5257},  {100, 0x011B},
                      {103, 0x4452}, {104, 0x0541}, {105, 0x5471}, {106, 0x0941}, {107, 0x5470}, {108, 0x0871},
                      {109, 0x516E}, {110, 0x0941}, {111, 0x0745}, {112, 0x0541}, {113, 0x5471}, {115, 0x5053},
                      {121, 0x2000}, {122, 0x308A}, {123, 0x0101}, {8, 0x5C21}}))
            return status;
        Sleep(10);
        return WriteList(ctx, {{73, 0x8D6F}, {6, 0xD05A}, {13, 0}, {16, 0}, {5, 0}});
    }
    bool vostel = SAL_ZG_EV76C560_isVostel(ctx);
    Reg calib[2] = {{65, 0x9730}, {70, 0x0300}};
    // The alternative values are for calibrated cameras that do not support the calibration
    // offset. Among those, register 70 changes only for hardware revision 5 or later that is not a
    // Vostel one.
    if (SAL_ZG_EV76C560_isAnyCalib(ctx) && !SAL_ZG_EV76C560_SupportCalibOffset(ctx)) {
        calib[0].value = 0x9703;
        calib[1].value = vostel || SAL_ZG_EV76C560_GetHwRevision(ctx) < 5 ? 0x0300 : 0x0200;
    }
    if (int32_t status = WriteList(ctx, {calib[0], calib[1]})) return status;
    if (int32_t status = WriteList(
            ctx, {{68, 0x5C00},  {69, 0xA7A5}, {71, 0x0013}, {74, 0x8EAF}, {76, 0x0A1E},
                  {77, 0x016F},  {78, 0x798D}, {79, uint16_t(vostel ? 0x565A : 0x555A)},
                  {80, 0x0A0A},  {81, 0x0207}, {82, 0x017B}, {83, 0x053E}, {85, 0x053C},
                  {86, 0x3F59},  {87, 0x3F44}, {88, 0x053C}, {90, 0x073D}, {91, 0x053E},
                  {100, 0x011B}, {122, 0x0004}, {8, uint16_t(programmable && f != 114 ? 0x5C21 : 0x5F21)}}))
        return status;
    Sleep(10);
    return WriteList(ctx, {{73, 0x7B71}, {6, 0xD05A}, {13, 0}, {16, 0}, {5, 0}});
}

// Data rate in Mbit/s of a w x h window with factors bx, by at clock f.
uint64_t DataRate(const EvModel& m, uint64_t w, uint64_t h, uint64_t bx, uint64_t by, uint64_t bpp, uint32_t f) {
    uint64_t t = RowTime(m, w * bx, f);
    uint64_t denominator = (h * by + 12) * t;
    return denominator == 0 ? 0 : w * bx * h * by * bpp * 16 / denominator;
}

// Picks the clock for a bandwidth limit, or the full clock when the limit is off. A limit above
// what a full frame produces selects fullTarget, one below the rate at the lowest clock selects
// that clock, and between them the clock is found by halving an interval.
int32_t SetDataRate(SAL_ctx_t* ctx, int32_t enable, uint32_t bytesPerSecond) {
    const EvModel& m = Model(ctx);
    uint32_t target = m.fullClock;
    if (enable) {
        uint64_t a = SalLimitMbps(bytesPerSecond);
        uint64_t bpp = SAL_GetBitsPerPixel(ctx);
        uint64_t w = SAL_GetWidth(ctx), h = SAL_GetHeight(ctx);
        uint64_t bx = SAL_GetHorizontalDownsampling(ctx), by = SAL_GetVerticalDownsampling(ctx);
        if (DataRate(m, SAL_GetWidthMax(ctx), SAL_GetHeightMax(ctx), 1, 1, bpp, m.fullClock) < a) {
            target = m.fullTarget;
        } else if (a < DataRate(m, w, h, bx, by, bpp, m.searchLow)) {
            target = m.searchLow;
        } else {
            uint32_t low = m.searchLow, high = m.searchHigh, f = m.searchStart;
            // Keeps low at a clock whose rate fits the limit and high at one not taken. If the
            // rate passes the limit from 81 MHz on, the EV76C560 tries 60, 85, 72, 78, 81, 79 and
            // 80 and ends at 80. When the two are neighbours, their integer mean is low, so f is
            // then the fitting clock.
            for (int step = 0; step < 100 && high - low > 1; ++step) {
                if (DataRate(m, w, h, bx, by, bpp, f) > a)
                    high = f;
                else
                    low = f;
                f = (low + high) / 2;
            }
            target = std::max(f, m.searchLow);
            if (m.ev570) {
                W5_TRACE(1, "Frequency %d bandw %d av %d\n", int(target),
                         int(DataRate(m, w, h, bx, by, bpp, target)), int(a));
                target = std::clamp(target, m.clockMin, m.clockMax);
            }
        }
    }
    if (target == SAL_GetClockFrequency(ctx)) return kSalOk;
    if (!SalClockGeneratorPresent(ctx)) {
        // With no generator to program, the stored clock is set to the full one, so that row time
        // and frame rate are computed with it.
        SAL_SetClockFrequency(ctx, m.fullClock);
        return kSalOk;
    }
    if (m.ev570) W5_TRACE(1, "Frequency %d\n", int(target));
    // Stored before programming, so the context holds the new clock even if ProgramClock fails.
    SAL_SetClockFrequency(ctx, target);
    return ProgramClock(ctx, target);
}

// Splits the gain into an analog stage of 1, 1.5, 2, 3, 4, 6 or 8 and a digital remainder, stage
// in the high byte. On the EV76C570 a gain of 20 is stage 6 with 2.5 left; 2.5 lies in the doubled
// range, (2.5 / 2 - 1) * 64 is 16, and the register gets 0x650.
int32_t SetGain(SAL_ctx_t* ctx, float gain) {
    const EvModel& m = Model(ctx);
    // The EV76C560 rescales the request first: a gain of 10 becomes 7.74, so stage 5 with a
    // remainder of 1.29 and a digital part of 18, written as 0x512.
    float g = m.ev570 ? gain : gain / 1.337f + 0.264f;
    uint32_t stage = 0;
    if (g > 127.0f) {
        // The largest remainder the digital part can express; it comes out as 0xFF below.
        stage = 6, g = 15.875f;
    } else if (g >= 8.0f) {
        stage = 6, g /= 8.0f;
    } else if (g >= 6.0f) {
        stage = 5, g /= 6.0f;
    } else if (g >= 4.0f) {
        stage = 4, g /= 4.0f;
    } else if (g >= 3.0f) {
        stage = 3, g /= 3.0f;
    } else if (g >= 2.0f) {
        stage = 2, g /= 2.0f;
    } else if (g >= 1.5f) {
        stage = 1, g /= 1.5f;
    }
    // The top two bits select a factor of 1, 2, 4 or 8 and the lower six count 64ths above it.
    // Stages below 6 leave a remainder of less than 2, so the higher factors are reached with
    // stage 6 alone. The EV76C570's thresholds lie slightly under 2, 4 and 8, and the max with 0
    // keeps those remainders from turning negative.
    uint32_t digital = 0;
    if (g > 15.875f)
        digital = 255;
    else if (g >= m.digital8)
        digital = 0xC0 | uint32_t(std::max(0.0f, (g / 8.0f - 1.0f) * 64.0f));
    else if (g >= m.digital4)
        digital = 0x80 | uint32_t(std::max(0.0f, (g / 4.0f - 1.0f) * 64.0f));
    else if (g >= m.digital2)
        digital = 0x40 | uint32_t(std::max(0.0f, (g / 2.0f - 1.0f) * 64.0f));
    else if (g >= 1.0f)
        digital = uint32_t((g - 1.0f) * 64.0f);
    return SAL_SetSensorRegister(ctx, 17, int32_t(stage << 8 | (digital & 0xFF)));
}

bool Triggered(SAL_ctx_t* ctx) {
    uint32_t mode = SAL_GetActualTriggerMode(ctx);
    return mode == 1 || mode == 3;
}

int32_t StartAcquisition(SAL_ctx_t* ctx) {
    const EvModel& m = Model(ctx);
    if (!m.ev570) {
        uint16_t v = 0;
        // A failed read ends the start here; the value itself plays no part in what follows.
        if (int32_t status = SAL_GetFPGARegister(ctx, kFpgaControl, &v)) return status;
    }
    bool fixedRate = SAL_GetActualTimingMode(ctx) == 1;
    uint32_t selector = SAL_GetActualTriggerSelector(ctx);
    uint16_t reg11;
    if (Triggered(ctx)) {
        if (int32_t status = SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped)) return status;
        // Bit 2 is set unless the timing mode is the fixed rate or the trigger selector is 0.
        // Free-running acquisition below depends on the timing mode alone.
        reg11 = !fixedRate && selector != 0 ? 0x144 : 0x140;
        if (m.ev570 && selector == 4) {
            // Selector 4 of the EV76C570 needs changed sensor registers; StopAcquisition puts the
            // values from EnableSensor back.
            WriteList(ctx, {{71, 0x076F}, {72, 0xEFED}, {78, 0}});
            reg11 += 0x30;
        }
    } else {
        if (int32_t status = SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionFreeRun)) return status;
        reg11 = fixedRate ? 0x140 : 0x144;
    }
    return SAL_SetSensorRegister(ctx, 11, reg11);
}

int32_t StopAcquisition(SAL_ctx_t* ctx, int32_t) {
    const EvModel& m = Model(ctx);
    if (int32_t status = SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped)) return status;
    uint16_t v = 0;
    if (int32_t status = SAL_GetSensorRegister(ctx, 11, &v)) return status;
    // The mask clears the bits StartAcquisition may set and keeps the rest: 0xFEBB removes 0x144,
    // and 0xFE8B removes 0x174, which includes the extra 0x30 of the EV76C570.
    if (int32_t status = SAL_SetSensorRegister(ctx, 11, v & m.stopMask)) return status;
    bool stopped = false;
    // Waits at least 3 seconds before giving up, which is longer than the longest exposure of 2
    // seconds. Both accepted states have bit 0x40 clear.
    for (int i = 0; i < 300 && !stopped; ++i) {
        if (int32_t status = SAL_GetSensorRegister(ctx, 62, &v)) return status;
        stopped = (v & 0xC0) == 0x00 || (v & 0xC0) == 0x80;
        if (!stopped) Sleep(10);
    }
    if (!stopped) return kSalDio;
    // Written on each successful stop, whether or not selector 4 was in use.
    if (m.ev570) WriteList(ctx, {{70, 0x4300}, {71, 0x036F}, {72, 0xFFFD}, {78, 0xA0B9}});
    return kSalOk;
}

int32_t SoftwareTrigger(SAL_ctx_t* ctx, int32_t level) {
    return SalSoftwareTrigger(ctx, level, Model(ctx).levelSelectors);
}

// 1 when the window [first, first + size) passes the limit; no sum can wrap.
bool PastLimit(uint32_t first, uint32_t size, uint32_t limit) {
    return first > limit || size > limit - first;
}

// Offsets are given in output pixels and checked against the stored width. The register counts
// sensor pixels from the start of the array, hence the factor and the active offset.
int32_t SetOffsetX(SAL_ctx_t* ctx, uint32_t x) {
    if (PastLimit(x, SAL_GetWidth(ctx), SAL_GetWidthMax(ctx))) return kSalInvalid;
    return SAL_SetSensorRegister(
        ctx, 20, int32_t(SAL_ZG_EV76C560_ActiveOffsetX(ctx) + x * SAL_GetHorizontalDownsampling(ctx)));
}

int32_t SetOffsetY(SAL_ctx_t* ctx, uint32_t y) {
    if (PastLimit(y, SAL_GetHeight(ctx), SAL_GetHeightMax(ctx))) return kSalInvalid;
    return SAL_SetSensorRegister(
        ctx, 18, int32_t(SAL_ZG_EV76C560_ActiveOffsetY(ctx) + y * SAL_GetVerticalDownsampling(ctx)));
}

// A new width can change the row time, so the line length is programmed again and the stored
// exposure is converted to rows anew. At 60 MHz a narrower window has shorter lines, and the old
// row count would mean a shorter exposure.
int32_t SetWidth(SAL_ctx_t* ctx, uint32_t w) {
    if (PastLimit(SAL_GetOffsetX(ctx), w, SAL_GetWidthMax(ctx))) return kSalInvalid;
    const EvModel& m = Model(ctx);
    uint32_t bx = SAL_GetHorizontalDownsampling(ctx);
    SAL_SetSensorRegister(ctx, 21, int32_t(w * bx));
    // Has to precede SetExposure, which takes the width from the context to find the row time.
    SAL_UpdateWidth(ctx, w);
    uint32_t f = SAL_GetClockFrequency(ctx);
    if (f == 0) return kSalInvalid;
    // Eleven bits hold the line length; the model's flag bits sit above them in the same register.
    SAL_SetSensorRegister(ctx, 4, int32_t((LineLength(m, uint64_t(w) * bx, f) & 0x7FF) | m.lineFlag));
    return SetExposure(ctx, SAL_GetExposureTime(ctx));
}

int32_t SetHeight(SAL_ctx_t* ctx, uint32_t h) {
    if (PastLimit(SAL_GetOffsetY(ctx), h, SAL_GetHeightMax(ctx))) return kSalInvalid;
    SAL_SetSensorRegister(ctx, 19, int32_t(h * SAL_GetVerticalDownsampling(ctx)));
    SAL_UpdateHeight(ctx, h);
    return SetExposure(ctx, SAL_GetExposureTime(ctx));
}

// The black level rises with the exposure, from the offset b at 0 to 127 at one second, and
// further beyond. With b = 7, half a second gives 60 + 7 = 67, written as 0x4300. The arithmetic
// is unsigned, so b must not exceed 127.
int32_t SetDefaultBlackShift(SAL_ctx_t* ctx) {
    uint64_t b = SAL_ZG_EV76C560_GetBLoffset(ctx);
    uint64_t shift = uint64_t(SAL_GetExposureTime(ctx)) * (127 - b) / 1000000 + b;
    return SAL_SetSensorRegister(ctx, 56, int32_t((shift * 256) & 0xFFFF));
}

int32_t SetSensorSpecificStuff(SAL_ctx_t* ctx) {
    uint32_t v = 0x0A00 | (SAL_GetLinLog(ctx) & 0xF);
    // The two flip bits are inverted: they are set when the image is not flipped. A monochrome
    // camera with no flips and a LinLog value of 0 gets 0x0AC0.
    if (!SAL_GetVerticalFlip(ctx)) v |= 0x40;
    if (!SAL_GetHorizontalFlip(ctx)) v |= 0x80;
    if (SAL_GetIsColor(ctx)) v |= 0x400;
    return SAL_SetSensorRegister(ctx, 7, int32_t(v));
}

int32_t SetDownsampling(SAL_ctx_t* ctx, const uint8_t* factors) {
    // Register 10 gets 0 when SalNoDownsampling accepts the factors and 0x201 otherwise. Its
    // verdict chooses the value; it is not returned as an error.
    return SAL_SetSensorRegister(ctx, 10, SalNoDownsampling(ctx, factors) == kSalOk ? 0 : 0x201);
}

// Besides computing the rates, this programs the frame length in register 12, so it has an effect
// on the sensor and should follow changes of exposure, window or clock. With a clock of 0 it
// returns success and leaves both outputs untouched.
int32_t GetFPS(SAL_ctx_t* ctx, float* fps, float* fpsMax) {
    uint64_t t = CurrentRowTime(ctx);
    if (t == 0) return kSalOk;
    uint64_t h = SAL_GetHeight(ctx);
    uint64_t e = uint64_t(SAL_GetExposureTime(ctx)) * 16 / t;
    bool triggered = SAL_GetActualTriggerMode(ctx) != 0;
    // Triggered frames expose and read out one after the other, so the rows add up. Free-running
    // frames overlap the two, and the longer one decides.
    uint64_t frame = triggered ? e + h + 12 : std::max(e + 1, h + 12);
    SAL_SetSensorRegister(ctx, 12, int32_t(frame & 0xFFFF));
    *fpsMax = 16000000.0f / float((h + 12) * t);
    // Exposure and readout add up here, plus 208 sixteenths, or 13 us. In the other cases the
    // longer of the two sets the rate: with a row time of 249 and 1024 rows the maximum is 62.0,
    // and an exposure of 2000 rows lowers it to 32.1.
    if (SAL_GetActualTimingMode(ctx) == 1 || (triggered && SAL_GetActualTriggerSelector(ctx) == 0))
        *fps = 16000000.0f / float(t * (e + h + 12) + 208);
    else if (h + 12 < e)
        *fps = 16000000.0f / float(t * e);
    else
        *fps = *fpsMax;
    return kSalOk;
}

void FillCommon(SalHandlerTable& t) {
    t.Initialize = SalNothing;
    t.EnableSensor = EnableSensor;
    t.DisableSensor = SalHoldReset;
    t.ResetSensor = SalHoldReset;
    t.StartStreaming = [](SAL_ctx_t* ctx) -> int32_t {
        SAL_FX3StartStreaming(ctx);
        return SAL_SetFPGARegister(ctx, kFpgaControl, kControlStreaming);
    };
    // The FPGA is set to idle before the USB side stops, the reverse of the start; the status
    // returned is that of the USB stop.
    t.StopStreaming = [](SAL_ctx_t* ctx) -> int32_t {
        SAL_SetFPGARegister(ctx, kFpgaControl, kControlIdle);
        return SAL_FX3StopStreaming(ctx);
    };
    t.StartAcquisition = StartAcquisition;
    t.StopAcquisition = StopAcquisition;
    t.SetExposure = SetExposure;
    t.SetGain = SetGain;
    t.SetDataRate_Bps = SetDataRate;
    t.SoftwareTrigger = SoftwareTrigger;
    t.SetOffsetX = SetOffsetX;
    t.SetOffsetY = SetOffsetY;
    t.SetWidth = SetWidth;
    t.SetHeight = SetHeight;
    t.SetDefaultBlackShift = SetDefaultBlackShift;
    t.SetSensorSpecificStuff = SetSensorSpecificStuff;
    t.SetDownsampling = SetDownsampling;
    t.SetPixelBitDepth = SalSetPixelBitDepth;
    t.GetFPS = GetFPS;
}

} // namespace

// Both fill functions install the same table. What differs between the sensors is decided at run
// time by the sensor type in the context, which therefore has to be set before a handler runs.
void SAL_Fill_Handlers_EV76C560(SalHandlerTable& t) {
    FillCommon(t);
}

void SAL_Fill_Handlers_EV76C570(SalHandlerTable& t) {
    FillCommon(t);
}
