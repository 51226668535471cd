// The light a simulated CCD camera's sensor gathers: the camera runs the timing-generator
// program it was given (sim/tg/tg_run.h), and the time its photodiodes integrate before a
// readout scales the scene, up to the largest value a sample holds. The cooled CCD cameras
// (zf, zb, zj) keep the program ring the host writes into their timing memory: while control
// bit 7 is clear a 16-byte entry every eight 16-bit units, 256 entries; setting control bit 3
// starts the ring again at entry 0; a program ends with the entry whose value has bit 17, and
// the newest complete program is the one in force (the camera runs the queue down to it).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tg/tg_run.h"

namespace w5sim {

// What a camera knows of its own timing generator, and the light of its scene.
struct CcdLight {
    TgFormat format = TgFormat::CooledCcd;
    TgPatternSet patterns;
    uint32_t firstCode = 0;  // the pattern a program starts with
    double fullScale = 0.01; // seconds of light that give the scene's own values
    // The read patterns' places in pattern memory (unit address of the first word, words): a
    // read pattern's last timing word holds its length in clocks less one in bits 0-11, which
    // the host may stretch to what the bus carries.
    struct ReadPattern {
        uint32_t code, unit, words;
    };
    std::vector<ReadPattern> reads;
    // Patterns the host adds beyond these, or writes in their place, are copies of a read
    // pattern (the zj's readout slots), whose timing words end in 0xFFFFF filler: a code's
    // words start at unit slotUnits + 4 (code - 256).
    bool readSlots = false;
    uint32_t slotUnits = 0;
    double clockHz = 0;
};

// The light with the read patterns timed as the words in pattern memory (16-bit units, as the
// host wrote them) say; patterns not yet written keep their times.
CcdLight WithReadPeriods(const CcdLight& light, std::span<const uint8_t> patternMemory);

// The exposure of a program's readouts once it runs on (its fourth transfer), seconds; 0 when
// it transfers less often.
double SteadyExposure(const CcdLight& light, std::span<const TgWords> program);

// The light factor of that exposure: exposure / full scale.
double LightFactor(const CcdLight& light, std::span<const TgWords> program);

// The light factor of a triggered exposure: the program runs once from its start, and its
// last transfer (of at most four) ends the exposure.
double TriggeredLightFactor(const CcdLight& light, std::span<const TgWords> program);

// The sensor lines of the lines a program sends after its steady transfer (the one
// SteadyExposure takes), at most `most`; a read line takes `binY` sensor lines.
std::vector<uint32_t> SteadyLines(const CcdLight& light, std::span<const TgWords> program, uint32_t binY,
                                  size_t most);

// The same for a triggered exposure: the lines sent after the transfer that ends it (the one
// TriggeredLightFactor takes), where the program's sweeps left the vertical register.
std::vector<uint32_t> TriggeredLines(const CcdLight& light, std::span<const TgWords> program, uint32_t binY,
                                     size_t most);

// A sample of `bits` after `light` times the scene's light: the well holds no more than the
// largest sample.
uint16_t ExposedSample(uint16_t sample, double light, uint32_t bits);

// A program's wait point: an entry whose value word marks stage 3 of a triggered pair (0x7000 in
// bits 12-15). A timing generator with its trigger enabled holds there until a trigger comes.
bool TgWaitsForTrigger(std::span<const TgWords> program);
// The AFE page a program's read pulse loads: the first value word 0x8000 | page (bit 14 clear).
std::optional<uint32_t> TgArPage(std::span<const TgWords> program);

// The lines a waiting program sends after its wait point (its entries in order from there whose
// transition flags have the send flag 0x1000): they push the field before it through the
// host's transfer block.
uint64_t TgLinesAfterWait(std::span<const TgWords> program);

class CcdProgramRing {
  public:
    // Entries written at a unit address of the timing memory.
    void write(uint32_t unit, std::span<const uint8_t> data);
    void restart() { start_ = 0; }
    std::span<const TgWords> inForce() const { return inForce_; }
    // One of the last two programs (a triggered pair: the waiting one and the exposing one)
    // has a wait point.
    bool waits() const { return waits_[0] || waits_[1]; }
    uint32_t completed() const { return completed_; } // programs received

  private:
    std::array<TgWords, 256> ring_{};
    uint32_t start_ = 0; // where the next program begins
    std::vector<TgWords> inForce_;
    std::array<bool, 2> waits_{}; // of the newest program and the one before it
    uint32_t completed_ = 0;
};

} // namespace w5sim
