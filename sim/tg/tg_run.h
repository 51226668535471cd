// How a simulated CCD camera's timing generator plays a program, from the camera's side: which
// pattern each entry plays, how often, where it goes next, and so how long the photodiodes
// integrate before each charge transfer. The sensor's photodiodes are emptied by the
// electronic shutter and by each transfer into the vertical registers; the charge a transfer
// moves is what the following readout shows, so its exposure is the time since the last
// emptying. The simulated cameras use it to expose their scene and tests use it to check what
// a compiled program does.
//
// Entry formats (four little-endian 32-bit words each):
//  - cooled CCD (zf, zb) and the zj format: words 0 and 1 bits 0-11 hold the end count (24 bits),
//    which counts the repetitions since the last entry that restarts the count; the restart
//    flag (0x8000), the other transition flags and the pattern of the entry that runs next are
//    kept in the entry before it (word 2 bits 8 and up; words 0 and 1 bits 12-15, in the zj
//    format word 1 bits 12-16 with bit 16 inverted); word 2 bits 0-7 is the next entry.
//    Playing the charge-clear pattern empties the photodiodes. A camera that counts its shutter
//    itself takes a value word 0xC000 | s (s from 1 to 0xFFE) on an entry as its shutter: it fires
//    after repetition s of the count that entry starts (zj) or after the repetition before it
//    and s - 1 of its own (cooled CCD).
//  - interline CCD (za): the same end counts and links (word 2 bits 0-5, bank bit 6), the next
//    pattern in 8 bits; an entry whose word 3 has bit 15 arms the shutter: it fires at the end of
//    repetition d (word 3 bits 0-13) counted from the frame's read pulse, the read pulse's own
//    repetition being the first.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace w5sim {

enum class TgFormat { CooledCcd, Zj, Interline };

struct TgWords {
    uint32_t word[4];
};

// The camera's patterns as its timing generator knows them.
struct TgPatternSet {
    std::function<double(uint32_t code)> seconds; // one pass of the pattern at this code
    std::function<bool(uint32_t code)> transfers; // a read pulse: moves the charge out
    uint32_t transferFlag = 0;                    // or: a transition flag that marks read pulses
    double transferAt = 0;                        // seconds into a read pulse where it does
    uint32_t chargeClear = 0xFFFFFFFF;            // the shutter pattern's code (cooled CCD, zj)
    bool countedShutter = false;                  // value words 0xC000 | s fire it (cooled CCD, zj)
    // Lines of the vertical register one pass moves: 1 reads a line (of `binY` sensor lines),
    // -n sweeps n sensor lines away unread, 0 moves none. Empty: no pattern moves lines.
    std::function<int32_t(uint32_t code)> lines;
    uint32_t sendFlag = 0; // interline: the transition flag that sends the lines read; 0: all are sent
};

// Plays the program from its entry 0 (pattern firstCode, a fresh count) and returns the
// exposures of the first `transfers` charge transfers in seconds, the first counted from the
// program's start. Stops early at a link out of the program or after a bounded number of
// entries, with what it has.
std::vector<double> TgExposures(TgFormat format, std::span<const TgWords> program,
                                const TgPatternSet& patterns, uint32_t firstCode, size_t transfers);

// The same transfers with their moments, in seconds from the program's start.
struct TgTransfer {
    double at, exposure;
};
std::vector<TgTransfer> TgTransfers(TgFormat format, std::span<const TgWords> program,
                                    const TgPatternSet& patterns, uint32_t firstCode, size_t transfers);

// Plays the program as TgExposures does and returns, for each line sent after charge transfer
// number `transfer` (1 = the first) until the next one, the sensor line it starts at, counted
// from the transfer; at most `most` lines.
std::vector<uint32_t> TgLinesSent(TgFormat format, std::span<const TgWords> program, const TgPatternSet& patterns,
                                  uint32_t firstCode, size_t transfer, uint32_t binY, size_t most);

// The stretches of a program's play (from its entry 0, as TgExposures plays it) during which
// the transition flag `flag` is set, taken at each section's head (an entry whose flags restart
// the count) and held through the section, in seconds from the program's start; and how long
// one pass lasts (up to its first link back). The first entry's flags lie in the program
// before it: the flag starts clear.
struct TgFlagRun {
    double start, end;
};
struct TgFlagTimeline {
    std::vector<TgFlagRun> runs;
    double length = 0;
};
TgFlagTimeline TgSectionFlagRuns(TgFormat format, std::span<const TgWords> program, const TgPatternSet& patterns,
                                 uint32_t firstCode, uint32_t flag);

} // namespace w5sim
