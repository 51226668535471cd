#include "families/za/za_program.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/camera_context.h"
#include "families/za/za_registers.h"
#include "w5api/w5status.h"

namespace {

// Transition flags.
constexpr uint32_t kRestart = 0x8000;   // the entry's repeat value starts anew
constexpr uint32_t kHold = 0xC000;      // the holds and the second read pulse
constexpr uint32_t kReadPulse = 0xC400; // the first read pulse of a frame
constexpr uint32_t kSecondFrame = 0x2000;
constexpr uint32_t kReadout = 0x1000; // the second frame's read-out and the trigger epilogue
constexpr uint32_t kTriggerFlag = 0x800;

constexpr uint32_t kMarked = 0x8000;
constexpr uint32_t kRepeatMax = 0xFFFFFF; // the 24-bit repeat value of an entry
constexpr uint32_t kBitsPerPixel = 12;
constexpr uint32_t kPacketHeader = 32;
constexpr int32_t kWaitShutter = 333;
constexpr uint32_t kWaitLines = 33;
constexpr double kFitStart = 0.000018;
constexpr double kLongMargin = 0.0002;

constexpr const char* kFirstPulse[4] = {"RP2P", "RP2M", "RP1F0", "RP2F1"};
constexpr const char* kSecondPulse[4] = {"RP2P", "RP2M", "RP1F1", "RP2F0"};

const tTGPAT* FindPattern(const tTGPATTERNS& tg, const char* name) {
    const size_t length = std::strlen(name);
    const uint32_t count = std::min<uint32_t>(tg.count, kProfileTableEntries);
    for (uint32_t k = 0; k < count; ++k)
        if (strnlen(tg.dir[k].name, sizeof tg.dir[k].name) == length && std::memcmp(tg.dir[k].name, name, length) == 0)
            return &tg.dir[k];
    return nullptr;
}

// Repeat counts of a fit, within the entry's repeat range.
uint32_t Repeats(double value) {
    if (!(value > 0)) return 0;
    return value >= kRepeatMax ? kRepeatMax : uint32_t(value);
}

// How many whole periods of seconds fit into r (0 for a pattern without period).
double Periods(double r, double seconds) {
    return seconds > 0 ? std::max(0.0, r) / seconds : 0;
}

// The entries of one pass and the positions the next pass and the fit need.
struct Pass {
    int32_t index = 0;
    uint32_t value = 0;
    int32_t readPulseA = 0, readPulseS = 0, readout = 0, last = 0, waitLoop = -1;
};

// Sum of repeat count x duration over entries from..to.
double FrameTime(const ZaCameraWords& z, int32_t from, int32_t to) {
    double t = 0;
    for (int32_t i = std::max(from, 0); i <= to && i < int32_t(kZaBankEntries); ++i)
        t += z.times[i].count * z.times[i].seconds;
    return t;
}

void StoreTiming(uint32_t& word, double seconds) {
    const float f = float(seconds);
    std::memcpy(&word, &f, sizeof word);
}

} // namespace

namespace za {

int32_t PT(_CAMERA* cam, int32_t& index, uint32_t& value, uint32_t count, const char* name, uint32_t flags,
           int32_t target, int32_t d) {
    const int32_t i = index;
    if (count == 0 || i < 0 || i >= int32_t(kZaBankEntries)) return i;
    ZaCameraWords& z = cam->za;
    const tTGPAT* pattern = FindPattern(cam->profile.tg, name);
    const uint32_t s = pattern != nullptr ? pattern->start : 0;
    const int32_t p = pattern != nullptr ? pattern->period : 0;
    z.times[i] = {int32_t(count), 0, p / kTgClockHz};
    const uint32_t v = flags & kRestart ? count : value + count;
    ZaTgEntry& e = z.program[i];
    e.word[0] = v & 0xFFF;
    e.word[1] = (v >> 12) & 0xFFF;
    e.word[2] = target >= 0 ? uint32_t(target) : uint32_t(i + 1);
    e.word[3] = d >= 0 ? kMarked + uint32_t(d) : 0;
    if (i > 0) {
        // The camera takes an entry's pattern and transition from the entry before it.
        ZaTgEntry& before = z.program[i - 1];
        before.word[0] |= (s & 0xF) << 12;
        before.word[1] |= (s & 0xF0) << 8;
        before.word[2] |= flags;
    }
    if (target > 0 && target <= int32_t(kZaBankEntries)) {
        // A jump takes them from the entry before its target.
        const ZaTgEntry& j = z.program[target - 1];
        e.word[0] |= j.word[0] & 0xF000;
        e.word[1] |= j.word[1] & 0xF000;
        e.word[2] |= j.word[2] & 0xFF00;
    }
    index = i + 1;
    value = v;
    return i;
}

int32_t SetMode2Device(DeviceHandle*, _CAMERA* cam, int32_t f, int32_t rdo, int32_t b) {
    ZaCameraWords& z = cam->za;
    ZaModeRecord& R = z.record[(1 - z.loadedBank) & 1];
    z.programReady = 0;

    const uint32_t trigger = cam->sensor.triggerMode;
    const uint32_t edge = cam->calls.triggerEdge;
    const bool flash = cam->calls.flashMode != 0;
    const bool triggered = TriggeredMode(trigger);
    const bool freeRunning = !triggered;
    uint32_t F = 0, Fb = 0, Fc = 0;
    if (triggered) {
        F = Fc = edge == 0 ? kTriggerFlag : 0;
        Fb = edge == 1 ? kTriggerFlag : 0;
    } else if (trigger == 3) {
        F = Fb = edge == 0 ? kTriggerFlag : 0;
        Fc = edge == 1 ? kTriggerFlag : 0;
    }

    char rd[16];
    std::snprintf(rd, sizeof rd, "RD%d", int(b * f / 2));
    const int32_t lineLength = R.lineLength, M = R.lines, K = R.skipLines, V = z.keys.Vtotal;
    const int32_t payload = int32_t(z.packetBytes) - int32_t(kPacketHeader);
    const int32_t P = payload * 8 / int32_t(kBitsPerPixel);
    // Whole packets of the field's pixels and one more.
    const int32_t L = int32_t((int64_t(P) * (int64_t(lineLength) * M / P + 1) + lineLength - 1) / lineLength);
    const int32_t q8 = K / 8, q4 = (K - 8 * q8) / 4, q2 = (K - 8 * q8 - 4 * q4) / 2;
    const int32_t Z = std::max(0, (V - L * (b * f / 2) - 2 * q2 - 4 * q4 - 8 * q8 - 4) / 8);
    const int64_t waitPixels = (int64_t(payload) * 8 * cam->packetsPerTransfer + 12) / 12 + lineLength;
    const uint32_t W = uint32_t(std::min<int64_t>(waitPixels / lineLength, kRepeatMax));
    uint32_t Lc[4] = {uint32_t(L), uint32_t(L), uint32_t(L), uint32_t(L)};
    uint32_t Hc[4] = {1, 1, 1, 1};
    int32_t S = flash ? 0 : 1;

    float timing[4] = {};
    Pass pass0;
    for (int32_t n = 0; n < 2; ++n) {
        Pass x;
        const double E = flash ? 0 : R.exposure;
        int32_t start = -1;
        if (n == 1 && triggered) {
            z.savedEntry0 = z.program[0];
            start = pass0.waitLoop;
        }
        auto pt = [&](uint32_t count, const char* name, uint32_t flags, int32_t target = -1, int32_t d = -1) {
            return PT(cam, x.index, x.value, count, name, flags, target, d);
        };
        pt(1, "H1US", F, start);
        pt(1, "SWP1", F);
        for (int32_t frame = 0; frame < 2; ++frame) {
            const uint32_t second = frame == 1 ? kSecondFrame : 0;
            const uint32_t secondReadout = frame == 1 ? kReadout : 0;
            x.readPulseA = pt(1, flash && frame == 0 ? "RP2P" : kFirstPulse[rdo & 3], F + kReadPulse + second);
            x.readPulseS = x.readPulseA;
            auto lines = [&](uint32_t readoutLines, uint32_t holds, int32_t jump) {
                pt(2, "HSWP", F + kRestart, -1, S);
                pt(3, "RD1", F);
                pt(uint32_t(q2), "SWP2", F);
                pt(uint32_t(q4), "SWP4", F);
                pt(uint32_t(q8), "SWP8", F);
                pt(2, "HSWP", F);
                const int32_t readout = pt(readoutLines, rd, Fc + secondReadout);
                pt(uint32_t(Z), "SWP8", F);
                pt(12, "SWP1", F);
                pt(1, "H7US", F);
                return std::pair{readout, pt(holds, "H1US", F + kHold, jump)};
            };
            if (f == 2 && (frame == 1 || !flash)) {
                // The first half of an interlaced frame, then its second read pulse.
                lines(Lc[2 * frame], Hc[2 * frame], -1);
                x.readPulseS = pt(1, kSecondPulse[rdo & 3], F + kHold + second);
            }
            const auto [readout, last] =
                lines(Lc[2 * frame + 1], Hc[2 * frame + 1], freeRunning && frame == 1 ? x.readPulseA : -1);
            x.readout = std::min<int32_t>(readout, kZaBankEntries - 1);
            x.last = std::min<int32_t>(last, kZaBankEntries - 1);
        }
        if (triggered) {
            pt(W, "RD1", Fb + kReadout);
            x.waitLoop = pt(1, "RP2P", Fb + kHold);
            pt(2, "HSWP", Fb + kRestart, -1, kWaitShutter);
            pt(kWaitLines, "RD1", Fb);
            pt(1, "SWP1", Fb, x.waitLoop);
        }
        timing[n] = float(FrameTime(z, x.readPulseS, x.last));
        timing[2 + n] = float(FrameTime(z, x.readPulseA, x.last));
        if (n == 1) {
            z.programCount = uint32_t(std::min<int32_t>(x.index, kZaBankEntries));
            break;
        }
        pass0 = x;

        // Fit the exposure into the program's line counts.
        const double T = FrameTime(z, x.readPulseS, x.last);
        int64_t N = 0;
        for (int32_t i = x.readPulseS; i <= x.last; ++i) N += z.times[i].count;
        const double roSeconds = z.times[x.readout].seconds, lastSeconds = z.times[x.last].seconds;
        if (2 * T + kLongMargin > E || f == 1) {
            // Short: the holds and sweeps at the frame's end that fit into the exposure run
            // after the shutter; the rest of it is made up by read-out lines and holds. The
            // shutter fires at the earliest as the read pulse ends (S 1): the pulse itself
            // is never light of the exposure, or one longer than the frame lacks its length.
            double t = kFitStart;
            bool fits = true;
            for (int32_t i = x.last; i > x.readPulseS && fits; --i)
                for (int32_t k = 0; k < z.times[i].count && fits; ++k) {
                    fits = t + z.times[i].seconds <= E;
                    if (fits) t += z.times[i].seconds, --N;
                }
            S = int32_t(std::clamp<int64_t>(N, 1, kRepeatMax));
            const double r = E - t;
            const uint32_t k = Repeats(Periods(r, roSeconds));
            const uint32_t g = Repeats(Periods(r - k * roSeconds, lastSeconds) + 0.5);
            Lc[0] += k, Hc[0] += g;
            Lc[1] = Lc[2] = Lc[0], Hc[1] = Hc[2] = Hc[0];
            if (freeRunning) Lc[3] = Lc[0], Hc[3] = Hc[0];
        } else {
            S = 0;
            const double r = E - 2 * T;
            const uint32_t k = Repeats(Periods(r, roSeconds));
            const uint32_t g = Repeats(Periods(r - k * roSeconds, lastSeconds) + 0.5);
            Lc[1] += k, Hc[1] += g;
            Lc[2] = Lc[0], Hc[2] = Hc[0];
            if (freeRunning) Lc[3] = Lc[1], Hc[3] = Hc[1];
        }
    }
    // The frame time from the frame's last read pulse and from its first, in the first pass
    // and in the second.
    for (uint32_t* words : {cam->modeTiming, cam->modeTimingMax})
        for (int i = 0; i < 4; ++i) StoreTiming(words[i], timing[i]);
    z.programReady = 1;
    if (triggered) z.fullReload = 1;
    return ZA_OK;
}

} // namespace za
