// The VITA1300 sensor: a PLL checked after configuration, an on-chip sequencer whose program
// is uploaded at every enable, an LVDS data path the FPGA trains, and a clock derived from
// the bandwidth limit, whose change re-initialises the whole sensor. It brings its own
// trigger set-up. Handlers collect their register statuses; the first failure is the result.
#include <algorithm>
#include <cmath>

#include "device/camera_context.h"
#include "model_catalogue.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/clock_generator.h"
#include "sensors/usb30/fpga_registers.h"
#include "sensors/usb30/sal.h"

namespace {

struct Reg {
    uint16_t address;
    uint16_t value;
};

// SetDataRate clamps the clock it computes to this range, and Enable clamps the stored clock again
// before it programs the generator. The exposure arithmetic treats the value as clocks per
// microsecond.
constexpr uint32_t kClockMin = 25, kClockMax = 62;
constexpr uint32_t kRegSequencer = 192;
constexpr uint16_t kSequencerRun = 0x1;
constexpr uint16_t kSequencerBase = 0x840;
constexpr uint32_t kMaxRate = 3180; // Mbit/s

// The sensor's status collector: every register access is kept, the first failure wins.
struct Collect {
    // Borrowed from the caller; a Collect lives only for the length of one handler.
    SAL_ctx_t* ctx;
    int32_t result = kSalOk;
    // A failure does not stop the sequence: later accesses still run, and only the status that is
    // reported stays fixed.
    void add(int32_t status) {
        result = FirstFailure(result, status);
    }
    void sensor(uint32_t address, uint32_t value) {
        add(SAL_SetSensorRegister(ctx, address, int32_t(value)));
    }
    void fpga(uint32_t address, uint32_t value) {
        add(SAL_SetFPGARegister(ctx, address, int32_t(value)));
    }
    uint16_t readSensor(uint32_t address) {
        // Starts at 0 so that a read that stores nothing yields a defined value. The caller
        // carries on with it, while the failure stays in result.
        uint16_t v = 0;
        add(SAL_GetSensorRegister(ctx, address, &v));
        return v;
    }
    uint16_t readFpga(uint32_t address) {
        uint16_t v = 0;
        add(SAL_GetFPGARegister(ctx, address, &v));
        return v;
    }
    // Writes strictly in list order, which matters because Enable's lists write some registers
    // more than once: 176 gets 0x00F5 and later 0x0144, and 32 goes through 0x2004, 0x2006 and
    // 0x2007.
    void list(std::initializer_list<Reg> regs) {
        for (const Reg& r : regs)
            sensor(r.address, r.value);
    }
    // The sequencer word with its run bit cleared.
    void stopSequencer() {
        // The other bits survive, so a trigger bit set by SetTriggerMode is kept: 0x0851 becomes
        // 0x0850.
        sensor(kRegSequencer, (readSensor(kRegSequencer) & ~kSequencerRun) | kSequencerBase);
    }
};

// One factor serves both axes: the larger of the two, and at least 1, so callers may divide by it
// without a check.
uint32_t Downsampling(SAL_ctx_t* ctx) {
    return std::max<uint32_t>({SAL_GetHorizontalDownsampling(ctx), SAL_GetVerticalDownsampling(ctx), 1});
}

// Subtracts instead of adding, so a huge first or size cannot wrap around. The first test must
// come first, since it keeps limit - first from going below zero. With limit 1280 and first 1000,
// a size of 280 passes and 281 does not.
bool PastLimit(uint32_t first, uint32_t size, uint32_t limit) {
    return first > limit || size > limit - first;
}

// Takes the sensor from reset to a trained data path with the sequencer configured but not
// started. A missing PLL lock or failed training returns kSalDio at once, ahead of any register
// failure collected so far.
int32_t Enable(SAL_ctx_t* ctx) {
    Collect c{ctx};
    c.fpga(kFpgaSensorReset, 17);
    uint32_t f = std::min(SAL_GetClockFrequency(ctx), kClockMax);
    if (f < kClockMin) {
        W5_TRACE(4, "Minimum freq reached");
        f = kClockMin;
    }
    // The sensor's own PLL lock is checked below, not the generator's.
    c.add(SalProgramClockGenerator(ctx, FpgaClockWord(f), {.stopAtRegisterFailure = false}));
    c.fpga(kFpgaControl, kControlIdle);
    Sleep(10);
    c.fpga(kFpgaSensorReset, kSensorRunning);
    Sleep(10);
    SAL_SetSensorRegister(ctx, 2, SAL_GetIsColor(ctx) ? 1 : 0);
    c.list({{32, 0x2004}, {20, 0}, {17, 0x2113}, {26, 0x2280}, {27, 0x3D2D}, {8, 0}, {16, 3}});
    Sleep(10);
    // Any nonzero value counts as locked. The long register list below is written only after this
    // check.
    uint16_t lock = c.readSensor(24);
    if (lock == 0) return kSalDio;
    W5_TRACE(1, "PLLLOCK %d", int(lock));
    c.list({{9, 0x0000},   {32, 0x2006},  {34, 0x0001},  {41, 0x115A},  {129, 0x0001}, {65, 0x2882},
            {66, 0x53C5},  {67, 0x0344},  {68, 0x0085},  {197, 0x0103}, {176, 0x00F5}, {180, 0x00FD},
            {176, 0x0144}, {204, 0x09E3}, {216, 0x7F00}, {384, 0x1010}, {385, 0x729F}, {386, 0x729F},
            {387, 0x729F}, {388, 0x729F}, {389, 0x701F}, {390, 0x701F}, {391, 0x549F}, {392, 0x549F},
            {393, 0x541F}, {394, 0x541F}, {395, 0x101F}, {396, 0x101F}, {397, 0x1110}, {217, 0x130F},
            {399, 0x0010}, {400, 0x703F}, {401, 0x7034}, {402, 0x7030}, {403, 0x0010}, {404, 0x705F},
            {405, 0x7054}, {406, 0x7050}, {407, 0x1010}, {408, 0x3213}, {409, 0x1011}, {410, 0x549F},
            {411, 0x549F}, {412, 0x549F}, {413, 0x549F}, {414, 0x5091}, {415, 0x1011}, {416, 0x111F},
            {417, 0x1110}, {219, 0x3022}, {418, 0x0100}, {419, 0x0356}, {420, 0x0141}, {421, 0x214F},
            {422, 0x214A}, {423, 0x2101}, {424, 0x0101}, {425, 0x0B85}, {426, 0x0381}, {427, 0x0181},
            {428, 0x218F}, {429, 0x218A}, {430, 0x2101}, {431, 0x0100}, {432, 0x0100}, {433, 0x0B55},
            {434, 0x0351}, {435, 0x0141}, {436, 0x214F}, {437, 0x214A}, {438, 0x2101}, {439, 0x0101},
            {440, 0x0B85}, {441, 0x0381}, {442, 0x0181}, {443, 0x218F}, {444, 0x218A}, {445, 0x2101},
            {446, 0x0100}, {32, 0x2007},  {10, 0x0000},  {64, 0x0001},  {72, 0x0203},  {40, 0x0003},
            {48, 0x0001},  {112, 0x0007}});
    Sleep(10);
    // Training is put into reset before it is started, and the poll below then waits for the done
    // bits.
    c.fpga(kFpgaTrainingStart, kTrainingReset);
    c.fpga(kFpgaTrainingStart, kTrainingRun);
    uint16_t status = 0;
    if (SalPollFpga(ctx, kFpgaTrainingStatus, kTrainingDone, kTrainingDone, 10, 2, true, &status) != kSalOk) {
        W5_TRACE(4, "Couldn't train data path %04X\n", unsigned(status));
        return kSalDio;
    }
    c.sensor(128, 0x430A);
    // Adds the base bits without the run bit, which StartAcquisition sets.
    c.sensor(kRegSequencer, c.readSensor(kRegSequencer) | kSequencerBase);
    return c.result;
}

int32_t Disable(SAL_ctx_t* ctx) {
    Collect c{ctx};
    c.stopSequencer();
    // Undoes the last six writes of Enable's long list in exactly the reverse order, after the
    // sequencer has been stopped.
    c.list({{112, 0}, {48, 0}, {40, 0}, {72, 0}, {64, 0}, {10, 0x0999}});
    c.fpga(kFpgaControl, kControlStopping);
    c.fpga(kFpgaControl, kControlIdle);
    c.fpga(kFpgaSensorReset, kSensorInReset);
    return c.result;
}

int32_t StartStreaming(SAL_ctx_t* ctx) {
    Collect c{ctx};
    // The FX3 starts before the FPGA is switched to streaming, and StopStreaming goes the other
    // way round, so the FPGA is told to stop before its receiver is.
    c.add(SAL_FX3StartStreaming(ctx));
    c.fpga(kFpgaControl, kControlStreaming);
    return c.result;
}

int32_t StopStreaming(SAL_ctx_t* ctx) {
    Collect c{ctx};
    c.fpga(kFpgaControl, kControlStopping);
    c.fpga(kFpgaControl, kControlIdle);
    c.add(SAL_FX3StopStreaming(ctx));
    return c.result;
}

int32_t StartAcquisition(SAL_ctx_t* ctx) {
    Collect c{ctx};
    // The OR keeps what SetTriggerMode and SetDownsampling left in the word, such as the 0x10 and
    // 0x80 bits.
    c.sensor(kRegSequencer, c.readSensor(kRegSequencer) | kSequencerBase | kSequencerRun);
    c.add(SalStartFpgaAcquisition(ctx));
    return c.result;
}

int32_t StopAcquisition(SAL_ctx_t* ctx, int32_t) {
    Collect c{ctx};
    // Mirror image of StartAcquisition: the FPGA stops first, then the sequencer.
    c.add(SalStopFpgaAcquisition(ctx));
    c.readSensor(258);
    c.stopSequencer();
    return c.result;
}

int32_t SetExposure(SAL_ctx_t* ctx, uint32_t e) {
    Collect c{ctx};
    uint16_t saved = c.readSensor(206);
    // Bit 3 of register 206 is held low while the exposure registers change; the saved word goes
    // back after the last of them.
    c.sensor(206, saved & ~0x8u);
    uint16_t sequencer = c.readSensor(kRegSequencer);
    // With selector 1 the trigger's active time is the exposure, so no time is programmed and e is
    // not used.
    if (SAL_GetActualTriggerSelector(ctx) == 1) {
        c.sensor(kRegSequencer, sequencer | 0x870);
        return c.result;
    }
    // The run bit is written back as it was read, so changing the exposure does not stop a running
    // sequencer.
    c.sensor(kRegSequencer, sequencer | kSequencerBase);
    uint32_t f = SAL_GetClockFrequency(ctx);
    if (e > 0xFFFF0 || f == 0) return kSalInvalid;
    uint32_t d = Downsampling(ctx);
    uint32_t x = c.readSensor(193) >> 8;
    uint32_t w = SAL_GetWidth(ctx), h = SAL_GetHeight(ctx);
    // Readout time in microseconds: rows plus 3, times clocks per row, divided by the clock, plus
    // 45. For 1280 x 1024, no downsampling, x = 0 and f = 50, this is 1027 * 388.3 / 50 + 45, cut
    // to 8020.
    uint32_t readout = uint32_t(double(h / d + 3) * (x + 68.3 + w / 4 / d) / f + 45);
    // The smallest step that keeps e / unit within 65534, so that it fits a 16-bit register. An
    // exposure of 100003 takes unit 4 and stores 25000 in register 201.
    uint32_t unit = e <= 65534 ? 1 : e <= 262139 ? 4 : e <= 1048559 ? 16 : 0;
    if (unit == 0) return kSalInvalid;
    // Clocks per exposure step, so the value depends on the clock frequency stored at the time of
    // this call.
    c.sensor(199, f * unit);
    if (SAL_GetHDRenable(ctx)) {
        SalHdrParameters hdr;
        SAL_GetHDRparameters(ctx, &hdr);
        c.sensor(194, 11);
        // Knee points are percentages scaled to sixteenths, knee2 in the upper four bits and knee1
        // in the lower. Knee2 = 50 and knee1 = 25 give 8 and 4, hence 0x1B84.
        c.sensor(41, 0x1B00 | ((uint32_t(hdr.knee2) * 16 / 100) << 4 | ((uint32_t(hdr.knee1) * 16 / 100) & 0xF)));
        float t1 = hdr.slope1 / 100.0f, t2 = hdr.slope2 / 100.0f;
        // Slopes are percentages. The floor at zero matters when they add up to more than 100,
        // because converting a negative float to unsigned is undefined. Slopes 50 and 25 with e =
        // 1000 give 250 here and 500 in register 202.
        c.sensor(203, uint32_t(std::max(0.0f, (1.0f - t1 - t2) * float(e))));
        c.sensor(202, uint32_t(std::max(0.0f, float(e) * (1.0f - t1))));
    } else {
        c.sensor(194, 0);
    }
    c.sensor(201, e / unit);
    // An exposure shorter than the readout is padded by the difference: 5000 against a readout of
    // 8020 gives 3020. The test also prevents unsigned wraparound.
    c.sensor(200, e < readout ? readout - e : 0);
    c.sensor(206, saved);
    // Reports the time really programmed, rounded down to whole steps: 100003 is stored as 100000.
    SAL_UpdateExposureTime(ctx, unit * (e / unit), 1, 1000000);
    return c.result;
}

struct GainStep {
    float from;
    uint16_t code;
};
// Must stay sorted by ascending from, because SetGain keeps the last entry that does not exceed
// the requested gain.
constexpr GainStep kGainSteps[] = {
    {0.66f, 0x1E3}, {0.7524f, 0xE3}, {0.8778f, 0x63}, {1.0f, 0x1E2}, {1.14f, 0xE2},  {1.33f, 0x62}, {1.6f, 0xA2},
    {2.0f, 0x22},   {2.29f, 0xE1},   {2.67f, 0x61},   {3.2f, 0xA1},  {4.0f, 0x21},   {5.33f, 0xC1}, {8.0f, 0x41},
};

int32_t SetGain(SAL_ctx_t* ctx, float g) {
    // Written as a negated comparison so that NaN is refused as well as gains below the first
    // step.
    if (!(g >= kGainSteps[0].from)) return kSalInvalid;
    const GainStep* step = &kGainSteps[0];
    for (const GainStep& s : kGainSteps)
        if (g >= s.from) step = &s;
    // What the step does not cover becomes a digital factor in which 128 means 1.0. A gain of 5.0
    // picks the 4.0 step, code 0x21, and leaves 1.25 * 128 = 160.
    float factor = g / step->from * 128.0f;
    uint32_t digital = factor >= 65535.0f ? 0xFFFF : uint32_t(factor);
    Collect c{ctx};
    uint16_t saved = c.readSensor(206);
    // Bit 4 of register 206 is held low so that it covers both gain writes, and the saved word
    // then restores it.
    c.sensor(206, saved & ~0x10u);
    c.sensor(204, step->code);
    c.sensor(205, digital);
    c.sensor(206, saved);
    return c.result;
}

int32_t SetDataRate(SAL_ctx_t* ctx, int32_t enable, uint32_t bytesPerSecond) {
    uint64_t limit = SalLimitMbps(bytesPerSecond);
    // Switching the limit off means running at the maximum rate, not without a limit.
    if (!enable || limit > kMaxRate) limit = kMaxRate;
    uint64_t b = SAL_GetBitsPerPixel(ctx), w = SAL_GetWidth(ctx), d = Downsampling(ctx);
    if (limit < b * w5data::kVita1300LeastMbitPer8Bits / 8) return kSalInvalid;
    uint64_t pixels = b * w / d;
    // A zero width or pixel depth would otherwise divide by zero below.
    if (pixels == 0) return kSalInvalid;
    double columns = 74.4 + double(w / 4 / d);
    // Picks the clock just above the one that would meet the limit; the row padding x then slows
    // it down again. For 1280 columns, 8 bits, no downsampling and limit 1000, 394.4 * 1000 /
    // 10240 = 38.5 gives clock 39, and 399360 / 970 - 394.4 gives x = 17.
    uint32_t c = uint32_t(std::clamp<double>(std::floor(columns * double(limit) / double(pixels)) + 1, kClockMin,
                                             kClockMax));
    uint32_t previous = SAL_GetClockFrequency(ctx);
    // Must precede the restart, because Enable reads the stored frequency to program the
    // generator.
    SAL_SetClockFrequency(ctx, c);
    double overhead = std::floor(double(w * b * c)) / (double(limit) * 0.97) - columns;
    uint32_t x = uint32_t(std::clamp(std::floor(overhead), 0.0, 255.0));
    int32_t result = kSalOk;
    if (c != previous) {
        Disable(ctx);
        int32_t enabled = Enable(ctx);
        result = enabled == kSalDio ? kSalDio : enabled;
    }
    // Written after the possible restart, which takes the sensor through reset. The padding sits
    // in the high byte, where SetExposure and GetFPS read it back, hence its upper bound of 255.
    int32_t status = SAL_SetSensorRegister(ctx, 193, int32_t(x * 256));
    W5_TRACE(1, "SetDataRate bandwidth %d; real band %d; Freq %d; XSM %0X\n", int(limit), int(limit), int(c),
             unsigned(x));
    return FirstFailure(result, status);
}

// The sequencer stands while its trigger source changes and runs again afterwards when it ran
// before: the callers that reprogram the trigger of a running acquisition (a live exposure past
// the readout, an output or input change) start nothing again on this sensor, and a sequencer
// left standing would expose no frame from then on.
int32_t SetTriggerMode(SAL_ctx_t* ctx) {
    Collect c{ctx};
    uint16_t io = 0;
    // Fails before the sequencer is touched, so a running acquisition is left as it was.
    if (SAL_GetFPGARegister(ctx, kFpgaIo, &io)) return kSalRegister;
    const uint16_t found = c.readSensor(kRegSequencer);
    const uint16_t running = found & kSequencerRun;
    uint16_t word = (found & ~kSequencerRun) | kSequencerBase;
    c.sensor(kRegSequencer, word);
    uint32_t mode = SAL_GetActualTriggerMode(ctx);
    uint32_t selector = SAL_GetActualTriggerSelector(ctx);
    bool fixedRate = SAL_GetActualTimingMode(ctx) == 1;
    uint32_t reg3 = io & kIoKeptBits;
    bool fpgaFailed = false;
    // These failures are tracked apart from the collector because they abandon the set-up, after
    // the run bit has been put back.
    auto fpga = [&](uint32_t address, uint32_t value) {
        fpgaFailed |= SAL_SetFPGARegister(ctx, address, int32_t(value)) != kSalOk;
    };
    if (mode == 1) {
        reg3 |= kIoTriggerInput;
        if (selector != 1 && selector != 3) reg3 |= kIoTriggerEdge;
        if (SAL_GetActualTriggerInverted(ctx)) reg3 |= kIoTriggerInverted;
        fpga(kFpgaIo, reg3);
        fpga(kFpgaReadout, 1);
    } else if (mode == 3) {
        fpga(kFpgaIo, reg3);
        fpga(kFpgaReadout, 1);
        fpga(kFpgaAcquisition, kAcquisitionStopped);
    } else {
        fpga(kFpgaIo, reg3);
    }
    if (fpgaFailed) {
        c.sensor(kRegSequencer, word | running);
        return kSalRegister;
    }
    bool sequencerTrigger = mode == 1 || mode == 3 || fixedRate;
    // With mode 1, a running word of 0x0841 is first written as 0x0840, gains 0x10 here, and ends
    // as 0x0851.
    word = sequencerTrigger ? word | 0x10 : word & ~0x10;
    // Replaces the whole register. Both words contain 0x08 and 0x10, the bits that SetExposure and
    // SetGain clear temporarily.
    c.sensor(206, sequencerTrigger ? 0x073F : 0x033F);

    uint16_t reg98 = c.readFpga(kFpgaFrameTiming);
    // A fixed rate takes precedence over the selector, so selector 1 gets the level trigger only
    // without it.
    if (fixedRate || selector == 2 || selector == 3) {
        c.add(SalProgramFramePeriod(ctx, reg98 & ~kTimingLevelTrigger));
    } else if (selector == 1) {
        // Programmed in full, so no failure: the trigger's active time is the exposure.
        c.fpga(kFpgaTimingCode, 0);
        c.fpga(kFpgaFrameTiming, reg98 | kTimingLevelTrigger);
    } else {
        c.fpga(kFpgaTimingCode, 0);
        c.fpga(kFpgaFrameTiming, reg98 & ~kTimingLevelTrigger);
        c.fpga(kFpgaBurst, 0);
    }
    c.sensor(kRegSequencer, word | kSequencerBase | running);
    return c.result;
}

int32_t SoftwareTrigger(SAL_ctx_t* ctx, int32_t level) {
    return SalSoftwareTrigger(ctx, level, 1u << 1 | 1u << 3);
}

// Sensor register 256: the first and last column in groups of eight; `changed` is the value
// the caller sets, which must fill whole groups of 16 sensor columns.
int32_t Columns(SAL_ctx_t* ctx, uint32_t x, uint32_t width, uint32_t changed) {
    uint32_t d = Downsampling(ctx);
    if ((uint64_t(changed) * d) % 16 != 0 || PastLimit(x, width, SAL_GetWidthMax(ctx))) return kSalInvalid;
    // The register holds the last group in its high byte and the first in its low byte. Without
    // downsampling, x = 16 and width = 640 give groups 2 to 81, so 0x5102.
    uint32_t last = ((d * (x + width)) >> 3) - 1;
    return SAL_SetSensorRegister(ctx, 256, int32_t(((last << 8) | (((x * d) >> 3) & 0xFF)) & 0xFFFF));
}

int32_t Rows(SAL_ctx_t* ctx, uint32_t y, uint32_t height) {
    if (PastLimit(y, height, SAL_GetHeightMax(ctx))) return kSalInvalid;
    uint32_t d = Downsampling(ctx);
    Collect c{ctx};
    c.sensor(257, (y * d) & 0x3FF);
    // The last row is inclusive and in sensor rows: y = 100 and height = 200 with a factor of 2
    // give 200 and 599.
    c.sensor(258, (d * (y + height) - 1) & 0x3FF);
    return c.result;
}

int32_t SetDownsampling(SAL_ctx_t* ctx, const uint8_t* factors) {
    Collect c{ctx};
    uint16_t sequencer = c.readSensor(kRegSequencer);
    if (factors[0] == 1 && factors[1] == 1 && factors[2] == 1 && factors[3] == 1) {
        c.fpga(kFpgaReadout, 0);
        // Clears the entire sequencer word, including the 0x80 bit that the 2 x 2 case sets.
        c.sensor(kRegSequencer, 0);
    } else if (factors[2] == 2 && factors[3] == 2) {
        c.sensor(kRegSequencer, sequencer | 0x80);
        c.fpga(kFpgaReadout, SAL_GetIsColor(ctx) ? 48 : 32);
    } else {
        return kSalInvalid;
    }
    return c.result;
}

int32_t GetFPS(SAL_ctx_t* ctx, float* fps, float* fpsMax) {
    uint32_t f = SAL_GetClockFrequency(ctx);
    // Without a clock no rate can be computed; both outputs keep whatever the caller put there.
    if (f == 0) return kSalOk;
    uint16_t reg193 = 0;
    SAL_GetSensorRegister(ctx, 193, &reg193);
    float d = float(Downsampling(ctx));
    float x = float(reg193 >> 8);
    uint32_t w = SAL_GetWidth(ctx);
    // In microseconds, like the exposure it is compared with below. For 1280 x 1024 with x = 0 and
    // f = 50 it is about 8101; with 142 of overhead the maximum is about 121 fps. An exposure of
    // 20000 exceeds the readout and gives about 49.6.
    float readout = (float(SAL_GetHeight(ctx)) / d + 3.0f) * (x + 74.4f + float(w / 4 / uint32_t(d))) / float(f);
    float overhead = 7100.0f / float(f);
    float e = float(SAL_GetExposureTime(ctx));
    *fpsMax = 1000000.0f / (readout + overhead);
    *fps = e > readout ? 1000000.0f / (e + overhead) : *fpsMax;
    return kSalOk;
}

} // namespace

void SAL_Fill_Handlers_VITA1300(SalHandlerTable& t) {
    t.Initialize = SalNothing;
    t.EnableSensor = Enable;
    // The table entry answers success whatever the register writes returned.
    t.DisableSensor = [](SAL_ctx_t* ctx) -> int32_t {
        Disable(ctx);
        return kSalOk;
    };
    t.ResetSensor = SalHoldResetAnswerOk;
    t.StartStreaming = StartStreaming;
    t.StopStreaming = StopStreaming;
    t.StartAcquisition = StartAcquisition;
    t.StopAcquisition = StopAcquisition;
    t.SetTriggerMode = SetTriggerMode;
    t.SetExposure = SetExposure;
    t.SetGain = SetGain;
    t.SetDataRate_Bps = SetDataRate;
    t.SoftwareTrigger = SoftwareTrigger;
    // Each of these four checks the new value against the stored other one, so order matters when
    // both change: at full width only offset 0 passes, and the width must shrink before the offset
    // can move.
    t.SetOffsetX = [](SAL_ctx_t* ctx, uint32_t x) { return Columns(ctx, x, SAL_GetWidth(ctx), x); };
    t.SetWidth = [](SAL_ctx_t* ctx, uint32_t w) { return Columns(ctx, SAL_GetOffsetX(ctx), w, w); };
    t.SetOffsetY = [](SAL_ctx_t* ctx, uint32_t y) { return Rows(ctx, y, SAL_GetHeight(ctx)); };
    t.SetHeight = [](SAL_ctx_t* ctx, uint32_t h) { return Rows(ctx, SAL_GetOffsetY(ctx), h); };
    t.SetDownsampling = SetDownsampling;
    t.GetFPS = GetFPS;
}
