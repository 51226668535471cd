// Handler pieces several sensor drivers share: polls of FPGA status registers, the column
// window and the acquisition switches of the FPGA-sequenced sensors.
#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/fpga_registers.h"
#include "sensors/usb30/sal.h"

// Waits on FPGA status registers, sets the column window and switches acquisition, reset and pixel
// depth for several sensor drivers. Multi-step sequences run to their end even when a step fails,
// and FirstFailure keeps the earliest error. Stop and start use the same two registers in opposite
// order: stop writes the acquisition register before the timing register, start does the reverse.
int32_t SalPollFpga(SAL_ctx_t* ctx, uint32_t reg, uint16_t mask, uint16_t want, uint32_t reads, uint32_t waitMs,
                    bool trace, uint16_t* last) {
    uint16_t v = 0;
    int32_t result = kSalDio;
    for (uint32_t i = 0; i < reads; ++i) {
        // Cleared on each pass because a failed read leaves it untouched; `last` then gets 0, not
        // the previous reading.
        v = 0;
        if (SAL_GetFPGARegister(ctx, reg, &v) != kSalOk) {
            result = kSalRegister;
            break;
        }
        if (trace) W5_TRACE(1, "FB status %04X\n", unsigned(v));
        if ((v & mask) == want) {
            result = kSalOk;
            break;
        }
        // Also runs after the last mismatch, so a timeout costs the full reads times waitMs.
        Sleep(waitMs);
    }
    if (last) *last = v;
    return result;
}

// Register 51 holds the last column of the window itself: the callers have checked that the
// window fits, so a full-width window ends at the sensor's last column.
int32_t SalSetColumnWindow(SAL_ctx_t* ctx, uint32_t x, uint32_t width) {
    // x = 100 and width = 640 end at column 739. The width must be at least 1.
    uint32_t last = x + width - 1;
    const int32_t result = SAL_SetFPGARegister(ctx, kFpgaFirstColumn, int32_t(x & 0x7FF));
    return FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaLastColumn, int32_t((last & 0x7FF) | kColumnWindowOn)));
}

int32_t SalStopFpgaAcquisition(SAL_ctx_t* ctx) {
    int32_t result = SAL_SetFPGARegister(ctx, kFpgaAcquisition, kAcquisitionStopped);
    uint16_t v = 0;
    result = FirstFailure(result, SAL_GetFPGARegister(ctx, kFpgaFrameTiming, &v));
    // The write happens even if the read failed; v is then 0 and only the stop bits go out.
    return FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaFrameTiming, (v & kTimingKeptOnStop) | kTimingStopped));
}

int32_t SalStartFpgaAcquisition(SAL_ctx_t* ctx) {
    uint16_t v = 0;
    int32_t result = SAL_GetFPGARegister(ctx, kFpgaFrameTiming, &v);
    result = FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaFrameTiming, v | kTimingStart));
    uint32_t mode = SAL_GetActualTriggerMode(ctx);
    // Trigger codes 1 and 3 leave the free run off; the others start it.
    return FirstFailure(result, SAL_SetFPGARegister(ctx, kFpgaAcquisition,
                                                    mode == 1 || mode == 3 ? kAcquisitionStopped : kAcquisitionFreeRun));
}

int32_t SalSetPixelBitDepth(SAL_ctx_t* ctx, uint32_t bits) {
    return SAL_SetFPGARegister(ctx, kFpgaDataCode, bits == 8 ? 17 : bits == 10 ? 2 : 1);
}

int32_t SalNothing(SAL_ctx_t*) {
    return kSalOk;
}

int32_t SalHoldReset(SAL_ctx_t* ctx) {
    return SAL_SetFPGARegister(ctx, kFpgaSensorReset, kSensorInReset);
}

int32_t SalHoldResetAnswerOk(SAL_ctx_t* ctx) {
    SalHoldReset(ctx);
    return kSalOk;
}

int32_t SalNoDownsampling(SAL_ctx_t*, const uint8_t* factors) {
    return factors[0] == 1 && factors[1] == 1 && factors[2] == 1 && factors[3] == 1 ? kSalOk : kSalNoDownsampling;
}
