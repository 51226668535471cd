/*
 * Compiles a mode change into a timing program: a list of pattern repetitions that finishes the
 * previous mode's readout and then loops over the new mode's fields. Run derives sample depth and
 * line counts, builds the program once to learn what its entries take, fits shutter positions and
 * exposure stretches to those times, and builds it again with the fitted counts. Between the two
 * builds LoadAR can write the register page that the second one refers to. Results go to the work
 * area, the current mode and the camera context.
 */
#include "families/zf/zf_compiler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "families/zf/zf_program.h"
#include "families/zf/zf_slots.h"
#include "w5api/w5status.h"

namespace {

constexpr double kCyclePeriod = 0.000125; // one isochronous cycle, seconds
constexpr double kMinExposure = 0.000001;
constexpr uint32_t kRestart = kZfRestartCount;
constexpr uint32_t kLineA = 0x21000, kLineB = 0x31000, kReadoutPulse = 0xC400;
constexpr uint32_t kArTrailer = 0x30390000;

// A table entry a profile index names; an index outside the table reads as an empty entry.
template <class T, size_t N> const T& TableEntry(const T (&table)[N], int64_t i) {
    // Static, so that the reference returned for a bad index stays valid after the call.
    static const T empty{};
    return i >= 0 && uint64_t(i) < N ? table[i] : empty;
}

// Whole count of a non-negative quotient; what a count field can hold, never an undefined cast.
int64_t Whole(double v) {
    // Truncates toward zero, so callers that want rounding add 0.5 first; the clamp keeps the
    // value well inside int64_t.
    return std::isnan(v) ? 0 : int64_t(std::clamp(v, -1e15, 1e15));
}

int32_t Fields(const tMODE& m) {
    // At least 1, because the line counts are divided by it.
    return std::max(1, m.dwFields);
}

// Lines of one transfer block: a triggered or undefined mode gives none.
uint32_t BlockLines(uint32_t block, const tXMODE& x) {
    // The caller passes the block's bits less one, so this rounds up: 64000 bits arrive as 63999,
    // and lines of 19200 bits give (63999 + 19200) / 19200 = 4.
    const uint32_t line = uint32_t(std::max(0, x.mode.Htotal)) * x.bitsPerSample;
    return line == 0 ? 0 : (block + line) / line;
}

uint32_t Loc(const int32_t x[3]) {
    return ZfLocPacking(x);
}

// Pass and FitExposure talk through the members: Pass turns the counts into entries and notes the
// index of those that matter, FitExposure reads the times at these indices and sets new counts.
// The modes and the work area are held by reference and must outlive the object.
class Compiler {
  public:
    Compiler(_CAMERA* cam, const tXMODE& prev, tXMODE& cur, tTWORK& t)
        : cam_(cam), p_(cam->profile.tg), prev_(prev), cur_(cur), t_(t) {}

    int32_t Run(int32_t build);

  private:
    // n repetitions of a pattern; counts of 0 or below append nothing.
    int32_t Add(int64_t n, const char* name, uint32_t flags, int32_t value = 0, int32_t index = -1) {
        // A skipped entry yields the current length, which is the index the next appended entry
        // will get.
        if (n <= 0) return t_.programLength;
        return PT(t_, p_, uint32_t(std::min<int64_t>(n, INT32_MAX)), name, flags, index, value);
    }
    bool Has(const char* name) const { return getTS(p_, name) >= 0; }
    double Period(const char* name) const {
        const int32_t i = getTS(p_, name);
        return i < 0 ? 0 : p_.dir[i].period;
    }
    // The fast sweep of c lines: split over SWP8..SWP1 when the sweep is quicker than a line.
    void Sweep(int64_t c, bool split, uint32_t flags) {
        // Unsplit, the sweep is plain SWP1 steps. Split, the largest patterns go first and a
        // missing one leaves its share to the smaller: 15 lines become 1 each of SWP8, SWP4, SWP2
        // and SWP1, or 3 SWP4, 1 SWP2 and 1 SWP1 without SWP8.
        if (!split) {
            Add(c, "SWP1", flags);
            return;
        }
        const int64_t k8 = Has("SWP8") ? c / 8 : 0;
        const int64_t r = c - 8 * k8;
        const int64_t k4 = Has("SWP4") ? r / 4 : 0;
        const int64_t k2 = Has("SWP2") ? (r - 4 * k4) / 2 : 0;
        const int64_t k1 = Has("SWP1") ? c - 2 * k2 - 4 * k4 - 8 * k8 : 0;
        Add(k8, "SWP8", flags);
        Add(k4, "SWP4", flags);
        Add(k2, "SWP2", flags);
        Add(k1, "SWP1", flags);
    }
    bool SweepFaster(const tXMODE& x) const {
        // A missing SWP1 has period 0 and would beat any line time, hence the Has test; the
        // HW_BinX test guards the division.
        return Has("SWP1") && x.mode.HW_BinX > 0 &&
               Period("SWP1") < double(Period(x.mode.RD)) / x.mode.HW_BinX;
    }
    // Indices outside the table count as zero time, as guard_ does while it is -1.
    double Time(int32_t i) const { return i >= 0 && i < kZfEntryTimes ? t_.times[i].seconds : 0; }
    int64_t Count(int32_t i) const { return i >= 0 && i < kZfEntryTimes ? t_.times[i].count : 0; }
    // Sums repetitions times duration over the entries from and to, both included.
    double Span(int32_t from, int32_t to) const {
        double sum = 0;
        for (int32_t i = std::max(0, from); i <= to && i < t_.programLength; ++i)
            sum += double(Count(i)) * Time(i);
        return sum;
    }
    // The position goes in the low 12 bits: 3 gives 0xC003. With a shutter pattern the field is
    // fixed at 0xFFF whatever the position.
    uint32_t Shutter(int64_t p) const { return 0xC000 | (shutter_ ? 0xFFF : uint32_t(p) & 0xFFF); }
    int32_t StageValue(uint32_t extra) const {
        // The mask keeps familyWords[2] + extra out of the stage bits: words 1 and 5 with extra 1
        // give 0x5006.
        return int32_t((cur_.familyWords[1] * 4096 + 0x4000) | ((cur_.familyWords[2] + extra) & 0xFFF));
    }
    void Pass();
    void FitExposure();
    void VerticalPositions();

    _CAMERA* cam_;
    const tTGPATTERNS& p_;
    const tXMODE& prev_;
    tXMODE& cur_;
    tTWORK& t_;

    bool usePrev_ = true, afe_ = false, noA_ = true, noB_ = true, shutter_ = false;
    bool splitPrev_ = false, splitCur_ = false;
    uint32_t prevBlockLines_ = 0, lineBlockLines_ = 0, blockLines_ = 0;
    int64_t skip_ = 0, prevSkip_ = 0, prevLines_ = 0, L_ = 0, L1_ = 0, tail_ = 0, lead_ = 0;
    // Flag bits merged into the entries: K_ comes from outputB and serves the head, D_ comes from
    // outputA and serves the new mode.
    uint32_t K_ = 0, D_ = 0;
    int32_t arValue_ = 0x8000;
    // Fitted counts. a_, b_ and e_ stretch the head; N1_, N2_ and F_ stretch the last field, and
    // their p twins the fields before it. p0_ and p1_ are the shutter positions of head and loop.
    // The start values give the first pass a program with no extra lines.
    int64_t a_ = 0, b_ = 0, e_ = 1, N1_ = 0, N2_ = 0, F_ = 1, N1p_ = 0, N2p_ = 0, Fp_ = 1, p0_ = 1, p1_ = 1;
    // Entries the timing needs, of the pass last built.
    int32_t h2_ = 0, M_ = 0, h15_ = 0, O_ = 0, r_ = 0, q_ = 0, y_ = 0, z_ = 0, z2_ = 0, z3_ = 0, u_ = 0;
    int32_t guard_ = -1; // the H1US before the readout pulse that a shutter pattern brings
};

// Starts from an empty program each time, so it can run again with new counts; the indices it
// stores hold for the latest run.
void Compiler::Pass() {
    const tMODE& pm = prev_.mode;
    const tMODE& cm = cur_.mode;
    t_.programLength = 0;
    t_.runningCount = 0;
    const uint32_t head = K_ + kRestart;
    const uint32_t prevA = K_ + (usePrev_ ? kLineA : 0), prevB = K_ + (usePrev_ ? kLineB : 0);
    const uint32_t rp = D_ + kReadoutPulse, h10 = D_ + kRestart, trig = D_ + kLineB;
    // With trigger B the separate block below carries the flagged lines, so the loop's lines go
    // without the flags.
    const uint32_t lineA = noB_ ? kLineA : 0, lineB = noB_ ? kLineB : 0;

    // Head: finish the previous mode's readout and place the exposure.
    Add(1, "H1US", head);
    // FitExposure's walk back through the head stops behind this entry.
    h2_ = Add(1, "H1US", head);
    t_.shutterPosition = int32_t(p0_);
    Add(1, "H10US", head, int32_t(Shutter(p0_)));
    Add(1, "H10US", 0);
    // Conditions are multiplied into counts here: a false one makes the count 0 and Add leaves the
    // entry out.
    Add((pm.VblackT != 0) * noA_, pm.HSWP, 0);
    Add(int64_t(pm.VblackT) * noA_, pm.RD, prevA);
    Sweep(prevSkip_, splitPrev_, 0);
    Add((pm.VblackT == 0 || skip_ != 0) * noA_, pm.HSWP, 0);
    Add(prevLines_, pm.RD, prevB);
    // The exposure stretch of the head: a_ more lines that keep the line flag, then b_ lines
    // without it.
    M_ = Add(a_, pm.RD, prevB);
    Add(b_, pm.RD, 0);
    Add(noA_, "H10US", 0);
    Sweep(lead_, splitPrev_, 0);
    Add(noA_, "H10US", 0);
    h15_ = Add(e_, "H1US", 0);

    if (!noB_) {
        Add(1, cm.RP0, rp, arValue_);
        t_.shutterPosition = int32_t(lineBlockLines_ + 10);
        Add(1, "H10US", h10, int32_t(Shutter(lineBlockLines_ + 10)));
        Add(1, "H10US", D_, StageValue(0));
        Add(1, cm.HSWP, D_);
        Add(lineBlockLines_, cm.RD, trig);
        Add(1, cm.RD, D_);
    }

    // With afe_ set, a whole round with R = 0 comes first: the same patterns, but no line flags.
    // The R = 1 round is the one that repeats.
    for (uint32_t R = afe_ ? 0 : 1; R <= 1; ++R) {
        // Overwritten by the second round, so that the loop's jump leads back to the flagged round
        // and not to the one before it.
        O_ = t_.programLength;
        for (const char* X : {cm.RP2, cm.RP1}) {
            // Three fields run RP2, RP1 and RP0, two run RP1 and RP0, and one runs RP0 alone.
            if (X == cm.RP2 ? cm.dwFields != 3 : cm.dwFields < 2) continue;
            Add(1, X, rp, arValue_);
            t_.shutterPosition = int32_t(p1_);
            Add(1, "H10US", h10, int32_t(Shutter(p1_)));
            Add(1, "H10US", D_);
            Add(cm.VblackT != 0, cm.HSWP, D_);
            Add(cm.VblackT, cm.RD, D_ + R * lineA);
            Sweep(skip_, splitCur_, D_);
            Add(skip_ != 0 || cm.VblackT == 0, cm.HSWP, D_);
            (X == cm.RP2 ? z3_ : z2_) = Add(L1_, cm.RD, D_ + R * lineB);
            Add(N1p_, cm.RD, D_ + R * lineB);
            Add(N2p_, cm.RD, D_);
            Add(1, "H10US", D_);
            Sweep(tail_, splitCur_, D_);
            Add(1, "H10US", D_);
            Add(Fp_, "H1US", D_);
        }
        if (shutter_) {
            t_.shutterPosition = 123;
            guard_ = Add(1, "H1US", h10, 0xCFFF);
        }
        r_ = Add(1, cm.RP0, rp, arValue_);
        t_.shutterPosition = int32_t(p1_);
        Add(1, "H10US", h10, int32_t(Shutter(p1_)));
        Add(1, "H10US", D_, StageValue(afe_ ? 1 : 0));
        Add(cm.VblackT != 0, cm.HSWP, 0);
        Add(cm.VblackT, cm.RD, D_ + R * lineA);
        Sweep(skip_, splitCur_, 0);
        Add(skip_ != 0 || cm.VblackT == 0, cm.HSWP, 0);
        q_ = Add(L1_, cm.RD, D_ + R * lineB);
        Add(N1_, cm.RD, D_ + R * lineB);
        Add(N2_, cm.RD, D_);
        Add(1, "H10US", 0);
        Sweep(tail_, splitCur_, 0);
        y_ = Add(1, "H10US", 0);
        // The last entry of the program's loop: in the R = 1 round it names O_ as its target,
        // while -1 lets the R = 0 round run on into the next.
        z_ = Add(F_, "H1US", D_, 0, R == 1 ? O_ : -1);
    }
    // Never reached by the timing generator; its time serves the exposure fit.
    u_ = Add(1, pm.RD, K_);
}

// Needs the entry times of a finished Pass, and changes counts that take effect in the next one.
void Compiler::FitExposure() {
    const tMODE& cm = cur_.mode;
    const int32_t fields = Fields(cm);
    const double S = cm.RP_offs;
    const bool flash = cur_.zf.flashMode != 0;
    const double target = flash ? S + kMinExposure : std::max(S + kMinExposure, cur_.exposure);
    // With a shutter pattern an H1US comes between every fitted stretch and the readout pulse:
    // its light is part of the exposure too.
    const double lead = S + (shutter_ ? Time(guard_) : 0);

    // Walk the field loop back from its end: how much of the exposure the readout covers.
    double acc = lead, c = lead;
    int64_t w = 0;
    // Going back from the loop's end, repetitions add to c while the sum stays below the target;
    // the others are counted in w, which becomes the shutter position. With lead and S at 0, 100
    // repetitions of 10 us and a target of 35 us, c ends at 30 us and w at 97.
    for (int32_t j = z_; j >= r_ && j >= 0; --j)
        for (int64_t k = 0; k < Count(j); ++k) {
            acc += j == r_ ? Time(j) - S : Time(j);
            if (acc < target)
                c = acc;
            else
                ++w;
        }
    // The shutter right after the readout pulse: its repetition counted Time(r) - S above, so
    // that much leaves the sum (all of Time(r) would give the frame S more light than asked).
    if (w == 0 && (fields == 1 || target < fields * c)) {
        w = 1;
        c -= Time(r_) - S;
    }
    // No shutter position fits inside the round, so the exposure spans it; afe_ makes the next
    // pass put an unflagged round ahead.
    if (w == 0) afe_ = true;
    if (target > Time(y_) + S + Time(z_)) {
        const double rest = target - c * (w > 0 ? 1 : fields);
        // Fills the rest with whole lines, then H1US steps. A rest of 1050 us with 100 us lines
        // and 1 us steps gives Y = 10 and Z = 50. With blockLines_ at 4, N1_ is 4 and N2_ is 6.
        const int64_t Y = Time(q_) > 0 ? Whole(rest / Time(q_)) : 0;
        N1_ = Y < int64_t(blockLines_) ? N1_ : blockLines_;
        N2_ = Y - N1_;
        const int64_t Z = Time(z_) > 0 ? Whole((rest - double(Y) * Time(q_)) / Time(z_) + 0.5) : 0;
        // One more than Z, because c already holds the single repetition of the first pass.
        F_ = Z < 0 ? 1 : Z + 1;
        // The fit ends on whole repetitions, so the sensor integrates a little more or less
        // than asked: the mode names what it integrates, which its fields and the camera report.
        const double integrated = target - rest + double(Y) * Time(q_) + double(std::max<int64_t>(Z, 0)) * Time(z_);
        if (!flash && rest >= 0 && integrated > 0) cur_.exposureUs = uint32_t(Whole(integrated * 1e6 + 0.5));
        // Without a shutter position the exposure runs across the fields, so the extra time is
        // added once, in the last field, and the others get none.
        N1p_ = w > 0 ? N1_ : 0;
        N2p_ = w > 0 ? N2_ : 0;
        Fp_ = w > 0 ? F_ : 0;
    }

    // The previous mode's readout: what of the exposure its head covers.
    const double U = std::max(cur_.exposure, S + kMinExposure);
    double ai = lead;
    int64_t over = 0;
    acc = lead;
    // The same walk through the head, from its closing H1US back to the entry after h2_; the times
    // are those of the previous mode's patterns.
    for (int32_t j = h15_; j > h2_ && j >= 0; --j)
        for (int64_t k = 0; k < Count(j); ++k) {
            acc += Time(j);
            if (acc < U)
                ai = acc;
            else
                ++over;
        }
    p0_ = 1 + over;
    // Flash replaces both walked positions with fixed ones, 3 in the head and 0 in the loop.
    if (flash) {
        p0_ = 3;
        w = 0;
    }
    if (U > S + Time(z_)) {
        // u_ gives the line time of the previous mode, whose lines the head repeats. Flagged lines
        // are added as a full transfer block or not at all.
        const int64_t X = Time(u_) > 0 ? Whole((U - ai) / Time(u_)) : 0;
        if (X >= int64_t(prevBlockLines_)) a_ = prevBlockLines_;
        // With afe_ the head keeps the b_ and e_ of the first pass.
        if (!afe_) {
            b_ = X - a_;
            const int64_t Z = Time(z_) > 0 ? Whole((U - ai - double(X) * Time(u_)) / Time(z_) + 0.5) : 0;
            e_ = Z < 0 ? 1 : Z + 1;
        }
    }
    p1_ = w;
}

// Must follow FitExposure, since the line sum includes N1_ and N2_. With VblackT 8, 1000 lines and
// CT[2] at 0 the positions are 0, 3, 11, 13, 1012, 0; without VblackT they are 0, 3, 1004, 0, 0,
// 0.
void Compiler::VerticalPositions() {
    const tMODE& cm = cur_.mode;
    int32_t* v = cur_.zf.vPosition;
    std::fill_n(v, 6, 0);
    v[1] = 3;
    const int64_t lines = N1_ + L_ + N2_;
    if (cm.VblackT != 0) {
        v[2] = cm.VblackT + 3;
        const tAFEFLD& field = TableEntry(cam_->profile.afe.Fld, cm.FSEL);
        if (TableEntry(cam_->profile.afe.Pat, field.SEL[0]).CT[2] == 0) {
            v[3] = cm.VblackT + 5;
            v[4] = int32_t(cm.VblackT + 3 + lines + 1);
        }
    } else {
        v[2] = int32_t(lines + 4);
    }
}

int32_t Compiler::Run(int32_t build) {
    const tMODE& pm = prev_.mode;
    const tMODE& cm = cur_.mode;
    const ZfCameraWords& zf = cam_->zf;

    t_.clockHz = cm.TG_Freq;
    std::memset(t_.program, 0, sizeof t_.program);
    cam_->profile.params.Frequency = int32_t(uint32_t(Whole(4 * cm.TG_Freq)));
    // The program built next is a single RD line, a probe for its duration; Pass discards it.
    t_.programLength = 0;
    t_.runningCount = 0;
    t_.shutterPosition = 0;
    const double rdTime = Add(1, cm.RD, 0) < t_.programLength ? Time(0) : 0;

    // Sample depth the bus carries: even, 8 to 16 bits.
    const double k = zf.chunkBytes > 3000 ? 1 : 2;
    const double lineTime = double(cm.Htotal) * kCyclePeriod;
    // Bits the bus can move during one line, divided by the line's samples. With k 2, payload
    // 4000, a 42 us line and Htotal 1600 this is 13.44, and the mask makes the 13 an even 12.
    uint32_t m = lineTime > 0 ? uint32_t(Whole(k * 8 * zf.payload * rdTime / lineTime) & 0xFE) : 0;
    m = std::clamp<uint32_t>(m, 8, 16);
    cur_.zf.maxBits = m;
    cur_.bitsPerSample = std::min(m, cur_.sensorDataBits);

    const uint32_t curStage = cur_.familyWords[1], prevStage = prev_.familyWords[1];
    usePrev_ = !(cur_.zf.resetRequest != 0 || prevStage == 3);
    // A requested change counts when vsub moves by more than 0.1, HSSEL differs or a reset is
    // asked for.
    afe_ = cur_.zf.afeChange != 0 &&
           (std::fabs(cur_.vsub - prev_.vsub) > 0.1 || cm.HSSEL != pm.HSSEL || cur_.zf.resetRequest != 0);

    const uint32_t block = zf.payload * 8 * cam_->packetsPerTransfer - 1;
    if (prev_.zf.triggerB != 0) usePrev_ = false;
    prevBlockLines_ = prev_.zf.triggerB != 0 ? 0 : BlockLines(block, prev_);
    lineBlockLines_ = BlockLines(block, cur_);
    noB_ = cur_.zf.triggerB == 0;
    blockLines_ = noB_ ? lineBlockLines_ : 0;

    auto skipOf = [](const tXMODE& x) {
        return int64_t(x.firstLine) / Fields(x.mode) * x.mode.HW_BinY + x.mode.Vskip;
    };
    auto linesOf = [](const tXMODE& x) {
        const tMODE& md = x.mode;
        // VblackT is left out because Pass gives those lines an entry of their own.
        return (int64_t(md.VgapT) + x.lines + md.VgapB + md.VblackB + md.VdummyB) / Fields(md);
    };
    skip_ = skipOf(cur_);
    prevSkip_ = usePrev_ ? skipOf(prev_) : 0;
    prevLines_ = (usePrev_ ? linesOf(prev_) : 0) + 1;
    L_ = linesOf(cur_);
    L1_ = L_ + 1;

    shutter_ = cam_->profile.params.NCR != 0 && Has("SHT");
    t_.shutterEnable = shutter_;
    t_.shutterPosition = 0;
    p0_ = p1_ = shutter_ ? 4095 : 1;

    const int64_t vfield = cam_->profile.params.Vfield;
    // Lines of the field left to sweep after skip and readout: Vfield 2000, HW_BinY 2, L1_ 601 and
    // skip 100 leave 698.
    tail_ = std::max<int64_t>(0, vfield - cm.HW_BinY * L1_ - skip_);
    noA_ = cur_.zf.triggerA == 0;
    lead_ = noA_ ? std::max<int64_t>(0, vfield - pm.HW_BinY * prevLines_ - prevSkip_) : 0;
    if (!noA_) prevLines_ = 0, prevSkip_ = 0;
    splitPrev_ = SweepFaster(prev_);
    splitCur_ = SweepFaster(cur_);

    K_ = cur_.zf.outputB;
    D_ = cur_.zf.outputA;
    arValue_ = 0x8000;

    float timing[4];
    // Two passes are needed because the fit works on entry times that exist after the first.
    for (int pass = 0; pass < 2; ++pass) {
        Pass();
        float field = float(Span(r_, z_)), loop = float(Span(O_, z_));
        if (pass == 1 && prevStage == 3 && (cm.dwFields == 2 || cm.dwFields == 3)) {
            field = float(Span(M_, cm.dwFields == 3 ? z3_ : z2_));
            loop = float(Span(M_, q_));
        }
        timing[pass] = field;
        timing[2 + pass] = loop;
        // No fit after the second pass, so the counts stay those the finished program was built
        // with.
        if (pass == 1) break;
        FitExposure();
        VerticalPositions();
        if (build == 1) {
            // Taken before LoadAR, which moves the index on; the second pass then carries the
            // number of the page just written.
            arValue_ = 0x8000 | (t_.arPageIndex & 0x1F);
            LoadAR(cam_, cur_, t_, afe_ ? -Fields(cm) : 0);
        }
    }
    // A triggered preparation mode's values are the camera's stored timing: the work area and
    // both of the camera's sets take those.
    if (cur_.zf.triggerB != 0 && curStage == 3)
        for (int i = 0; i < 4; ++i)
            timing[i] = std::bit_cast<float>(cam_->modeTiming[i]);
    // The camera context keeps the floats as raw 32-bit patterns, the same form the stored values
    // above are read from.
    for (int i = 0; i < 4; ++i) {
        t_.timing[i] = timing[i];
        cam_->modeTiming[i] = cam_->modeTimingMax[i] = std::bit_cast<uint32_t>(timing[i]);
    }
    // Fails when the bus cannot carry the sensor's full depth; the program, the mode and the
    // timing have been written by then.
    return cur_.bitsPerSample == cur_.sensorDataBits ? ZA_OK : ZA_ERR_INVALID_ARGUMENT;
}

} // namespace

// cur is both input and result: depth, positions and exposure are written back. A register page is
// filled when build is 1.
int32_t SetMode2Device(_CAMERA* cam, const tXMODE& prev, tXMODE& cur, tTWORK& t, int32_t build) {
    return Compiler(cam, prev, cur, t).Run(build);
}

void LoadAR(const _CAMERA* cam, const tXMODE& cur, tTWORK& t, int32_t word) {
    const tMODE& m = cur.mode;
    const tAFEPARAMS& afe = cam->profile.afe;
    const tHSSET& hs = TableEntry(afe.HS, m.HSSEL);
    const int32_t sel0 = TableEntry(afe.Fld, m.FSEL).SEL[0];
    const uint32_t c = m.CH_REV;
    // The register block behind APatCnt patterns: APatCnt 2 and FSEL 1 give 0x809 + 48 = 0x839.
    const uint32_t base = uint32_t(0x809 + 16 * (int64_t(afe.APatCnt) + m.FSEL));
    const int32_t* v = cur.zf.vPosition;
    const ZfGainCodes gain = zf_setGain(cam, cur.gainDb);

    // The double remainder also brings a negative index into range.
    t.arPageIndex = ((t.arPageIndex % kZfArPages) + kZfArPages) % kZfArPages;
    uint8_t* page = t.arPages[t.arPageIndex];
    // Slots 16, 17 and 20 get no entry below and keep these zeros.
    std::memset(page, 0, kZfArPageBytes);
    auto put = [page](uint32_t i, uint32_t tag, uint32_t reg, uint32_t data) {
        ZfPutAfeEntry(page, i, ZfAfeEntry(tag, reg, data));
    };
    put(0, 7, 0x004, gain.coarse);
    put(1, 5, 0x005, gain.fine);
    put(2, 6, 0x005, gain.fineWithOffset);
    put(3, 7, 0x02B, uint32_t(m.FSEL) & 0x1FFF);
    put(4, 7, 0x04D, uint32_t(m.SynPos + afe.PX0pos) | 0x4000);
    // Keeps the register address from going negative: a SEL[0] of -128 still gives 9, while -129
    // would give -7 and takes 0x032.
    put(5, 6, 16 * int64_t(sel0) < -2063 ? 0x032 : uint32_t(0x809 + 16 * sel0),
        0x1FFF | ((afe.HBLKMASK & 0x1F) ^ c) << 21);
    put(6, 7, base, uint32_t(v[0]) | uint32_t(v[1]) << 13);
    put(7, 7, base + 1, uint32_t(v[2]) | uint32_t(v[3]) << 13);
    put(8, 7, base + 2, uint32_t(v[4]) | uint32_t(v[5]) << 13);
    put(9, 7, 0x006, uint32_t(Whole(cur.clamp)));
    // Each case fills slots 10 to 12. Case 1 writes 0x030 a second time with the inverted value,
    // case 2 does so for 0x031, and the default repeats 0x031 unchanged.
    switch (c) {
    case 1:
        put(10, 5, 0x030, Loc(hs.H1LOC));
        put(11, 6, 0x030, ZfLocInverted(hs.H1LOC));
        put(12, 7, 0x031, Loc(hs.H2LOC));
        break;
    case 2:
        put(10, 7, 0x030, Loc(hs.H1LOC));
        put(11, 5, 0x031, Loc(hs.H2LOC));
        put(12, 6, 0x031, ZfLocInverted(hs.H2LOC));
        break;
    default:
        put(10, 7, 0x030, Loc(hs.H1LOC));
        put(11, 5, 0x031, Loc(hs.H2LOC));
        put(12, 6, 0x031, Loc(hs.H2LOC));
        break;
    }
    put(13, 7, 0x032, Loc(hs.HLLOC));
    put(14, 7, 0x033, Loc(hs.RGLOC));
    put(15, 7, 0x035, ZfHdsPacking(hs.HDS));
    put(18, 7, 0x036, ZfShlocPacking(hs.SHLOC));
    // HW_BinX - 1 sits in bits 0 to 2, HW_Aux in bits 3 to 6 and the gain multiplier from bit 7:
    // HW_Aux 2, HW_BinX 2 and multiplier 1 give 16 + 1 + 128 = 145.
    put(19, 2, uint32_t(m.Htotal / 2) & 0xFFF,
        ((m.HW_Aux << 3) & 0x7F) | (uint32_t(m.HW_BinX - 1) & 7) | cur.gainMultiplier << 7);
    put(21, 7, 0x014, 0);
    put(22, 7, 0x014, 1);
    // Rounded and held to one byte, because a larger code would spill into Dac[0]'s bits.
    const double vcode = std::clamp(cam->profile.params.kVsub * cur.vsub + 0.5, 0.0, 255.0);
    const uint32_t dac = uint32_t(vcode) | (uint32_t(m.Dac[0]) & 0xFF) << 8 |
                         (uint32_t(m.Dac[1]) & 0xFF) << 16 | (uint32_t(m.Dac[2]) & 0xFF) << 24;
    ZfPutAfeEntry(page, 23, ZfAfeWordEntry(4, dac));
    // The ring index starts at bit 8 with the sample depth below it: index 3 at 12 bits gives
    // 0x3039030C.
    const uint32_t trailer[2] = {kArTrailer | uint32_t(cur.ringIndex) << 8 | cur.bitsPerSample,
                                 uint32_t(word)};
    std::memcpy(page + 120, trailer, sizeof trailer); // little-endian on x86
    // The next call fills the following page, so this one stays as written until the index comes
    // round again.
    t.arPageIndex = (t.arPageIndex + 1) % kZfArPages;
}
