/*
 * Models image sensors as register files reached over two buses. The I2C and SPI entry points
 * first check that the chip answers there, then share one Read and one Write, so a refused access
 * changes no register and leaves no log entry. Write also raises the calibration and PLL flags
 * from which later EV76C560 reads work out busy and status.
 */
#include "pcie/pcie_sensor_model.h"

namespace w5sim {

namespace {

// EV76C560 registers this model gives a behaviour.
constexpr uint16_t kEvCalibrationBusy = 2;
constexpr uint16_t kEvOscillator = 9;
constexpr uint16_t kEvControl = 11;
constexpr uint16_t kEvCalibrateB = 59;
constexpr uint16_t kEvOscillatorCount = 60;
constexpr uint16_t kEvStatus = 62;
constexpr uint16_t kEvTriggered = 0x100; // control: exposures start on the trigger pin
// MT9P031 and MT9V034 trigger programming.
constexpr uint16_t kP031ReadMode1 = 30, kP031Snapshot = 0x100;
constexpr uint16_t kV034ChipControl = 7, kV034Snapshot = 0x18;
// Status bits 7 and 6: 10 idle (standby, PLL locked), 01 streaming, 11 neither.
constexpr uint16_t kEvIdle = 0x80, kEvStreaming = 0x40, kEvUnsettled = 0xC0;

uint16_t EvStatus(const PcieSensorModel& m) {
    // A PLL that does not lock matters only once the oscillator register has been written; until
    // then the chip can still show idle. Either fault hides streaming too.
    if (!m.reachesStandby || (m.pllProgrammed && !m.pllLocks)) return kEvUnsettled;
    const auto control = m.registers.find(kEvControl);
    // Bit 1 of control selects streaming: the power-on value 0x0001 gives idle, 0x0003 gives
    // streaming.
    const bool streaming = control != m.registers.end() && (control->second & 2) != 0;
    return streaming ? kEvStreaming : kEvIdle;
}

uint16_t Read(PcieSensorModel& m, uint16_t reg) {
    if (m.chip == PcieSensorChip::Ev76c560) {
        if (reg == kEvStatus) return EvStatus(m);
        if (reg == kEvCalibrationBusy) {
            // The calibration ends on the first look at it.
            const bool busy = m.calibrating && !m.oscillatorCalibrates;
            m.calibrating = busy;
            return busy ? 1 : 0;
        }
    }
    // A register never written reads as 0, and the lookup adds it to the map; hence the non-const
    // model.
    return m.registers[reg];
}

void Write(PcieSensorModel& m, uint16_t reg, uint16_t value) {
    m.writes.emplace_back(reg, value);
    m.registers[reg] = value;
    if (m.chip == PcieSensorChip::Ev76c560) {
        if (reg == kEvCalibrateB) {
            m.calibrating = true;
            m.registers[kEvOscillatorCount] = 0x0123;
        }
        if (reg == kEvOscillator) m.pllProgrammed = true;
    }
}

} // namespace

uint8_t pcieSensorAddress(PcieSensorChip chip) {
    switch (chip) {
    case PcieSensorChip::Mt9p031: return 93;
    case PcieSensorChip::Mt9v034: return 92;
    default: return 0;
    }
}

PcieSensorModel pcieSensorModel(PcieSensorChip chip) {
    PcieSensorModel m;
    m.chip = chip;
    switch (chip) {
    case PcieSensorChip::Mt9p031:
        m.registers = {{0, 0x1801}, {7, 0x1F82}, {30, 0x4006}, {32, 0x0040}};
        break;
    case PcieSensorChip::Mt9v034:
        m.registers = {{0, 0x1324}, {7, 0x0388}, {13, 0x0300}};
        break;
    case PcieSensorChip::Ev76c560:
        m.registers = {{kEvControl, 0x0001}, {kEvCalibrationBusy, 0}};
        break;
    }
    return m;
}

bool pcieSensorWaitsForTrigger(const PcieSensorModel& m) {
    const auto reg = [&m](uint16_t address) {
        const auto at = m.registers.find(address);
        return at == m.registers.end() ? uint16_t(0) : at->second;
    };
    switch (m.chip) {
    case PcieSensorChip::Mt9p031:
        return (reg(kP031ReadMode1) & kP031Snapshot) != 0;
    case PcieSensorChip::Mt9v034:
        // Both bits must be set: the power-on 0x0388 masks to 0x08, so the chip runs free.
        return (reg(kV034ChipControl) & kV034Snapshot) == kV034Snapshot;
    case PcieSensorChip::Ev76c560:
        return (reg(kEvControl) & kEvTriggered) != 0;
    }
    return false;
}

bool pcieSensorI2cRead(PcieSensorModel& m, uint8_t device, uint8_t reg, uint16_t& value) {
    // The test for 0 keeps the SPI chip off this bus, since its address is 0 and would otherwise
    // match.
    if (!m.answers || device == 0 || device != pcieSensorAddress(m.chip)) return false;
    value = Read(m, reg);
    return true;
}

bool pcieSensorI2cWrite(PcieSensorModel& m, uint8_t device, uint8_t reg, uint16_t value) {
    if (!m.answers || device == 0 || device != pcieSensorAddress(m.chip)) return false;
    Write(m, reg, value);
    return true;
}

bool pcieSensorSpi(PcieSensorModel& m, uint32_t command, uint32_t& answer) {
    if (!m.answers || m.chip != PcieSensorChip::Ev76c560) return false;
    // For example, 0x8B000300 writes 0x0003 to register 11; the lowest eight bits are dropped.
    const auto reg = uint16_t((command >> 24) & 0x7F);
    if ((command & 0x80000000u) != 0) {
        Write(m, reg, uint16_t(command >> 8));
        answer = 0;
    } else {
        answer = Read(m, reg);
    }
    return true;
}

} // namespace w5sim
