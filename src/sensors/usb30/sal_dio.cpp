// Digital I/O of the USB 3.0 cameras: one isolated input, one output and two LEDs wired
// to the FPGA, the trigger and frame-period registers, and the glue the zg family's GPIO
// and trigger slots reach them through.
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/fpga_registers.h"
#include "sensors/usb30/sal.h"
#include "w5api/w5status.h"

namespace {

// Turns GPIO codes, trigger settings and LED states into FPGA register updates, mostly by reading
// a register, changing the bits concerned and writing it back. The register-level functions go
// into the handler table, and the SAL_W5API functions reach them through it. GPIO codes live in
// the camera's sensor words, so SalReapplyOutput can rebuild the output from them after a mode
// change. It ends with the trigger setup, which rewrites the I/O register and the timing registers
// from the current trigger settings.
constexpr uint32_t kMaxBurst = 4095;

// Output source 1..5 as register 3 bits.
constexpr uint16_t kSourceBits[] = {0, 0x10, 0x20, 0x30, 0x01, 0x21};

// One bit of register 3 on or off; 4 on a register failure.
int32_t SetIoBit(SAL_ctx_t* ctx, uint16_t bit, bool on) {
    uint16_t v = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaIo, &v)) return kSalDio;
    // The other bits go back as they were read, because the level, the inverters and the output
    // source share this register.
    v = on ? uint16_t(v | bit) : uint16_t(v & ~bit);
    return SAL_SetFPGARegister(ctx, kFpgaIo, v) ? kSalDio : kSalOk;
}

int32_t SetInputInverter(SAL_ctx_t* ctx, uint32_t, int32_t on) {
    return SetIoBit(ctx, kIoInputInverter, on != 0);
}
int32_t SetOutputState(SAL_ctx_t* ctx, uint32_t, int32_t level) {
    return SetIoBit(ctx, kIoOutputLevel, level != 0);
}
int32_t SetOutputInverter(SAL_ctx_t* ctx, uint32_t, int32_t on) {
    return SetIoBit(ctx, kIoOutputInverter, on != 0);
}

int32_t SetOutputSource(SAL_ctx_t* ctx, uint32_t, uint32_t source) {
    uint16_t v = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaIo, &v)) return kSalDio;
    // OutputOf gives source 0 for a code without an output setting, so such a code ends here with
    // the register untouched.
    if (source < 1 || source > 5) return kSalInvalid;
    // The old source field is cleared first; otherwise going from source 3 (0x30) to source 1
    // (0x10) would leave 0x20 set.
    v = uint16_t((v & ~kIoOutputSources) | kSourceBits[source]);
    return SAL_SetFPGARegister(ctx, kFpgaIo, v) ? kSalDio : kSalOk;
}

int32_t SetTriggerSource(SAL_ctx_t*, uint32_t) {
    return kSalOk; // one input
}

int32_t SetLEDState(SAL_ctx_t* ctx, uint32_t led, uint32_t state) {
    uint16_t v = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaLeds, &v)) return kSalDio;
    if ((led != 1 && led != 2) || state > 2) return kSalInvalid;
    // LED 1 uses the low byte and LED 2 the high byte. LED 2 in state 1 clears 0x0700 and sets
    // 0x1000.
    unsigned shift = led == 1 ? 0 : 8;
    v = uint16_t(v & ~(0x7u << shift));
    if (state == 0) v = uint16_t(v & ~(0x10u << shift));
    if (state == 1) v = uint16_t(v | (0x10u << shift));
    if (state == 2) v = uint16_t(v | (0x3u << shift));
    return SAL_SetFPGARegister(ctx, kFpgaLeds, v) ? kSalDio : kSalOk;
}

// Register 102: the burst count for selector 2 (kSalInvalid, nothing written, when it does
// not fit), 0 for the other selectors.
int32_t SetBurstRegister(SAL_ctx_t* ctx) {
    if (SAL_GetActualTriggerSelector(ctx) != 2) return SAL_SetFPGARegister(ctx, kFpgaBurst, 0);
    uint32_t burst = SAL_GetBurstCount(ctx);
    if (burst > kMaxBurst) return kSalInvalid;
    return SAL_SetFPGARegister(ctx, kFpgaBurst, int32_t(burst));
}

// Output code of a GPIO port to the handler arguments.
struct OutputSetting {
    // True for codes 0 and 1 alone; with the other codes the level bit stays as it is.
    bool setLevel;
    uint32_t source;
    bool inverted;
};
// From code 3 on, codes come in pairs of plain and inverted: 9 is source 4 plain, 10 is source 4
// inverted. Codes 0 and 1 share a source and differ in the level, which the caller takes from the
// code.
OutputSetting OutputOf(uint32_t code) {
    switch (code) {
    case 0:
    case 1:
        return {true, 1, false};
    case 3:
    case 5:
        return {false, 3, code == 5};
    case 6:
    case 7:
        return {false, 2, code == 7};
    case 9:
    case 10:
        return {false, 4, code == 10};
    case 11:
    case 12:
        return {false, 5, code == 12};
    default:
        return {false, 0, false};
    }
}

} // namespace

int32_t SalProgramFramePeriod(SAL_ctx_t* ctx, uint16_t reg98) {
    uint32_t period = SAL_GetAcqFramePeriodNanoSec(ctx);
    if (period == 0) return kSalInvalid; // a frame rate without a period: nothing written
    // The counter runs in 10 ns ticks. A period of 20,000,000 ns gives 2,000,000 ticks, 0x1E8480,
    // written as 0x8480 low and 0x1E high.
    uint32_t ticks = period / 10;
    int32_t result = SAL_SetFPGARegister(ctx, kFpgaPeriodLow, int32_t(ticks & 0xFFFF));
    // Eleven bits here and sixteen in the low register make a 27-bit count, about 1.34 s at the
    // longest.
    result = FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaPeriodHigh, int32_t((ticks >> 16) & 0x7FF)));
    result = FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaTimingCode, kTimingCodeFixedRate));
    result = FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaFrameTiming, reg98));
    // ZG_SetTriggerMode returns straight after this function in fixed-rate timing, so the burst
    // register has to be brought up to date here.
    return FirstFailure(result, SetBurstRegister(ctx));
}

// Level and failure share the return value: 0 or 1 is the level, kSalDio a failed read.
int32_t ZG_GetInputState(SAL_ctx_t* ctx, uint32_t) {
    uint16_t v = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaIo, &v)) return kSalDio;
    return (v & kIoInputLevel) ? 1 : 0;
}

int32_t ZG_SetTriggerMode(SAL_ctx_t* ctx) {
    uint32_t mode = SAL_GetActualTriggerMode(ctx);
    uint32_t selector = SAL_GetActualTriggerSelector(ctx);
    bool inverted = SAL_GetActualTriggerInverted(ctx);
    bool ev570 = ctx->sensorType == kSalEv76c570;
    bool ev76 = ctx->sensorType == kSalEv76c560 || ev570;
    // Refused before the first write, so the registers keep the former trigger setup.
    if (selector == 4 && !ev570) return kSalInvalid;

    uint16_t io = 0;
    if (SAL_GetFPGARegister(ctx, kFpgaIo, &io)) return kSalRegister;
    // Bits outside kIoKeptBits start from zero, so what an earlier trigger mode set among them
    // does not linger.
    io &= kIoKeptBits;
    if (mode == 1) {
        io |= kIoTriggerInput;
        if (inverted) io |= kIoTriggerInverted;
        if (selector == 0 || selector == 2) io |= kIoTriggerEdge;
    }
    if (SAL_SetFPGARegister(ctx, kFpgaIo, io)) return kSalRegister;

    // The timing registers are all written; the first failure is the result.
    uint16_t reg98 = 0;
    int32_t result = SAL_GetFPGARegister(ctx, kFpgaFrameTiming, &reg98);
    // Flavour bits of the former selector go first; each case below then adds its own, and
    // fixed-rate timing runs with none.
    reg98 &= uint16_t(~kTimingTriggerFlavours);
    if (SAL_GetActualTimingMode(ctx) == 1) return FirstFailure(result, SalProgramFramePeriod(ctx, reg98));
    auto set = [&](uint32_t address, uint32_t value) {
        result = FirstFailure(result, SAL_SetFPGARegister(ctx, address, int32_t(value)));
    };
    switch (selector) {
    case 1:
        set(kFpgaTimingCode, 0);
        // On the EV76 sensors this selector writes the timing code alone; the frame timing and
        // burst registers keep their contents.
        if (!ev76) {
            set(kFpgaFrameTiming, reg98 | kTimingLevelTrigger);
            set(kFpgaBurst, 0);
        }
        break;
    case 2:
    case 3:
        set(kFpgaTimingCode, kTimingCodeBurst);
        set(kFpgaFrameTiming, reg98);
        // Selector 2 writes its burst count here and selector 3 writes 0. A count above 4095 is
        // reported only after the two timing registers have changed.
        result = FirstFailure(result, SetBurstRegister(ctx));
        break;
    case 4:
        set(kFpgaTimingCode, 0);
        if (ev570) {
            set(kFpgaFrameTiming, reg98 | kTimingSelector4);
            set(kFpgaBurst, 0);
        }
        break;
    default:
        set(kFpgaTimingCode, 0);
        set(kFpgaFrameTiming, reg98);
        set(kFpgaBurst, 0);
        break;
    }
    return result;
}

// SAL_w5API_InitFtbl calls this before the sensor driver's own fill function, so a slot the driver
// also sets ends up with the driver's handler.
void SAL_Fill_ZG_DIO_Handlers(SalHandlerTable& t) {
    t.SetTriggerMode = ZG_SetTriggerMode;
    t.GetInputState = ZG_GetInputState;
    t.SetInputInverter = SetInputInverter;
    t.SetTriggerSource = SetTriggerSource;
    t.SetOutputState = SetOutputState;
    t.SetOutputInverter = SetOutputInverter;
    t.SetOutputSource = SetOutputSource;
    t.SetLEDState = SetLEDState;
}

int32_t SalReapplyOutput(DeviceHandle* h, _CAMERA* cam, uint32_t port) {
    SalHandlerTable& t = h->salHandlers;
    SAL_ctx_t* ctx = &h->sal;
    if (!t.SetOutputInverter || !t.SetOutputState || !t.SetOutputSource) return 1;
    if (port >= kGpioPorts) return ZA_ERR_INVALID_ARGUMENT;
    uint32_t code = cam->sensor.gpoMode[port];
    OutputSetting out = OutputOf(code);
    // The level is written before the source is switched, so an output changing to source 1
    // already finds its new level.
    if (out.setLevel && t.SetOutputState(ctx, port, code == 1)) return ZA_ERR_TRIGGER;
    if (t.SetOutputSource(ctx, port, out.source)) return ZA_ERR_TRIGGER;
    if (t.SetOutputInverter(ctx, port, out.inverted)) return ZA_ERR_TRIGGER;
    if (cam->sensor.gpiMode[port] == 4 && t.SetTriggerSource && t.SetTriggerSource(ctx, port))
        return ZA_ERR_TRIGGER;
    // Last, because it reads the I/O register back and rewrites it from the bits left by the steps
    // above.
    if (t.SetTriggerMode && t.SetTriggerMode(ctx)) return ZA_ERR_TRIGGER;
    return 0;
}

int32_t SAL_W5API_SetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t code) {
    if (index != 1 || code > 12) return ZA_ERR_INVALID_ARGUMENT;
    W5_TRACE(1, "SetGPIO %d set to %d\n", int(index), int(code));
    SensorCameraWords& s = cam->sensor;
    // Between codes 0 and 1 only the level bit changes, so the source and the trigger registers
    // are left alone. Going from 5 to 1 takes the full path below.
    if (s.gpoMode[0] <= 1 && code <= 1) {
        if (!h->salHandlers.SetOutputState) return 1;
        s.gpoMode[0] = code;
        return h->salHandlers.SetOutputState(&h->sal, 0, code == 1) ? ZA_ERR_TRIGGER : 0;
    }
    if (code == 2) return ZA_ERR_INVALID_ARGUMENT;
    // Codes 4 and 8 configure the input and leave the stored output code as it is. The code is
    // stored before the registers are written, so it stays stored if a write fails and the next
    // reapply uses it again.
    if (code == 4 || code == 8)
        s.gpiMode[0] = code;
    else
        s.gpoMode[0] = code;
    Sleep(10);
    return SalReapplyOutput(h, cam, 0);
}

int32_t SAL_W5API_GetGPIO(DeviceHandle* h, _CAMERA* cam, uint32_t index, uint32_t* modes, uint32_t* level) {
    if (index == UINT32_MAX) {
        // The input levels the camera sent with the field handed out last.
        if (level != nullptr)
            *level = h->familyHooks.newestInputLevels != nullptr ? h->familyHooks.newestInputLevels(h) : 0;
        return 0;
    }
    if (index != 1) return ZA_ERR_INVALID_ARGUMENT;
    // Input code in the high half, output code in the low half: input 4 with output 1 reads
    // 0x00040001.
    if (modes != nullptr) *modes = cam->sensor.gpiMode[0] << 16 | cam->sensor.gpoMode[0];
    if (level != nullptr) {
        if (!h->salHandlers.GetInputState) return 1;
        *level = uint32_t(h->salHandlers.GetInputState(&h->sal, 0));
    }
    return 0;
}

int32_t SAL_W5API_PingTrigger(DeviceHandle* h, _CAMERA* cam) {
    return SAL_W5API_SetSWTriggerValue(h, cam, 1);
}

int32_t SAL_W5API_SetSWTriggerValue(DeviceHandle* h, _CAMERA*, int32_t value) {
    if (!h->salHandlers.SoftwareTrigger) return 1;
    return h->salHandlers.SoftwareTrigger(&h->sal, value != 0) ? ZA_ERR_TRIGGER : 0;
}

// --- Pieces the sensor drivers share ----------------------------------------------------------

int32_t SalSoftwareTrigger(SAL_ctx_t* ctx, int32_t level, uint32_t levelSelectors) {
    // Bit n of levelSelectors marks selector n as level driven: 0x2 means selector 1. With such a
    // selector in trigger mode 3 the acquisition runs while the level is on and stops when it goes
    // off.
    if (SAL_GetActualTriggerMode(ctx) == 3 && (levelSelectors >> SAL_GetActualTriggerSelector(ctx)) & 1)
        return SAL_SetFPGARegister(ctx, kFpgaAcquisition, level ? kAcquisitionFreeRun : kAcquisitionStopped);
    // For the remaining cases only the rising level fires a trigger; the release has nothing to
    // do.
    if (level == 0) return kSalOk;
    uint16_t v = 0;
    if (int32_t status = SAL_GetFPGARegister(ctx, kFpgaIo, &v)) return status;
    // A trigger still pending is not overlaid with a second one; the caller gets kSalBusy and can
    // try again.
    if (v & kIoTriggerPending) return kSalBusy;
    return SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionTrigger);
}
