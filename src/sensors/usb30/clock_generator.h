// The FPGA's clock generator, which makes the sensor clock of the USB 3.0 cameras: register 32
// takes the clock word, register 33 the command that programs the generator, register 34
// reports its lock. Every sensor driver programs it the same way; they differ in how long they
// wait for the lock and in what a failure means to the sequence around it.
#pragma once

#include <cstdint>

#include "sensors/usb30/sal.h"

// What a generator that did not lock means to a driver.
enum class UnlockedClock {
    Fails, // the sequence fails with 4
    Reset, // the generator is reset and the sequence goes on
};

struct ClockGeneratorPolicy {
    // A failed register access ends the programming with its status. Otherwise both writes are
    // made and the lock decides, a failed status read counting as no lock; without a lock wait
    // the first failed write is the result.
    bool stopAtRegisterFailure = true;
    uint32_t lockReads = 0;      // status reads before the generator counts as unlocked; 0: no wait
    uint32_t lockPauseMs = 0;    // after each status read
    bool traceLockReads = false; // each status read at level 1
    UnlockedClock unlocked = UnlockedClock::Fails;
    const char* unlockedTrace = nullptr; // level 4, for UnlockedClock::Fails
};

// Programs the generator for a clock word (FpgaClockWord) and waits for its lock as the policy
// says: 0 when it locked or nothing waits for it, else the status the policy gives the failure.
int32_t SalProgramClockGenerator(SAL_ctx_t* ctx, int32_t clockWord, const ClockGeneratorPolicy& policy);

// Whether the camera's clock can be programmed: a generator's status reads nonzero.
bool SalClockGeneratorPresent(SAL_ctx_t* ctx);
