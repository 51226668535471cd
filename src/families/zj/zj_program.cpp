/*
 * Builds the timing-generator program entry by entry, fits the readout patterns to the modes and
 * fills the AR pages, all in a tzjTWORK. PV splits a piece at the double-exposure events and hands
 * the parts to PT, PT splits at the shutter position, and PT1 appends the entry and advances the
 * running count and the elapsed time. An entry carries the pattern and flags of its successor, so
 * PT1 also writes into the entry before. CopyRD and zj_LoadAR leave the slot, the change mark and
 * the page index from which the loader knows what to write.
 */
#include "families/zj/zj_program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/camera_context.h"
#include "families/zf/zf_program.h"
#include "families/zf/zf_slots.h"

namespace {

// The running count has 24 bits, 12 in each of an entry's first two words.
constexpr uint32_t kCountBits = 0xFFF;
constexpr uint32_t kRunningBits = 0xFFFFFF;
// The bits above the counts in words 0 and 1 and above the 8-bit next index in word 2: the pattern
// and flags of the entry that follows.
constexpr uint32_t kLoopBits01 = 0x3F000, kLoopBits2 = 0x3FF00;
constexpr uint32_t kEventFlag = 0x800;
constexpr uint32_t kEndMarker = 0xFFFFF;

// A table entry a profile index names; an index outside the table reads as an empty entry.
template <class T, size_t N> const T& TableEntry(const T (&table)[N], int64_t i) {
    static const T empty{};
    return i >= 0 && uint64_t(i) < N ? table[i] : empty;
}

// A repeat count from a computed number of repetitions; never an undefined conversion.
uint32_t Repeats(double v) {
    // The cap of 1e9 fits uint32_t, so even an infinite value converts to a defined count.
    return std::isnan(v) || v <= 0 ? 0 : uint32_t(std::min(v, 1e9));
}

int32_t PatternCount(const tzjTWORK& W) {
    return std::clamp(W.patternCount, 0, kZjDirectoryEntries);
}

} // namespace

bool ZjIsReadoutPattern(const char* name) {
    // The second letter is read only after the first has matched, so an empty name is not read
    // past its end.
    return (name[0] == 'R' || name[0] == 'r') && (name[1] == 'D' || name[1] == 'd');
}

int32_t ZjFindPattern(const tzjTWORK& W, const char* name) {
    // The first match wins and case counts here, unlike in ZjIsReadoutPattern.
    for (int32_t i = 0; i < PatternCount(W); ++i)
        if (std::strncmp(W.dir[i].name, name, kProfileNameBytes) == 0) return i;
    return -1;
}

double ZjRepeatTime(const tzjTWORK& W, const char* name) {
    const int32_t i = ZjFindPattern(W, name);
    // The negated comparison also catches a clock that is NaN; an unknown pattern takes no time.
    return i < 0 || !(W.clockHz > 0) ? 0 : W.dir[i].period / W.clockHz;
}

int32_t PT1(tzjTWORK& W, uint32_t count, const char* name, uint32_t flags, int32_t loop, uint32_t value) {
    const int32_t pattern = ZjFindPattern(W, name);
    const int32_t p = W.programLength;
    // The timing records end one entry before the program; a longer program is cut there.
    if (count == 0 || pattern < 0 || p < 0 || p >= kZjTimingRecords || loop >= kZjProgramEntries) return p;
    const tTGPAT& pat = W.dir[pattern];
    const double r = W.clockHz > 0 ? pat.period / W.clockHz : 0;
    // An entry holds the count reached at its end, not its own repeats: 200 repeats after 4000
    // give 4200 = 0x1068, stored as 0x068 in word 0 and 0x001 in word 1.
    const uint32_t running =
        (count + ((flags & kZjRestart) ? 0u : uint32_t(W.runningCount))) & kRunningBits;
    W.runningCount = int32_t(running);
    W.elapsed += count * r;
    ZjTimingRecord& rec = W.timing[p];
    rec.end = W.elapsed;
    std::memcpy(rec.name, pat.name, kProfileNameBytes);
    rec.runningCount = int32_t(running);
    rec.repeat = int32_t(std::min<uint32_t>(count, INT32_MAX));
    rec.repeatTime = r;

    ZjProgramEntry& e = W.entries[p];
    e.word[0] = running & kCountBits;
    e.word[1] = (running >> 12) & kCountBits;
    // Without a loop the entry goes on to the one after it.
    e.word[2] = loop < 0 ? uint32_t(p + 1) : uint32_t(loop);
    e.word[3] = value;
    // Only a predecessor that runs on into this entry takes its pattern and flags; one that loops
    // elsewhere already has its target's. A start of 0x123 puts 0x3000 into word 0 and 0x2000 into
    // word 1.
    if (p > 0 && (W.entries[p - 1].word[2] & 0xFF) == uint32_t(p)) {
        ZjProgramEntry& before = W.entries[p - 1];
        before.word[0] |= (pat.start & 0xF) << 12;
        before.word[1] |= ((pat.start & 0x1F0) ^ 0x100) << 8;
        before.word[2] |= flags;
    }
    // A loop goes on with its target's pattern and flags, which the entry before it holds.
    if (loop >= 1) {
        // The target must be this entry or an earlier one, as a later one has left no pattern yet.
        // For a loop onto itself this reads the entry filled just above, so the two steps cannot
        // be swapped. Entry 0 has no entry before it, so a loop to 0 copies nothing.
        const ZjProgramEntry& target = W.entries[loop - 1];
        e.word[0] |= target.word[0] & kLoopBits01;
        e.word[1] |= target.word[1] & kLoopBits01;
        e.word[2] |= target.word[2] & kLoopBits2;
    }
    W.programLength = p + 1;
    return p;
}

int32_t PT(tzjTWORK& W, uint32_t count, const char* name, uint32_t flags, int32_t loop, uint32_t value) {
    // This comes before the restart, so a call that appends nothing leaves the running count and
    // the shutter state alone.
    if (count == 0 || ZjFindPattern(W, name) < 0) return W.programLength;
    if (flags & kZjRestart) {
        W.runningCount = 0;
        W.shutterDone = 0;
    }
    const int64_t R = W.runningCount, s = W.shutterPosition;
    // The shutter goes in once per restart, in the piece that reaches its position. From count
    // 100, 50 repeats with the position at 120 become 20 repeats, 2 of SHT and 30 repeats; the
    // count ends at 152, as SHT comes on top.
    if (W.shutterDone == 0 && W.shutterEnable != 0 && s != 0 && s > R && R + count >= s) {
        W.shutterDone = 1;
        // Only the first part may restart the count, else the later parts would begin again at 0.
        const uint32_t continued = flags & ~kZjRestart;
        // Nothing remains after the shutter here, and PT1 drops a piece of 0 repeats, so SHT
        // itself must carry the loop.
        if (R + count == s) {
            PT1(W, count, name, flags, -1, value);
            return PT1(W, 2, "SHT", continued, loop, 0);
        }
        PT1(W, uint32_t(s - R), name, flags, -1, value);
        PT1(W, 2, "SHT", continued, -1, 0);
        return PT1(W, uint32_t(R + count - s), name, continued, loop, 0);
    }
    return PT1(W, count, name, flags, loop, value);
}

int32_t PV(tzjTWORK& W, const ZjPivEvents& events, uint32_t count, const char* name, uint32_t flags,
           int32_t loop, uint32_t value) {
    const double r = ZjRepeatTime(W, name);
    if (count == 0 || ZjFindPattern(W, name) < 0) return W.programLength;
    // Without H1US the 1.0 just keeps the division below defined, since piece skips an unknown
    // pattern.
    const double h = ZjFindPattern(W, "H1US") < 0 ? 1.0 : ZjRepeatTime(W, "H1US");
    struct Event {
        double time;
        const char* name;
        uint32_t extra;
    };
    Event later[2] = {{events.t21, "H10US", kEventFlag}, {events.t29, "SHT", 0}};
    if (later[1].time < later[0].time) std::swap(later[0], later[1]);
    const Event order[3] = {{events.t5, "H10US", kEventFlag}, later[0], later[1]};

    int32_t last = W.programLength;
    // The restart and the value go with the first piece that appends anything.
    auto piece = [&](uint32_t n, const char* pattern, uint32_t extra, int32_t target) {
        if (n == 0 || ZjFindPattern(W, pattern) < 0) return;
        last = PT(W, n, pattern, flags | extra, target, value);
        flags &= ~kZjRestart;
        value = 0;
    };
    for (const Event& e : order) {
        // Read anew for each event because the pieces move it. The window excludes its end, so an
        // event exactly there is left to a following call instead of being emitted twice.
        const double u = W.elapsed;
        if (!(r > 0) || !(u <= e.time && e.time < u + count * r)) continue;
        // Whole repeats come first, then H1US steps for the rest. With 10 us repeats, 1 us steps
        // and an event at 253.5 us from the start, 100 repeats become 25 repeats, 3 steps, the
        // event and 75 repeats.
        const uint32_t k = std::min(count, Repeats(std::floor((e.time - u) / r)));
        piece(k, name, 0, -1);
        piece(h > 0 ? Repeats(std::floor((e.time - W.elapsed) / h)) : 0, "H1US", 0, -1);
        piece(1, e.name, e.extra, -1);
        count -= k;
    }
    // An event lies before the end of the piece, so apart from rounding at least one repeat is
    // left here to carry the loop.
    piece(count, name, 0, loop);
    return last;
}

int32_t AdjRD(const _CAMERA* cam, uint32_t* words, int32_t n, const tXMODE& mode) {
    if (n <= 0) return 0;
    // The last count of the pattern is the one to stretch; an end marker behind it is stepped
    // over.
    uint32_t& w = words[n - 1] == kEndMarker && n >= 2 ? words[n - 2] : words[n - 1];
    const tMODE& m = mode.mode;
    const tAFEPARAMS& afe = cam->profile.afe;
    const tAFEPAT& pat = TableEntry(afe.Pat, m.FSEL);
    int64_t u = 0;
    for (int i = 0; i < 4; ++i)
        u = std::max<int64_t>(u, pat.HTO[i]);
    const int64_t o = TableEntry(afe.HS, m.HSSEL).HS[0];
    const int64_t stretch = (u + 12) / 2 / (o + 1 > 0 ? o + 1 : 1); // a profile's divisor is checked
    double bytesPerPixel = ((m.CH_REV & 0x10) ? 7 : mode.sensorDataBits) * 0.125;
    if (m.CH_REV & 0xA0) bytesPerPixel *= 2;
    const uint32_t bus = cam->zj.bytesPerSecond;
    // Clocks the bus needs for one line: at 10 MHz, 1000 pixels of 2 bytes over 20,000,000 bytes
    // per second take 1000. A bus speed of 0 sets no such bound.
    const double line = bus > 0 ? m.TG_Freq * m.Htotal * bytesPerPixel / bus : 0;
    const int64_t needed = std::isnan(line) ? 0 : int64_t(std::clamp(line, 0.0, 1e9));
    // The longer demand wins: an end of 900 with a stretch of 8 gives 908, which a line need of
    // 1000 overrides. The result, 1001, becomes the pattern's period in CopyRD.
    const int64_t end = std::max<int64_t>(needed, int64_t(w & kCountBits) + stretch);
    w = (w & 0xFF000) | (uint32_t(end) & kCountBits);
    return int32_t(end + 1);
}

int64_t ZjReadoutSlotStart(const tzjTWORK& W, int32_t slot) {
    // Widened before the multiplication, so a large slot number cannot overflow. With 300 static
    // words and slots of 40, slot 2 starts at word 380.
    return int64_t(W.staticWords) + int64_t(slot) * W.rdSlotSize;
}

int32_t CopyRD(const _CAMERA* cam, const tXMODE& prev, const tXMODE& cur, tzjTWORK& W,
               char (&prevName)[kProfileNameBytes], char (&curName)[kProfileNameBytes]) {
    // Variant names: the mode's readout name (cut to leave room) and 0 or 1.
    std::snprintf(prevName, kProfileNameBytes, "%.14s0", prev.mode.RD);
    // The last digit keeps the two variants apart when both modes use the same readout pattern,
    // since the lookup goes by name.
    std::snprintf(curName, kProfileNameBytes, "%.14s1", cur.mode.RD);
    W.rdChanged = 0;
    if (W.rdSlotSize <= 0 || W.rdSlotCount <= 0 || PatternCount(W) < 2) return 0;
    const tzjTWORK& base = cam->zj.base;
    uint32_t list[kZjImageWords];
    int32_t n[2] = {0, 0};
    int32_t total = 0;
    const tXMODE* modes[2] = {&prev, &cur};
    for (int v = 0; v < 2; ++v) {
        const int32_t i = ZjFindPattern(base, modes[v]->mode.RD);
        if (i < 0 || !ZjIsReadoutPattern(base.dir[i].name)) continue;
        const int64_t from = (int64_t(base.dir[i].start) - kZjPatternBase) * 2;
        const int64_t count = base.dir[i].count;
        // Only words inside the image and the slot are taken.
        if (from < 0 || from + count > kZjImageWords || total + count > W.rdSlotSize) continue;
        std::memcpy(list + total, base.image + from, size_t(count) * sizeof(uint32_t));
        n[v] = int32_t(count);
        total += n[v];
    }
    W.rdChanged = 1;
    // The ends are adjusted before the search, so a slot matches only if its stretched timing is
    // the same too.
    const int32_t periods[2] = {AdjRD(cam, list, n[0], prev), AdjRD(cam, list + n[0], n[1], cur)};

    for (int32_t k = 0; k < W.rdSlotCount; ++k) {
        if (ZjReadoutSlotStart(W, k) + total > kZjImageWords) break;
        // A slot that already holds these words is used again and needs no write to the camera.
        // The loader zeroes a slot whose write it put off, so that it is not taken for a loaded
        // one here. With neither pattern found total is 0, and slot 0 matches at once.
        if (std::memcmp(W.image + ZjReadoutSlotStart(W, k), list, size_t(total) * sizeof(uint32_t)) == 0) {
            W.rdSlot = k;
            W.rdChanged = 0;
            break;
        }
    }
    if (W.rdSlot < 0 || W.rdSlot >= W.rdSlotCount) W.rdSlot = 0;
    const int64_t at = ZjReadoutSlotStart(W, W.rdSlot);
    if (at + total > kZjImageWords) return 0; // the parser leaves no such slot
    // The last two directory entries are the pair ArrangePatterns reserved: the previous mode's
    // variant, then the current one's.
    const int32_t last = PatternCount(W);
    const char* names[2] = {prevName, curName};
    for (int v = 0; v < 2; ++v) {
        tTGPAT& d = W.dir[last - 2 + v];
        std::memset(d.name, 0, sizeof d.name);
        std::memcpy(d.name, names[v], std::strlen(names[v]));
        d.start = uint32_t((at + (v == 0 ? 0 : n[0])) / 2 + kZjPatternBase);
        d.count = uint32_t(n[v]);
        d.period = periods[v];
    }
    std::memcpy(W.image + at, list, size_t(total) * sizeof(uint32_t));
    W.rdWords = total;
    return 0;
}

namespace {

uint32_t VPair(const tXMODE& m, int i) {
    // Two 13-bit positions share one value, the first in the low bits: 5 and 10 give 81925.
    return uint32_t(m.zf.vPosition[i] & 0x1FFF) | uint32_t(m.zf.vPosition[i + 1] & 0x1FFF) << 13;
}

} // namespace

int32_t zj_LoadAR(const _CAMERA* cam, const tXMODE& mode, tzjTWORK& W, uint32_t loadCounter) {
    const int32_t slot = std::clamp(W.arPageIndex, 0, kZjArPages - 1);
    uint8_t* page = W.arPages[slot];
    // Entries that are not put below, such as 16, 17 and 20, stay zero.
    std::memset(page, 0, kZjArPageBytes);
    const auto put = [page](uint32_t i, uint32_t tag, uint32_t reg, uint32_t data) {
        ZfPutAfeEntry(page, i, ZfAfeEntry(tag, reg, data));
    };
    const tMODE& m = mode.mode;
    const tAFEPARAMS& afe = cam->profile.afe;
    const tHSSET& hs = TableEntry(afe.HS, m.HSSEL);
    const tAFEFLD& fld = TableEntry(afe.Fld, m.FSEL);
    const uint32_t ch = m.CH_REV & 0xF;
    // Fields are numbered after the patterns, 16 registers apart: with APatCnt 2 and FSEL 1 the
    // first address is 0x809 + 48 = 0x839.
    const uint32_t field = uint32_t(afe.APatCnt + m.FSEL);

    const ZfGainCodes gain = zf_setGain(cam, mode.gainDb);
    put(0, 7, 4, gain.coarse);
    put(1, 5, 5, gain.fine);
    put(2, 6, 5, gain.fineWithOffset);
    put(3, 7, 43, uint32_t(m.FSEL) & 0x1FFF);
    put(4, 7, 77, uint32_t(afe.PX0pos + m.SynPos) | 0x4000);
    put(5, 6, (0x809 + 16 * uint32_t(fld.SEL[0])) & 0xFFF, 0x1FFF | ((((afe.HBLKMASK & 0x1F) ^ ch) & 0xF) << 21));
    put(6, 7, (0x809 + 16 * field) & 0xFFF, VPair(mode, 0));
    put(7, 7, (0x80A + 16 * field) & 0xFFF, VPair(mode, 2));
    put(8, 7, (0x80B + 16 * field) & 0xFFF, VPair(mode, 4));
    put(9, 7, 6, uint32_t(int32_t(std::clamp(mode.clamp, -1e9, 1e9))));
    // The second output's channel takes the inverted polarity; other arrangements have none.
    if (ch == 0) {
        put(10, 7, 0x30, ZfLocPacking(hs.H1LOC));
        put(11, 5, 0x31, ZfLocPacking(hs.H2LOC));
        put(12, 6, 0x31, ZfLocPacking(hs.H2LOC));
    } else if (ch == 1) {
        put(10, 5, 0x30, ZfLocPacking(hs.H1LOC));
        put(11, 6, 0x30, ZfLocInverted(hs.H1LOC));
        put(12, 7, 0x31, ZfLocPacking(hs.H2LOC));
    } else if (ch == 2) {
        put(10, 7, 0x30, ZfLocPacking(hs.H1LOC));
        put(11, 5, 0x31, ZfLocPacking(hs.H2LOC));
        put(12, 6, 0x31, ZfLocInverted(hs.H2LOC));
    }
    put(13, 7, 0x32, ZfLocPacking(hs.HLLOC));
    put(14, 7, 0x33, ZfLocPacking(hs.RGLOC));
    put(15, 7, 0x35, ZfHdsPacking(hs.HDS));
    put(18, 7, 0x36, ZfShlocPacking(hs.SHLOC));
    // Half the line length, halved again for each of the two CH_REV bits: 1416 gives 708, then
    // 354, then 177.
    uint32_t g = (uint32_t(std::max(0, m.Htotal)) / 2) & 0xFFF;
    if (m.CH_REV & 0x40) g /= 2;
    if (m.CH_REV & 0x80) g /= 2;
    put(19, 2, g,
        ((uint32_t(m.HW_BinX - 1) & 7) | (m.HW_Aux & 0xF) << 3 | mode.gainMultiplier << 7) & 0xFFFFFF);
    put(21, 7, 20, 0);
    put(22, 7, 20, 1);
    // Rounded to the nearest step: at the default kVsub of 17, 10 V gives 170 and the default
    // maximum of 15 V just reaches 255. std::clamp lets a NaN through, hence the test after it.
    const double code = std::clamp(std::trunc(cam->profile.params.kVsub * mode.vsub + 0.5), 0.0, 255.0);
    const uint32_t vsub = std::isnan(code) ? 0 : uint32_t(code);
    ZfPutAfeEntry(page, 23,
                  ZfAfeWordEntry(4, vsub | (uint32_t(m.Dac[0]) & 0xFF) << 8 | (uint32_t(m.Dac[1]) & 0xFF) << 16 |
                                        (uint32_t(m.Dac[2]) & 0xFF) << 24));
    // A CH_REV of 0x42 with 14 data bits gives 0x40 + 0x0E + 0x20 = 0x6E.
    page[120] = uint8_t((m.CH_REV & 0xF0) | mode.sensorDataBits | ((m.CH_REV & 0x40) ? 0x20 : 0));
    page[121] = mode.ringIndex;
    page[122] = 0x39;
    page[123] = 0x30;
    // Lowest byte first, whatever the byte order of the host.
    for (int b = 0; b < 4; ++b)
        page[124 + b] = uint8_t(loadCounter >> (8 * b));
    // The loader writes the pages from the old index up to this one, and sets the index back when
    // the program has to wait.
    W.arPageIndex = (slot + 1) % kZjArPages;
    return slot;
}
