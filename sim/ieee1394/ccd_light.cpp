/*
 * Turns timing programs into light factors and sent lines. CcdProgramRing collects written entries
 * until an end mark completes a program; the exposure and line functions hand a program, with the
 * light's pattern timings, to TgExposures and TgLinesSent. WithReadPeriods first swaps in read
 * timings measured from pattern memory, and ExposedSample applies a light factor to one pixel.
 */
#include "ieee1394/ccd_light.h"

#include <algorithm>
#include <cmath>

namespace w5sim {
namespace {
constexpr uint32_t kEntryUnits = 8, kEntryBytes = 16;
constexpr uint32_t kEndMark = 0x20000;
constexpr size_t kTransfers = 4;
constexpr uint32_t kPatternFiller = 0xFFFFF, kLengthBits = 0xFFF;
constexpr uint32_t kSlotWords = 64; // a readout slot's longest pattern

// The length in clocks of the pattern whose words start at `unit`: bits 0-11 of its last timing
// word before the filler (or of its `words` words) plus one; 0 when memory does not hold it.
uint32_t PatternClocks(std::span<const uint8_t> memory, uint32_t unit, uint32_t words) {
    uint32_t clocks = 0;
    for (uint32_t i = 0; i < words; ++i) {
        const size_t at = 2 * (size_t{unit} + 2 * i);
        // Memory that ends early keeps the length from the last word that fits; a unit is two
        // bytes, so word 1 at unit 1024 starts at byte 2052.
        if (at + 4 > memory.size()) break;
        const uint32_t word = uint32_t(memory[at]) | uint32_t(memory[at + 1]) << 8 | uint32_t(memory[at + 2]) << 16 |
                              uint32_t(memory[at + 3]) << 24;
        if (word == kPatternFiller) break;
        // Each word replaces the count, it does not add: low bits 0x063, then 0x1F3, give 500
        // clocks, not 600.
        clocks = (word & kLengthBits) + 1;
    }
    return clocks;
}

bool IsWaitPoint(const TgWords& e) {
    constexpr uint32_t kStageMark = 0xF000, kWaitStage = 0x7000;
    return (e.word[3] & kStageMark) == kWaitStage;
}

// Twelve low bits come from word 0, twelve high ones from word 1: 0x234 and 0x001 give 0x1234.
uint32_t EndCountOf(const TgWords& e) {
    return (e.word[0] & 0xFFF) | (e.word[1] & 0xFFF) << 12;
}

} // namespace

CcdLight WithReadPeriods(const CcdLight& light, std::span<const uint8_t> patternMemory) {
    if (light.clockHz <= 0 || (light.reads.empty() && !light.readSlots)) return light;
    std::vector<std::pair<uint32_t, double>> timed;
    // A pattern of length 0 is left out, so its code falls back to the earlier timing below.
    for (const CcdLight::ReadPattern& p : light.reads)
        if (const uint32_t clocks = PatternClocks(patternMemory, p.unit, light.readSlots ? kSlotWords : p.words))
            timed.emplace_back(p.code, clocks / light.clockHz);
    CcdLight out = light;
    // The function made below outlives the caller's span, so it owns a copy; pattern memory
    // written later needs a new call.
    const std::vector<uint8_t> memory(patternMemory.begin(), patternMemory.end());
    out.patterns.seconds = [timed, memory, before = light.patterns.seconds, slots = light.readSlots,
                            base = light.slotUnits, hz = light.clockHz](uint32_t code) {
        for (const auto& [c, seconds] : timed)
            if (c == code) return seconds;
        const double known = before(code);
        if (known > 0 || !slots || code < 256) return known;
        // A code step is four units, or two 32-bit words: with base 1024, code 260 reads from unit
        // 1040.
        return PatternClocks(memory, base + 4 * (code - 256), kSlotWords) / hz;
    };
    return out;
}

double SteadyExposure(const CcdLight& light, std::span<const TgWords> program) {
    const std::vector<double> exposures =
        TgExposures(light.format, program, light.patterns, light.firstCode, kTransfers);
    // Fewer than four transfers count as no steady exposure and give 0, where TriggeredLightFactor
    // takes the last one there is.
    return exposures.size() == kTransfers ? exposures.back() : 0;
}

double LightFactor(const CcdLight& light, std::span<const TgWords> program) {
    return light.fullScale > 0 ? SteadyExposure(light, program) / light.fullScale : 0;
}

double TriggeredLightFactor(const CcdLight& light, std::span<const TgWords> program) {
    const std::vector<double> exposures =
        TgExposures(light.format, program, light.patterns, light.firstCode, kTransfers);
    return light.fullScale > 0 && !exposures.empty() ? exposures.back() / light.fullScale : 0;
}

std::vector<uint32_t> SteadyLines(const CcdLight& light, std::span<const TgWords> program, uint32_t binY,
                                  size_t most) {
    return TgLinesSent(light.format, program, light.patterns, light.firstCode, kTransfers, binY, most);
}

std::vector<uint32_t> TriggeredLines(const CcdLight& light, std::span<const TgWords> program, uint32_t binY,
                                     size_t most) {
    // A triggered program may give fewer than kTransfers exposures, so the number it does give is
    // passed on.
    const size_t transfers = TgExposures(light.format, program, light.patterns, light.firstCode, kTransfers).size();
    if (transfers == 0) return {};
    return TgLinesSent(light.format, program, light.patterns, light.firstCode, transfers, binY, most);
}

void CcdProgramRing::write(uint32_t unit, std::span<const uint8_t> data) {
    if (unit % kEntryUnits != 0 || data.size() % kEntryBytes != 0) return; // not whole entries
    for (size_t e = 0; e < data.size() / kEntryBytes; ++e) {
        const uint32_t slot = (unit / kEntryUnits + uint32_t(e)) % ring_.size();
        for (size_t w = 0; w < 4; ++w) {
            const uint8_t* b = &data[kEntryBytes * e + 4 * w];
            ring_[slot].word[w] =
                uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        }
        if ((ring_[slot].word[3] & kEndMark) == 0) continue;
        inForce_.clear();
        // The end entry is pushed before the test, so it belongs to the program. In a ring of 8
        // slots, start 6 and an end mark in slot 1 collect 6, 7, 0, 1, and the next program starts
        // at 2.
        for (uint32_t s = start_;; s = (s + 1) % ring_.size()) {
            inForce_.push_back(ring_[s]);
            if (s == slot) break;
        }
        start_ = (slot + 1) % ring_.size();
        // Newest first, then the program before it; inForce_ must already hold the new program
        // here.
        waits_ = {TgWaitsForTrigger(inForce_), waits_[0]};
        ++completed_;
    }
}

uint16_t ExposedSample(uint16_t sample, double light, uint32_t bits) {
    if (light == 1) return sample;
    const double v = std::round(sample * light), top = double((1u << bits) - 1);
    // Clamped to the sample's range: 3000 at light 1.5 is 4500, which 12 bits hold as 4095.
    return uint16_t(std::clamp(v, 0.0, top));
}

bool TgWaitsForTrigger(std::span<const TgWords> program) {
    return std::any_of(program.begin(), program.end(), IsWaitPoint);
}

std::optional<uint32_t> TgArPage(std::span<const TgWords> program) {
    // The page field reaches 31, so an entry with 16 or more is passed over and the search goes
    // on.
    constexpr uint32_t kKind = 0xC000, kArValue = 0x8000, kPage = 0x1F, kPages = 16;
    for (const TgWords& e : program)
        if ((e.word[3] & kKind) == kArValue && (e.word[3] & kPage) < kPages) return e.word[3] & kPage;
    return std::nullopt;
}

uint64_t TgLinesAfterWait(std::span<const TgWords> program) {
    constexpr uint32_t kSend = 0x1000, kRestart = 0x8000, kCountMask = 0xFFFFFF;
    const auto wait = std::find_if(program.begin(), program.end(), IsWaitPoint);
    uint64_t lines = 0;
    // Starts at 1 at the earliest because each entry needs the one before it; without a wait point
    // the loop does not run and the result is 0.
    for (size_t i = std::max<size_t>(size_t(wait - program.begin()), 1); i < program.size(); ++i) {
        const uint32_t flags = program[i - 1].word[2] & ~0xFFu; // kept in the entry before
        const uint32_t end = EndCountOf(program[i]), before = EndCountOf(program[i - 1]);
        // After a restart the end count is itself the number of lines; otherwise the difference
        // is, modulo 24 bits: from 0xFFFFF0 to 0x10 is 32 lines.
        if (flags & kSend) lines += (flags & kRestart) ? end : (end - before) & kCountMask;
    }
    return lines;
}

} // namespace w5sim
