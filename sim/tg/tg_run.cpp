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
    if (format == TgFormat::Zj) return low | (((e.word[1] >> 8) & 0x1F0) ^ 0x100);
    return low | ((e.word[1] >> 8) & 0xF0);
}

uint32_t NextEntry(TgFormat format, const TgWords& e) {
    return format == TgFormat::Interline ? e.word[2] & 0x3F : e.word[2] & 0xFF;
}

} // namespace

std::vector<double> TgExposures(TgFormat format, std::span<const TgWords> program,
                                const TgPatternSet& patterns, uint32_t firstCode, size_t transfers) {
    std::vector<double> exposures;
    double now = 0, emptied = 0;
    uint32_t entry = 0, code = firstCode, before = 0;
    uint32_t flags = kRestart; // of the entry that plays: the one before it holds them
    int64_t counted = 0;       // repetitions since the shutter's count began
    int64_t armed = kDisarmed; // the repetition after which the shutter fires
    for (size_t step = 0; step < kMaxSteps && entry < program.size() && exposures.size() < transfers;
         ++step) {
        const TgWords& e = program[entry];
        const uint32_t end = EndCount(e);
        const int64_t count = (flags & kRestart) ? end : (end - before) & kCountMask;
        const double pass = patterns.seconds(code);
        if (patterns.transfers(code) || (flags & patterns.transferFlag) != 0) {
            for (int64_t k = 0; k < count && exposures.size() < transfers; ++k) {
                const double at = now + double(k) * pass + patterns.transferAt;
                exposures.push_back(at - emptied);
                emptied = at;
            }
            if (format == TgFormat::Interline) counted = 0, armed = kDisarmed;
        }
        const uint32_t value = e.word[3];
        if (format == TgFormat::Interline) {
            if (value & kShutterArmed) armed = value & kShutterCount;
        } else if (patterns.countedShutter && (value & kCountedMask) == kCountedShutter &&
                   (value & kNoCount) != kNoCount && (value & kNoCount) != 0) {
            counted = 0;
            armed = int64_t(value & kNoCount) - (format == TgFormat::CooledCcd ? 1 : 0);
        }
        if (armed >= counted && armed <= counted + count) {
            emptied = now + double(armed - counted) * pass;
            armed = kDisarmed;
        }
        counted += count;
        if (format != TgFormat::Interline && code == patterns.chargeClear && count > 0)
            emptied = now + double(count) * pass;
        now += double(count) * pass;
        before = end;
        flags = e.word[2] & ~0xFFu;
        code = NextCode(format, e);
        entry = NextEntry(format, e);
    }
    return exposures;
}

} // namespace w5sim
