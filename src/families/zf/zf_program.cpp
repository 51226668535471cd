/*
 * Builds the timing program in the work area and packs the values an AR page carries. PT decides
 * whether the shutter pulse splits a pattern's repetitions, and PT1 looks the pattern up and
 * writes the entries. Program length, running count and the shutter mark persist in tTWORK between
 * calls, so patterns must be appended in running order.
 */
#include "families/zf/zf_program.h"

#include <cstring>

namespace {

constexpr uint32_t kCountBits = 0xFFF;
constexpr uint32_t kCodeBits = 0xF000;

} // namespace

int32_t getTS(const tTGPATTERNS& patterns, const char* name) {
    // A directory count beyond the table is cut to its size; of two equal names the first wins.
    const uint32_t count = patterns.count < uint32_t(kProfileTableEntries) ? patterns.count : kProfileTableEntries;
    for (uint32_t i = 0; i < count; ++i)
        if (std::strncmp(patterns.dir[i].name, name, kProfileNameBytes) == 0) return int32_t(i);
    return -1;
}

int32_t PT1(tTWORK& t, const tTGPATTERNS& patterns, uint32_t count, const char* name, uint32_t flags,
            int32_t index, int32_t value) {
    const int32_t pattern = getTS(patterns, name);
    const int32_t n = t.programLength;
    // Both tables end here; a longer program is cut rather than written past them.
    if (pattern < 0 || count == 0 || n < 0 || n >= kZfEntryTimes || index >= kZfProgramEntries) return n;
    const tTGPAT& p = patterns.dir[pattern];
    t.times[n] = {int32_t(count), 0, t.clockHz > 0 ? p.period / t.clockHz : 0.0};
    if (flags & kZfRestartCount) t.runningCount = 0;
    // An entry stores the count reached at its end, not its own repetitions: 4000 so far plus 200
    // gives 4200 (0x1068), so word 0 gets 0x068 and word 1 gets 1.
    const uint32_t end = uint32_t(t.runningCount) + count;
    ZfProgramEntry& e = t.program[n];
    e.word[0] = end & kCountBits;
    e.word[1] = (end >> 12) & kCountBits;
    e.word[2] = index < 0 ? uint32_t(n + 1) : uint32_t(index);
    e.word[3] = uint32_t(value);
    const uint32_t code = p.start & 0xFF;
    // The start code and flags of an entry are kept in the entry that leads to it. A start of 0xA5
    // puts 5 into bits 12-15 of the previous word 0 and 0xA into those of word 1.
    if (n > 0 && (t.program[n - 1].word[2] & 0xFF) == uint32_t(n)) {
        ZfProgramEntry& before = t.program[n - 1];
        before.word[0] = (before.word[0] & ~kCodeBits) | (code & 0xF) << 12;
        before.word[1] = (before.word[1] & ~kCodeBits) | ((code & 0xF0) >> 4) << 12;
        before.word[2] |= flags;
    }
    // After a loop back entry index runs next, so its code and flags are copied from entry index -
    // 1.
    if (index > 0) {
        const ZfProgramEntry& target = t.program[index - 1];
        e.word[0] |= target.word[0] & kCodeBits;
        e.word[1] |= target.word[1] & kCodeBits;
        e.word[2] |= target.word[2] & 0xFF00;
    }
    t.programLength = n + 1;
    t.runningCount = int32_t(end);
    return n;
}

int32_t PT(tTWORK& t, const tTGPATTERNS& patterns, uint32_t count, const char* name, uint32_t flags,
           int32_t index, int32_t value) {
    if (getTS(patterns, name) < 0 || count == 0) return PT1(t, patterns, count, name, flags, index, value);
    if (flags & kZfRestartCount) {
        t.runningCount = 0;
        t.shutterDone = 0;
    }
    // f is the number of repetitions before the pulse. With position 101, running count 60 and
    // count 100, f is 40: 40 repetitions, the pulse, then the other 60.
    const int64_t f = int64_t(t.shutterPosition) - t.runningCount - 1;
    if (t.shutterDone == 0 && t.shutterEnable && t.shutterPosition != 0 && f >= 0 && int64_t(count) - f > 0) {
        t.shutterDone = 1;
        if (f == 0) {
            PT1(t, patterns, 2, "SHT", flags, -1, 0);
            return PT1(t, patterns, count, name, flags, index, value);
        }
        // The restart flag is dropped after the first part, or the running count would return to 0
        // in mid-pattern.
        const uint32_t continued = flags & ~kZfRestartCount;
        PT1(t, patterns, uint32_t(f), name, flags, -1, value);
        PT1(t, patterns, 2, "SHT", continued, -1, 0);
        return PT1(t, patterns, count - uint32_t(f), name, continued, index, 0);
    }
    return PT1(t, patterns, count, name, flags, index, value);
}

uint64_t ZfAfeEntry(uint32_t tag, uint32_t reg, uint32_t data) {
    return uint64_t(tag & 7) | uint64_t(reg & 0xFFF) << 3 | uint64_t(data & 0x1FFFFFF) << 15;
}

uint64_t ZfAfeWordEntry(uint32_t tag, uint32_t word) {
    return uint64_t(tag & 7) | uint64_t(word) << 3;
}

void ZfPutAfeEntry(uint8_t* page, uint32_t i, uint64_t entry) {
    for (uint32_t b = 0; b < 5; ++b) page[5 * i + b] = uint8_t(entry >> (8 * b));
}

uint32_t ZfHdsPacking(const int32_t hds[6]) {
    uint32_t v = 0;
    for (int i = 0; i < 6; ++i) v |= (uint32_t(hds[i]) & 0x1FFF) << (4 * i);
    return v;
}

uint32_t ZfShlocPacking(const int32_t x[3]) {
    return (uint32_t(x[0]) & 0x3F) | (uint32_t(x[1]) & 0x3F) << 6 | (uint32_t(x[2]) & 0x3F) << 12;
}

uint32_t ZfLocPacking(const int32_t x[3]) {
    return uint32_t(x[0] & 0x3F) | uint32_t(x[1] & 0x3F) << 8 | uint32_t(x[2] & 1) << 16;
}

uint32_t ZfLocInverted(const int32_t x[3]) {
    // The polarity is zeroed first so that ZfLocPacking leaves bit 16 clear for the inverted one.
    const int32_t y[3] = {x[0], x[1], 0};
    return ZfLocPacking(y) | uint32_t((x[2] & 0x1FFF) ^ 1) << 16;
}
