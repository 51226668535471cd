// The register side of a simulated USB 3.0 camera's FPGA and image sensor, written from the
// device's point of view: what each chip answers to the register reads and writes the host
// sends, the chip behaviours a driver relies on (clock lock, data-path training, sensor stop
// status, PLL lock), a log of every register write in order and faults on demand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace w5sim {

// The sensor chips, as the camera's model code names them.
enum class SensorChip { Unknown, Vita1300, Ev76c560, Ev76c570, Cmv2000, Cmv4000, Cmv300 };

struct RegisterWrite {
    bool sensor; // false: FPGA
    unsigned address;
    uint16_t value;
    bool operator==(const RegisterWrite&) const = default;
};

struct SensorModel {
    SensorChip chip = SensorChip::Unknown;

    // Behaviours, set by tests before or while the camera runs.
    uint16_t capabilityBits = 0;       // answered in FPGA register 2 besides what was written
    bool clockProgrammable = true;     // false: FPGA register 34 reads 0
    unsigned clockLocksAfterReads = 1; // status reads after programming until the lock; 0: never
    unsigned trainingSucceedsOn = 1;   // the training run that succeeds; 0: none
    uint16_t slipsT = 0x1111, slipsR = 0x1111; // bit-slip counters of FPGA registers 110 and 109
    bool inputLevel = false;                   // the isolated input's wire
    bool triggerBusy = false;                  // a software trigger is pending (besides the camera's own)
    unsigned stopAfterReads = 1;               // EV76 status reads after a stop until "stopped"; 0: never
    bool pllLocks = true;                      // VITA1300 PLL
    bool colour = false;                       // the scene through an RGGB mosaic
    uint16_t fpgaType = 0x474D;                // FPGA register 127: the build, "GM"

    // Faults: the n-th access (1-based, reads and writes counted together) of a register fails.
    struct Fault {
        bool sensor;
        unsigned address;
        unsigned nth;
    };
    std::vector<Fault> faults;

    // What happened.
    std::vector<RegisterWrite> writes;
    std::vector<std::string> deviceErrors;

    // Chip state.
    bool clockProgrammed = false;
    unsigned clockReads = 0;
    unsigned trainingRuns = 0;
    bool trained = false;
    unsigned statusReads = 0;
    std::map<std::pair<bool, unsigned>, unsigned> accesses;
};

SensorChip sensorChipOf(const std::string& modelCode);
// The SPI framing of the chip's registers (0 7-bit/16-bit, 1 and 3 7-bit/8-bit, 2 9-bit/16-bit); -1 unknown.
int sensorFramingOf(SensorChip chip);

// A register read: false when the access fails, else the value the chip answers.
bool modelRead(SensorModel& m, bool sensor, unsigned address, uint16_t stored, uint16_t& value);
// A register write: false when the access fails, else the chip takes it.
bool modelWrite(SensorModel& m, bool sensor, unsigned address, uint16_t value);

} // namespace w5sim
