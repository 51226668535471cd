/*
 * Lays live chip behaviour over register values kept by the caller: modelRead takes the stored
 * word and replaces or amends it where a register reports state, while modelWrite logs the write
 * and updates that state. Both count the access first and may fail it on an armed fault. State set
 * by writes shows in later reads: FPGA register 32 restarts the clock's lock count, a 1 in
 * register 105 runs a training, and register 11 of an EV76 sensor restarts its stop count.
 */
#include "usb/usb3_sensor_model.h"

namespace w5sim {
namespace {

// FPGA registers with a behaviour.
constexpr unsigned kVideo = 2, kIo = 3, kClockLow = 32, kClockStatus = 34, kTrainControl = 105,
                   kTrainStatus = 106, kSlipR = 109, kSlipT = 110, kFpgaType = 127;
constexpr uint16_t kIoInputLevel = 0x800, kIoTriggerBusy = 0x100, kIoInputInverter = 0x1000;
constexpr uint16_t kClockLocked = 0xE, kClockSearching = 0x1;
constexpr uint16_t kTrainStart = 1, kTrainDone = 0xF0;
// EV76 sensor registers: the acquisition control and the sequencer status.
constexpr unsigned kEvControl = 11, kEvStatus = 62;
constexpr uint16_t kEvRunning = 0x40, kEvStopped = 0x00;
// VITA1300 PLL lock register.
constexpr unsigned kVitaPllLock = 24;

bool isEv76(SensorChip c) {
    return c == SensorChip::Ev76c560 || c == SensorChip::Ev76c570;
}

// Exclusive limit, matching the 9-bit addresses of the VITA1300 and the 7-bit ones of the other
// chips.
unsigned addressLimit(SensorChip c) {
    return c == SensorChip::Vita1300 ? 512 : 128;
}

bool faulted(SensorModel& m, bool sensor, unsigned address) {
    // The map starts a new key at 0, so the first access counts as 1. FPGA and sensor registers of
    // the same address count apart.
    unsigned n = ++m.accesses[{sensor, address}];
    for (auto it = m.faults.begin(); it != m.faults.end(); ++it) {
        if (it->sensor == sensor && it->address == address && it->nth == n) {
            // A fault fires once. With nth 3 the first two accesses pass, the third fails and
            // later ones pass again.
            m.faults.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

SensorChip sensorChipOf(const std::string& code) {
    if (code == "U3V1") return SensorChip::Vita1300;
    if (code == "U3E5") return SensorChip::Ev76c560;
    if (code == "U3E7") return SensorChip::Ev76c570;
    if (code == "U3C2") return SensorChip::Cmv2000;
    if (code == "U3C4") return SensorChip::Cmv4000;
    if (code == "U3C3") return SensorChip::Cmv300;
    return SensorChip::Unknown;
}

int sensorFramingOf(SensorChip chip) {
    switch (chip) {
    case SensorChip::Vita1300:
        return 2;
    case SensorChip::Ev76c560:
    case SensorChip::Ev76c570:
        return 0;
    case SensorChip::Cmv2000:
    case SensorChip::Cmv4000:
        return 1;
    case SensorChip::Cmv300:
        return 3;
    default:
        return -1;
    }
}

bool modelRead(SensorModel& m, bool sensor, unsigned address, uint16_t stored, uint16_t& value) {
    if (faulted(m, sensor, address)) return false;
    // Set only after the fault check, so a failed read leaves the caller's value untouched.
    value = stored;
    if (sensor) {
        if (isEv76(m.chip) && address == kEvStatus) {
            // With stopAfterReads 3, two reads after the write to register 11 answer running and
            // the third stopped.
            bool stopped = m.stopAfterReads != 0 && ++m.statusReads >= m.stopAfterReads;
            value = stopped ? kEvStopped : kEvRunning;
        }
        if (m.chip == SensorChip::Vita1300 && address == kVitaPllLock) value = m.pllLocks ? 1 : 0;
        return true;
    }
    switch (address) {
    case kVideo:
        value = uint16_t(stored | m.capabilityBits);
        break;
    // Bits 11 and 8 are live, so what was written there is masked out first. A high wire with bit
    // 12 set reads as 0 in bit 11.
    case kIo:
        // The input's level as the input inverter (bit 12) passes it.
        value = uint16_t((stored & ~(kIoInputLevel | kIoTriggerBusy)) |
                         (m.inputLevel != bool(stored & kIoInputInverter) ? kIoInputLevel : 0) |
                         (m.triggerBusy ? kIoTriggerBusy : 0));
        break;
    case kClockStatus:
        if (!m.clockProgrammable) {
            value = 0;
        } else {
            // The order of the tests matters: reads before the clock is programmed are not counted
            // towards the lock.
            bool locked = m.clockProgrammed && m.clockLocksAfterReads != 0 && ++m.clockReads >= m.clockLocksAfterReads;
            value = locked ? kClockLocked : kClockSearching;
        }
        break;
    case kTrainStatus:
        value = m.trained ? kTrainDone : 0;
        break;
    case kSlipR:
        value = m.slipsR;
        break;
    case kSlipT:
        value = m.slipsT;
        break;
    case kFpgaType: // read-only: the build burnt into the FPGA
        value = m.fpgaType;
        break;
    default:
        break;
    }
    return true;
}

bool modelWrite(SensorModel& m, bool sensor, unsigned address, uint16_t value) {
    // A failed write leaves no log entry and changes no chip state.
    if (faulted(m, sensor, address)) return false;
    m.writes.push_back({sensor, address, value});
    if (sensor) {
        if (address >= addressLimit(m.chip))
            m.deviceErrors.push_back("sensor register " + std::to_string(address) + " does not exist");
        if (isEv76(m.chip) && address == kEvControl) m.statusReads = 0;
        return true;
    }
    if (address == kClockLow) {
        m.clockProgrammed = true;
        m.clockReads = 0;
    }
    // With trainingSucceedsOn 2, the first run leaves the path untrained; the second and later
    // ones succeed.
    if (address == kTrainControl && value == kTrainStart) {
        ++m.trainingRuns;
        m.trained = m.trainingSucceedsOn != 0 && m.trainingRuns >= m.trainingSucceedsOn;
    }
    return true;
}

} // namespace w5sim
