// The FPGA registers of the USB 3.0 cameras (16 bits each, decimal numbers) and the values
// with a meaning of their own, as the sensor layer and the sensor drivers program them.
#pragma once

#include <cstdint>

// Registers.
enum : uint32_t {
    kFpgaControl = 2,          // data path control; reads back the capability bits
    kFpgaIo = 3,               // the input, the output and the trigger (bits below)
    kFpgaAcquisition = 4,      // what starts exposures (values below)
    kFpgaLeds = 7,             // the two LEDs
    kFpgaRingSlot = 8,         // ring slot << 8 | format of the frames that follow
    kFpgaDataCode = 9,         // how the samples are packed
    kFpgaClockWord = 32,       // the sensor clock: FpgaClockWord(MHz)
    kFpgaClockControl = 33,    // programs or resets the clock generator
    kFpgaClockStatus = 34,     // the clock generator's lock; 0 without a programmable clock
    kFpgaFirstColumn = 50,     // the column window of the sensors the FPGA crops
    kFpgaLastColumn = 51,      // the window's last column | kColumnWindowOn
    kFpgaSensorReset = 96,     // kSensorInReset holds the sensor in reset
    kFpgaFrameTiming = 98,     // trigger flavour (bits 8, 9) and the acquisition switches
    kFpgaTimingCode = 99,      // 1 fixed frame rate, 17 selectors 2 and 3, else 0
    kFpgaPeriodLow = 100,      // frame period in 10-nanosecond ticks, low 16 bits
    kFpgaPeriodHigh = 101,     // its bits 16 to 26
    kFpgaBurst = 102,          // frames per burst, 12 bits
    kFpgaReadout = 104,        // readout word: 1 after the data-path training, skipping patterns
    kFpgaTrainingStart = 105,  // kTrainingReset, then kTrainingRun
    kFpgaTrainingStatus = 106, // kTrainingDone when every lane is trained
    kFpgaTrainingSetup = 108,  // training parameter of the CMV300
    kFpgaBitSlipsHigh = 109,   // bit slips of lanes 4 to 7 (4 bits each), set before a CMV300 training
    kFpgaBitSlipsLow = 110,    // bit slips of lanes 0 to 3
    kFpgaTrainingMode = 111,   // training mode of the CMV300
};

// kFpgaControl.
inline constexpr uint16_t kControlIdle = 0;
inline constexpr uint16_t kControlStopping = 3;     // written before kControlIdle when streaming stops
inline constexpr uint16_t kControlStreaming = 91;   // frames flow to the host
inline constexpr unsigned kFirstCapabilityBit = 10; // bit 10 + i gives capability 2 + i

// kFpgaIo.
inline constexpr uint16_t kIoOutputSources = 0x31;
inline constexpr uint16_t kIoOutputInverter = 0x40;
inline constexpr uint16_t kIoOutputLevel = 0x80;
inline constexpr uint16_t kIoTriggerPending = 0x100; // a software trigger is still pending
inline constexpr uint16_t kIoInputLevel = 0x800;
inline constexpr uint16_t kIoInputInverter = 0x1000;
inline constexpr uint16_t kIoTriggerInput = 0x2000; // the trigger input is in use
inline constexpr uint16_t kIoTriggerInverted = 0x4000;
inline constexpr uint16_t kIoTriggerEdge = 0x8000;
inline constexpr uint16_t kIoKeptBits = 0x1FFF; // all but the trigger bits

// kFpgaAcquisition.
inline constexpr uint16_t kAcquisitionStopped = 0;
inline constexpr uint16_t kAcquisitionTrigger = 1; // one software-triggered exposure
inline constexpr uint16_t kAcquisitionFreeRun = 2;

// kFpgaClockControl and kFpgaClockStatus.
inline constexpr uint16_t kClockProgram = 240;
inline constexpr uint16_t kClockResetGenerator = 170;
inline constexpr uint16_t kClockLockMask = 0xF;
inline constexpr uint16_t kClockLocked = 0xE;

// kFpgaLastColumn.
inline constexpr uint16_t kColumnWindowOn = 0x8000;

// kFpgaFrameTiming and kFpgaTimingCode.
inline constexpr uint16_t kTimingLevelTrigger = 0x100; // the trigger level is the exposure (selector 1)
inline constexpr uint16_t kTimingSelector4 = 0x200;    // selector 4 of the EV76C570
inline constexpr uint16_t kTimingTriggerFlavours = kTimingLevelTrigger | kTimingSelector4;
inline constexpr uint16_t kTimingStart = 0xA000; // ORed in when an acquisition starts
inline constexpr uint16_t kTimingKeptOnStop = 0x0FFF;
inline constexpr uint16_t kTimingStopped = 0x2000;
inline constexpr uint16_t kTimingCodeFixedRate = 1;
inline constexpr uint16_t kTimingCodeBurst = 17; // trigger selectors 2 and 3

// kFpgaSensorReset.
inline constexpr uint16_t kSensorRunning = 0;
inline constexpr uint16_t kSensorInReset = 1;

// kFpgaTrainingStart and kFpgaTrainingStatus.
inline constexpr uint16_t kTrainingReset = 8;
inline constexpr uint16_t kTrainingRun = 1;
inline constexpr uint16_t kTrainingDone = 0xF0;

// The clock word of a sensor clock in MHz.
constexpr int32_t FpgaClockWord(uint32_t mhz) {
    return int32_t(mhz * 256 - 157);
}
