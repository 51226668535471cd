// The image sensors of a simulated PCI Express camera, from the chip's side: the MT9P031 and
// the MT9V034 answer on the board's I2C bus, the EV76C560 behind the FPGA's SPI bridge. Each
// keeps its register file and the log of what it was sent, and shows the chip behaviours a
// driver waits for (the EV76C560's standby and PLL status, its oscillator calibration), with
// faults on demand.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace w5sim {

enum class PcieSensorChip { Mt9p031, Mt9v034, Ev76c560 };

struct PcieSensorModel {
    PcieSensorChip chip = PcieSensorChip::Mt9p031;

    // Behaviours and faults, set by tests.
    bool answers = true;         // false: the chip does not acknowledge (I2C) or answer (SPI)
    bool reachesStandby = true;  // EV76C560: false: the status never shows standby
    bool pllLocks = true;        // EV76C560: false: the status never shows a locked PLL
    bool oscillatorCalibrates = true;
    bool rowNumbers = false; // the chip puts out the row-number test pattern (row_numbers.h)

    // Chip state.
    std::map<uint16_t, uint16_t> registers;
    std::vector<std::pair<uint16_t, uint16_t>> writes;
    bool calibrating = false;
    bool pllProgrammed = false;
};

// The chip's 7-bit I2C address; 0 for the SPI chip.
uint8_t pcieSensorAddress(PcieSensorChip chip);
// A power-on register file.
PcieSensorModel pcieSensorModel(PcieSensorChip chip);

// An I2C word access at `device`: false without an acknowledge (another address, or the chip
// does not answer).
bool pcieSensorI2cRead(PcieSensorModel& m, uint8_t device, uint8_t reg, uint16_t& value);
bool pcieSensorI2cWrite(PcieSensorModel& m, uint8_t device, uint8_t reg, uint16_t value);

// The chip's own trigger programming: it exposes only on a pulse of its trigger pin (which the
// board's FPGA drives), else it runs free.
// - MT9P031: read mode 1 (register 30) bit 8, snapshot;
// - MT9V034: chip control (register 7) bits 3-4 both set, snapshot (01 master, 00 slave);
// - EV76C560: control configuration (register 11) bit 8, triggered.
bool pcieSensorWaitsForTrigger(const PcieSensorModel& m);

// One SPI bridge command word: bit 31 write, bits 24-30 the register, bits 8-23 the value.
// A read answers the register in the low 16 bits. False when the chip does not answer.
bool pcieSensorSpi(PcieSensorModel& m, uint32_t command, uint32_t& answer);

} // namespace w5sim
