/*
 * Programs the FPGA's clock generator and, if the policy asks, polls its status until it locks.
 * The policy decides whether a register failure ends the sequence and whether a missing lock is an
 * error or leads to a reset. A separate check tells whether a generator exists.
 */
#include "sensors/usb30/clock_generator.h"

#include "platform/pal.h"
#include "platform/trace.h"
#include "sensors/usb30/fpga_registers.h"

namespace {

constexpr DWORD kResetSettleMs = 10;

// The clock word, then the command that programs it.
int32_t WriteClockWord(SAL_ctx_t* ctx, int32_t clockWord, bool stopAtFailure) {
    const int32_t status = SAL_SetFPGARegister(ctx, kFpgaClockWord, clockWord);
    if (status != kSalOk && stopAtFailure) return status;
    // When failures do not stop the sequence, the command is sent even after a failed clock word.
    return FirstFailure(status, SAL_SetFPGARegister(ctx, kFpgaClockControl, kClockProgram));
}

} // namespace

int32_t SalProgramClockGenerator(SAL_ctx_t* ctx, int32_t clockWord, const ClockGeneratorPolicy& policy) {
    const bool stop = policy.stopAtRegisterFailure;
    const int32_t written = WriteClockWord(ctx, clockWord, stop);
    if (policy.lockReads == 0 || (written != kSalOk && stop)) return written;
    uint16_t last = 0;
    const int32_t lock = SalPollFpga(ctx, kFpgaClockStatus, kClockLockMask, kClockLocked, policy.lockReads,
                                     policy.lockPauseMs, policy.traceLockReads, &last);
    // Without the stop flag, a failed status read is handled below like a missing lock.
    if (lock == kSalOk || (lock == kSalRegister && stop)) return lock;
    if (policy.unlocked == UnlockedClock::Fails) {
        if (policy.unlockedTrace) W5_TRACE(4, "%s", policy.unlockedTrace);
        return kSalDio;
    }
    W5_TRACE(4, "Couldn't calibrate DLL %04X reset generator\n", unsigned(last));
    // The result is that of the reset write, so a generator without lock can still end in success.
    const int32_t status = SAL_SetFPGARegister(ctx, kFpgaClockControl, kClockResetGenerator);
    Sleep(kResetSettleMs);
    return status;
}

bool SalClockGeneratorPresent(SAL_ctx_t* ctx) {
    uint16_t v = 0;
    SAL_GetFPGARegister(ctx, kFpgaClockStatus, &v);
    return v != 0;
}
