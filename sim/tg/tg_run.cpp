/*
 * Walks a timing generator's program along its links and derives from that play when charge moves,
 * how long it gathered, which sensor lines are sent and when a flag is set. Play decodes the words
 * and calls a step for each entry, which adds up time or lines and returns false to stop. An
 * entry's pattern and flags come from the entry played before it, so the same entry can play
 * differently after another one.
 */
#include "tg/tg_run.h"

namespace w5sim {
namespace {

constexpr uint32_t kRestart = 0x8000;
constexpr uint32_t kCountMask = 0xFFFFFF;
constexpr uint32_t kShutterArmed = 0x8000, kShutterCount = 0x3FFF;                    // interline
constexpr uint32_t kCountedShutter = 0xC000, kCountedMask = 0xF000, kNoCount = 0xFFF; // cooled, zj
constexpr int64_t kDisarmed = -1;
constexpr size_t kMaxSteps = 1u << 16; // a program that never transfers still ends

uint32_t EndCount(const TgWords& e) {
    return (e.word[0] & 0xFFF) | (e.word[1] & 0xFFF) << 12;
}

// The pattern the entry after `e` plays.
uint32_t NextCode(TgFormat format, const TgWords& e) {
    const uint32_t low = (e.word[0] >> 12) & 0xF;
    // Bit 16 of word 1 is inverted into bit 8 of the code: words 0x3000 and 0x2000 give 0x123,
    // words 0x3000 and 0x12000 give 0x23.
    if (format == TgFormat::Zj) return low | (((e.word[1] >> 8) & 0x1F0) ^ 0x100);
    return low | ((e.word[1] >> 8) & 0xF0);
}

uint32_t NextEntry(TgFormat format, const TgWords& e) {
    return format == TgFormat::Interline ? e.word[2] & 0x3F : e.word[2] & 0xFF;
}

// Plays the program from its entry 0 (pattern firstCode, a fresh count): step(entry, code,
// repetitions, flags) for each entry played until it returns false, the program links out of
// itself or a bounded number of entries has played.
template <typename Step>
void Play(TgFormat format, std::span<const TgWords> program, uint32_t firstCode, Step step) {
    uint32_t entry = 0, code = firstCode, before = 0;
    uint32_t flags = kRestart; // of the entry that plays: the one before it holds them
    for (size_t n = 0; n < kMaxSteps && entry < program.size(); ++n) {
        const TgWords& e = program[entry];
        const uint32_t end = EndCount(e);
        // End counts run on until a restart, so an entry's own repetitions are the difference:
        // ends 10 and 25 give 15. The mask keeps this right when the 24-bit count wraps.
        const int64_t count = (flags & kRestart) ? end : (end - before) & kCountMask;
        if (!step(e, code, count, flags)) return;
        before = end;
        flags = e.word[2] & ~0xFFu;
        code = NextCode(format, e);
        entry = NextEntry(format, e);
    }
}

bool Transfers(const TgPatternSet& patterns, uint32_t code, uint32_t flags) {
    return patterns.transfers(code) || (flags & patterns.transferFlag) != 0;
}

} // namespace

std::vector<TgTransfer> TgTransfers(TgFormat format, std::span<const TgWords> program,
                                    const TgPatternSet& patterns, uint32_t firstCode, size_t transfers) {
    std::vector<TgTransfer> exposures;
    double now = 0, emptied = 0;
    int64_t counted = 0;       // repetitions since the shutter's count began
    int64_t armed = kDisarmed; // the repetition after which the shutter fires
    Play(format, program, firstCode, [&](const TgWords& e, uint32_t code, int64_t count, uint32_t flags) {
        const double pass = patterns.seconds(code);
        if (Transfers(patterns, code, flags)) {
            for (int64_t k = 0; k < count && exposures.size() < transfers; ++k) {
                const double at = now + double(k) * pass + patterns.transferAt;
                exposures.push_back({at, at - emptied});
                emptied = at;
            }
            // The count starts over before word 3 is looked at, so the read pulse's own entry can
            // arm the shutter: 0x8005 on a read pulse of one repetition fires four repetitions
            // into the next entry, if that is long enough.
            if (format == TgFormat::Interline) counted = 0, armed = kDisarmed;
        }
        const uint32_t value = e.word[3];
        if (format == TgFormat::Interline) {
            if (value & kShutterArmed) armed = value & kShutterCount;
        } else if (patterns.countedShutter && (value & kCountedMask) == kCountedShutter &&
                   (value & kNoCount) != kNoCount && (value & kNoCount) != 0) {
            counted = 0;
            // With s = 1 the cooled CCD gets 0, which fires as this entry starts; zj gets 1, which
            // fires after its first repetition.
            armed = int64_t(value & kNoCount) - (format == TgFormat::CooledCcd ? 1 : 0);
        }
        // Both ends are included, so a shutter due just as an entry ends fires here. One due later
        // stays armed for the following entries; kDisarmed lies below any count and never matches.
        if (armed >= counted && armed <= counted + count) {
            emptied = now + double(armed - counted) * pass;
            armed = kDisarmed;
        }
        counted += count;
        // Each pass empties the photodiodes, so the end of the last one holds, even over a shutter
        // that fired within this entry.
        if (format != TgFormat::Interline && code == patterns.chargeClear && count > 0)
            emptied = now + double(count) * pass;
        now += double(count) * pass;
        return exposures.size() < transfers;
    });
    return exposures;
}

std::vector<double> TgExposures(TgFormat format, std::span<const TgWords> program,
                                const TgPatternSet& patterns, uint32_t firstCode, size_t transfers) {
    std::vector<double> exposures;
    for (const TgTransfer& t : TgTransfers(format, program, patterns, firstCode, transfers))
        exposures.push_back(t.exposure);
    return exposures;
}

std::vector<uint32_t> TgLinesSent(TgFormat format, std::span<const TgWords> program, const TgPatternSet& patterns,
                                  uint32_t firstCode, size_t transfer, uint32_t binY, size_t most) {
    std::vector<uint32_t> sent;
    size_t seen = 0;   // transfers so far
    uint32_t line = 0; // the sensor line at the vertical register's output
    Play(format, program, firstCode, [&](const TgWords&, uint32_t code, int64_t count, uint32_t flags) {
        // Each repetition is a transfer of its own. The next transfer entry after enough were seen
        // ends the play, so transfer 0 gives the lines sent before the first.
        if (count > 0 && Transfers(patterns, code, flags)) {
            if (seen >= transfer) return false;
            seen += size_t(count);
            line = 0;
            return true;
        }
        if (seen < transfer || !patterns.lines) return true;
        const int32_t moves = patterns.lines(code);
        if (moves < 0) line += uint32_t(-moves) * uint32_t(count);
        const bool sends = patterns.sendFlag == 0 || (flags & patterns.sendFlag) != 0;
        for (int64_t k = 0; moves > 0 && k < count; ++k, line += binY)
            if (sends) sent.push_back(line);
        return sent.size() < most;
    });
    // The limit is checked only after a whole entry, which may have overshot it.
    if (sent.size() > most) sent.resize(most);
    return sent;
}

TgFlagTimeline TgSectionFlagRuns(TgFormat format, std::span<const TgWords> program, const TgPatternSet& patterns,
                                 uint32_t firstCode, uint32_t flag) {
    TgFlagTimeline t;
    bool set = false;
    Play(format, program, firstCode, [&](const TgWords& e, uint32_t code, int64_t count, uint32_t flags) {
        const double length = double(count) * patterns.seconds(code);
        if (flags & kRestart) set = (flags & flag) != 0;
        if (set && length > 0) {
            // Exact comparison works because both values grew by the same additions. Set entries
            // of 2 s and 3 s, starting at 1 s, make one run from 1 to 6.
            if (!t.runs.empty() && t.runs.back().end == t.length)
                t.runs.back().end += length;
            else
                t.runs.push_back({t.length, t.length + length});
        }
        t.length += length;
        // One pass: a link back starts the program's loop again.
        return NextEntry(format, e) > size_t(&e - program.data());
    });
    return t;
}

} // namespace w5sim
