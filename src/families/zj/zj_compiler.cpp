/*
 * Compiles a camera mode into a timed program: a list of pattern repetitions with flags and
 * values, appended to the work record W through PT and PV. SetMode2Device chooses a free-running,
 * triggered or PIV program from the trigger mode. Each path clears W with StartCompile and resets
 * the counters with StartPass before adding entries, and later steps read the times of earlier
 * entries back from W. The free-running program is built twice, since the exposure can only be
 * fitted once a first pass has been measured. Every path leaves its timing in the camera context
 * as float bit patterns.
 */
#include "families/zj/zj_compiler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "device/camera_context.h"
#include "families/zj/zj_program.h"

namespace {

constexpr uint32_t kLines = 0x31000; // flag multiples of the readout sections
constexpr uint32_t kShutterValue = 0xC000, kArValue = 0x8000, kStageValue = 0x4000;
constexpr uint32_t kEventValue = 0xC005, kEndValue = 0x5001;

// A count from a computed number; never an undefined conversion.
int64_t Whole(double v) {
    // Truncates toward zero, so callers that want the nearest count add 0.5 first. NaN gives 0,
    // and the limits fit easily in 64 bits.
    return std::isnan(v) ? 0 : int64_t(std::clamp(v, -1e15, 1e15));
}
uint32_t Count(int64_t n) {
    // Negative results of the exposure arithmetic become 0 repeats here, so callers need not check
    // for them.
    return uint32_t(std::clamp<int64_t>(n, 0, INT32_MAX));
}

int64_t Divisor(const tXMODE& m) {
    return (m.mode.CH_REV & 0xA0) ? 2 : 1;
}

// Lines one transfer block carries: ceil(packets x payload x 8 / (Htotal x bits)).
int64_t LinesPerTransfer(const _CAMERA* cam, const tXMODE& m) {
    const int64_t line = int64_t(m.mode.Htotal) * m.bitsPerSample;
    if (line <= 0) return 0;
    const int64_t block = int64_t(cam->packetsPerTransfer) * cam->zf.payload * 8;
    // With 64 packets of 1024 bytes a block is 524288 bits; lines of 2000 x 16 = 32000 bits make
    // 16.4, rounded up to 17.
    return (block + line - 1) / line;
}

// Must run before LinesPerTransfer is asked about the current mode, because it sets the
// bitsPerSample used there.
void StartCompile(tzjTWORK& W, tXMODE& cur) {
    W.clockHz = cur.mode.TG_Freq;
    W.shutterEnable = 0;
    W.shutterPosition = 0;
    std::memset(W.entries, 0, sizeof W.entries);
    cur.bitsPerSample = cur.zf.maxBits = cur.sensorDataBits;
}

void StartPass(tzjTWORK& W) {
    W.elapsed = 0;
    W.programLength = 0;
    W.runningCount = 0;
}

// An index outside the program gives 0, which callers test for before they divide.
double RepeatTime(const tzjTWORK& W, int32_t i) {
    return i >= 0 && i < W.programLength ? W.timing[i].repeatTime : 0;
}

// Seconds of the entries from..to.
double Span(const tzjTWORK& W, int32_t from, int32_t to) {
    double sum = 0;
    for (int32_t i = std::max(0, from); i <= to && i < W.programLength; ++i)
        sum += W.timing[i].repeat * W.timing[i].repeatTime;
    return sum;
}

void StoreTiming(_CAMERA* cam, tzjTWORK& W, const float (&values)[4]) {
    for (int i = 0; i < 4; ++i) {
        W.timingValues[i] = values[i];
        cam->modeTiming[i] = cam->modeTimingMax[i] = std::bit_cast<uint32_t>(values[i]);
    }
}

// The repeats of entries last..first walked backwards and summed (the first entry's each less
// `offset`): the largest sum still below x, and the repeats at which the sum was x or more.
// Those run from the crossing back to the first entry, so they are where the shutter goes,
// counted from the first entry, for the time after it to be the sum below x (0: never reached).
struct Walk {
    double below;
    int64_t reached;
};
// Example with offset 0: the first entry is 10 x 1, the last 4 x 5, and x is 23. The last adds 20,
// two repeats of the first make 22, and a third would reach 23, so the result is below 22, reached
// 10 - 2 = 8.
Walk WalkBack(const tzjTWORK& W, int32_t first, int32_t last, double x, double offset) {
    double sum = 0;
    int64_t reached = 0;
    for (int32_t i = std::min(last, W.programLength - 1); i >= first && i >= 0; --i) {
        const double t = W.timing[i].repeatTime - (i == first ? offset : 0);
        const int64_t count = W.timing[i].repeat;
        if (reached > 0) {
            reached += count;
            continue;
        }
        if (sum + count * t < x) {
            sum += count * t;
            continue;
        }
        // t > 0 here: the repeats of this entry that still stay below x.
        int64_t k = std::clamp<int64_t>(Whole(std::ceil((x - sum) / t)) - 1, 0, count - 1);
        // The division above can be off by a rounding error; these two loops settle k with the
        // same comparison the sum is judged by.
        while (k > 0 && sum + k * t >= x)
            --k;
        while (k + 1 < count && sum + (k + 1) * t < x)
            ++k;
        sum += k * t;
        // k is at most count - 1, so this is at least 1; the test at the top of the loop relies on
        // that to know the crossing has been passed.
        reached = count - k;
    }
    return {sum, reached};
}

// The free-running program: a preamble that ends the previous mode's readout, then two frames.
class NormalCompiler {
  public:
    NormalCompiler(_CAMERA* cam, const tXMODE& prev, tXMODE& cur, tzjTWORK& W)
        : cam_(cam), p_(prev), c_(cur), W_(W) {}

    // The order matters: the pattern names and both geometries must be set before the first Pass,
    // and Fit reads the timing that pass left in W_. The second Pass then writes the same sequence
    // with the fitted counts. t0 and t1 are the second frame's length before and after fitting.
    void Run(int32_t load) {
        StartCompile(W_, c_);
        W_.shutterEnable = cam_->profile.params.NCR != 0 && ZjFindPattern(W_, "SHT") >= 0;
        CopyRD(cam_, p_, c_, W_, rdp_, rdc_);
        change_ = std::fabs(c_.vsub - p_.vsub) > 0.1 ||
                  (c_.zf.afeChange != 0 && (c_.mode.HSSEL != p_.mode.HSSEL || c_.zf.resetRequest != 0));
        prev_ = GeometryOf(p_);
        cur_ = GeometryOf(c_);
        sc_ = sp_ = W_.shutterEnable ? 4095 : 1;
        Pass();
        const float t0 = float(Span(W_, frame1_, W_.programLength - 1));
        Fit(load);
        Pass();
        const float t1 = float(Span(W_, frame1_, W_.programLength - 1));
        StoreTiming(cam_, W_, {t0, t1, t0, t1});
    }

  private:
    struct Geometry {
        int64_t perTransfer, rows, top, tail; // readout lines one transfer block carries
    };
    Geometry GeometryOf(const tXMODE& m) const {
        const int64_t d = Divisor(m);
        const int64_t rows = m.lines / d + 1;
        const int64_t top = int64_t(m.firstLine) * m.mode.HW_BinY + m.mode.Vskip;
        // Field lines that neither the skipped top nor the readout covers: Vfield 1100, top 20,
        // binning 1 and 1001 rows leave 79.
        const int64_t tail = std::max<int64_t>(0, cam_->profile.params.Vfield / d - top - m.mode.HW_BinY * rows);
        return {LinesPerTransfer(cam_, m), rows, top, tail};
    }
    // The position travels in the low 12 bits, 5 giving 0xC005. With the shutter enabled those
    // bits are all ones and the position is passed in W_.shutterPosition alone.
    uint32_t ShutterValue(int64_t s) const {
        return kShutterValue + (W_.shutterEnable ? 0xFFF : uint32_t(s) & 0xFFF);
    }
    int32_t Add(int64_t n, const char* name, uint32_t flags, uint32_t value = 0, int32_t loop = -1) {
        return PT(W_, Count(n), name, flags, loop, value);
    }

    void Pass() {
        const uint32_t A = c_.zf.outputA, B = c_.zf.outputB;
        StartPass(W_);
        Add(1, "H1US", B | kZjRestart);
        W_.shutterPosition = int32_t(sp_);
        p2_ = W_.programLength;
        Add(1, "H1US", B | kZjRestart, ShutterValue(sp_));
        Add(prev_.top, p_.mode.SWP, B);
        Add(1, p_.mode.HSWP, B);
        // A requested reset drops the line flag from the previous mode's readout, though its rows
        // are still clocked through.
        const uint32_t readout = B + (c_.zf.resetRequest == 0 ? kLines : 0);
        p5_ = W_.programLength;
        Add(prev_.rows, rdp_, readout);
        Add(fillPrev_, rdp_, readout);
        Add(morePrev_, rdp_, B);
        Add(prev_.tail, p_.mode.SWP, B);
        Add(padPrev_, "H1US", B);
        p9_ = W_.programLength - 1;
        // Both rounds record frame1_ and f6_, so after the loop they index the second frame, the
        // one Fit and Run measure.
        for (int k = 0; k < 2; ++k) {
            W_.shutterPosition = int32_t(sc_);
            W_.elapsed = 0;
            frame1_ = W_.programLength;
            Add(1, "H1US", B | kZjRestart, ShutterValue(sc_));
            Add(1, c_.mode.RP0, A + 0x4400, kArValue + (a_ & 0x1F));
            const uint32_t stage = c_.familyWords[1], repeat = c_.familyWords[2];
            Add(4, "H10US", A, kStageValue + (stage << 12) + ((repeat + e_) & 0xFFF));
            Add(cur_.top, c_.mode.SWP, A);
            Add(1, c_.mode.HSWP, A);
            // Without a change the two frames carry 0x31000 and 0x62000; after a change the first
            // carries none and the second 0x31000.
            const uint32_t lines = A + uint32_t(k + (change_ ? 0 : 1)) * kLines;
            f6_ = W_.programLength;
            Add(cur_.rows, rdc_, lines);
            Add(fill_, rdc_, lines);
            Add(more_, rdc_, A);
            Add(cur_.tail, c_.mode.SWP, A);
            // Only the second frame names a loop target, its own start, so it is the one that
            // repeats; the preamble and first frame are passed once.
            Add(pad_, "H1US", A, 0, k == 1 ? frame1_ : -1);
        }
    }

    // The exposure fitted into frame 1 and the preamble of pass 0.
    void Fit(int32_t load) {
        // Works on the entries of the pass just made, so it must follow a Pass. If the walk never
        // reaches x, the exposure is longer than the frame, and the rest is made up with extra
        // lines and then H1US steps.
        const double offset = c_.mode.RP_offs;
        const double tF1 = RepeatTime(W_, frame1_);
        const double x = std::max(0.0, c_.exposure - offset - tF1);
        // Rounds the rest to whole H1US steps and adds the one step the measured pass already
        // held: 3.6 steps give 4 + 1 = 5.
        const auto pad = [tF1](double rest) {
            return tF1 > 0 ? std::max<int64_t>(0, Whole(rest / tF1 + 0.5)) + 1 : 1;
        };
        const Walk frame = WalkBack(W_, frame1_, W_.programLength - 1, x, offset);
        sc_ = frame.reached < 2 ? 0 : frame.reached;
        const double tF6 = RepeatTime(W_, f6_);
        const int64_t m = tF6 > 0 ? Whole((x - frame.below) / tF6) : 0;
        // Extra lines are split: one full transfer block carries the line flag and the remainder
        // does not. With 16 lines a block, m = 20 gives 16 and 4, while m = 10 gives 0 and 10.
        if (m >= cur_.perTransfer) fill_ = cur_.perTransfer;
        more_ = m - fill_;
        pad_ = pad(x - frame.below - m * tF6);

        const Walk preamble = WalkBack(W_, p2_, p9_, x, 0);
        sp_ = preamble.reached;
        const double tP5 = RepeatTime(W_, p5_);
        const int64_t mp = tP5 > 0 ? Whole((x - preamble.below) / tP5) : 0;
        if (mp >= prev_.perTransfer) fillPrev_ = prev_.perTransfer;
        // After a change the preamble keeps its default of no unflagged extra lines and one
        // padding step.
        if (!change_) {
            morePrev_ = mp - fillPrev_;
            padPrev_ = pad(x - preamble.below - mp * tP5);
        }
        // The third position counts the extra lines too: 1001 rows + 16 + 4 + 3 = 1024.
        const int32_t v[6] = {0, 3, int32_t(cur_.rows + fill_ + more_ + 3), 0, 0, 0};
        std::memcpy(c_.zf.vPosition, v, sizeof v);
        if (change_) e_ = 1;
        // Runs between the passes, so only the final program carries the result, in its low five
        // bits.
        if (load == 1) a_ = uint32_t(zj_LoadAR(cam_, c_, W_, c_.zf.loadCounter));
    }

    _CAMERA* cam_;
    const tXMODE& p_;
    tXMODE& c_;
    tzjTWORK& W_;
    char rdp_[kProfileNameBytes] = {}, rdc_[kProfileNameBytes] = {};
    bool change_ = false;
    Geometry prev_{}, cur_{};
    int64_t fill_ = 0, more_ = 0, pad_ = 1, fillPrev_ = 0, morePrev_ = 0, padPrev_ = 1;
    int64_t sc_ = 1, sp_ = 1;
    uint32_t a_ = 0, e_ = 0;
    int32_t p2_ = 0, p5_ = 0, p9_ = 0, frame1_ = 0, f6_ = 0;
};

// What the triggered and PIV programs share.
struct TriggeredSetup {
    char rd[kProfileNameBytes] = {};
    int64_t perTransfer = 0, rows = 0, top = 0, tail = 0;
    uint32_t a = 0;
    double tR = 1, tH = 1;
};

TriggeredSetup SetUpTriggered(_CAMERA* cam, tXMODE& cur, tzjTWORK& W, int32_t load) {
    TriggeredSetup s;
    StartCompile(W, cur);
    // Only a load of 1 goes through CopyRD, with the current mode in both roles and the first name
    // unused. Otherwise the name is taken from the mode, and the zeroed last byte of s.rd ends it.
    if (load == 1) {
        char prev[kProfileNameBytes];
        CopyRD(cam, cur, cur, W, prev, s.rd);
    } else {
        std::memcpy(s.rd, cur.mode.RD, kProfileNameBytes - 1);
    }
    const tMODE& m = cur.mode;
    const int64_t d = Divisor(cur), fields = std::max(1, m.dwFields);
    s.perTransfer = LinesPerTransfer(cam, cur);
    // The divisions truncate one after the other: 4 + 1000 + 4 lines in 2 fields with divisor 1
    // give 504 + 1 = 505.
    s.rows = (int64_t(m.VgapT) + cur.lines + m.VgapB + m.VblackB + m.VdummyB) / fields / d + 1;
    s.top = int64_t(cur.firstLine) / fields * m.HW_BinY + m.Vskip;
    const int32_t v[6] = {0, 3, int32_t(s.rows + 3), 0, 0, 0};
    std::memcpy(cur.zf.vPosition, v, sizeof v);
    s.tail = std::max<int64_t>(1, cam->profile.params.Vfield / d - s.perTransfer - m.HW_BinY * s.rows - s.top);
    if (load == 1) s.a = uint32_t(zj_LoadAR(cam, cur, W, cur.zf.loadCounter));
    // A missing pattern counts as one second a repetition where the programs divide by it.
    if (ZjFindPattern(W, s.rd) >= 0) s.tR = ZjRepeatTime(W, s.rd);
    if (ZjFindPattern(W, "H1US") >= 0) s.tH = ZjRepeatTime(W, "H1US");
    StartPass(W);
    return s;
}

// The program that waits for the trigger, its nine steps' flags given.
void Waiting(_CAMERA* cam, tzjTWORK& W, const TriggeredSetup& s, const uint32_t (&f)[9]) {
    PT(W, 1, "H1US", f[0], -1, 0);
    PT(W, 1, "H10US", f[1], -1, kArValue + (s.a & 0x1F));
    PT(W, 1, "H10US", f[2], -1, 0x7000);
    if (s.perTransfer > 0) PT(W, Count(s.perTransfer), s.rd, f[3], -1, 0);
    // Taken after the optional readout step, so the last entry loops back to the right place
    // whether or not that step was added.
    const int32_t wait = W.programLength;
    PT(W, 1, "H10US", f[4], -1, 0);
    PT(W, 1, "H10US", f[5], -1, kEventValue);
    PT(W, 1, "SHT", f[6], -1, 0);
    PT(W, 10, s.rd, f[7], -1, 0);
    PT(W, 1, "H10US", f[8], wait, 0);
    // A wait has no computed frame time, so 1.0 is stored for each value; W.timingValues is not
    // written here.
    const float one[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; ++i)
        cam->modeTiming[i] = cam->modeTimingMax[i] = std::bit_cast<uint32_t>(one[i]);
}

void StoreFrameTime(_CAMERA* cam, tzjTWORK& W, int32_t from) {
    const float t = float(Span(W, from, W.programLength - 1));
    StoreTiming(cam, W, {t, t, t, t});
}

} // namespace

int32_t SetMode2Device(DeviceHandle* h, _CAMERA* cam, const tXMODE& prev, tXMODE& cur, tzjTWORK& W,
                       int32_t load) {
    // Only these exact values of the low five bits count as triggered; bit 0x20 then selects PIV.
    // So 0x01 is triggered, 0x21 is PIV, and 0x00 or 0x03 runs free.
    const uint32_t trigger = cur.zf.triggerMode & 0x1F;
    if (trigger == 1 || trigger == 2 || trigger == 4 || trigger == 16)
        return (cur.zf.triggerMode & 0x20) ? SetMode2Device_PIV(h, cam, prev, cur, W, load)
                                           : SetMode2Device_Trig(h, cam, prev, cur, W, load);
    NormalCompiler(cam, prev, cur, W).Run(load);
    return 0;
}

int32_t SetMode2Device_Trig(DeviceHandle*, _CAMERA* cam, const tXMODE&, tXMODE& cur, tzjTWORK& W, int32_t load) {
    const TriggeredSetup s = SetUpTriggered(cam, cur, W, load);
    const uint32_t A = cur.zf.outputA, B = cur.zf.outputB;
    if (cur.familyWords[2] == 0) {
        const uint32_t R = kZjRestart;
        Waiting(cam, W, s, {A | R, A | R, A | R, A + kLines, A | R, A | 0xC000, A, A, A});
        return 0;
    }
    const double x = std::max(0.0, cur.exposure - cur.mode.RP_offs);
    // One line fewer than fits, leaving the rest to H1US steps: x = 95.4 us with 10 us lines and 1
    // us steps gives 8 lines and 15 steps.
    const int64_t b = std::max<int64_t>(0, Whole(x / s.tR) - 1);
    PT(W, 1, "H1US", A | kZjRestart, -1, 0);
    const int32_t shutter = W.programLength;
    PT(W, 1, "SHT", B | kZjRestart, -1, kEventValue);
    PT(W, Count(b), s.rd, B, -1, 0);
    PT(W, Count(Whole((x - b * s.tR) / s.tH + 0.5)), "H1US", B, -1, 0);
    PT(W, 1, cur.mode.RP0, B + 0xC400, -1, kArValue + (s.a & 0x1F));
    PT(W, Count(s.top), cur.mode.SWP, B, -1, 0);
    PT(W, 1, cur.mode.HSWP, B, -1, 0);
    PT(W, Count(s.rows), s.rd, B + kLines, -1, 0);
    PT(W, Count(s.tail), cur.mode.SWP, B, -1, 0);
    PT(W, 1, "H10US", B, -1, kEndValue);
    StoreFrameTime(cam, W, shutter);
    return 0;
}

int32_t SetMode2Device_PIV(DeviceHandle*, _CAMERA* cam, const tXMODE&, tXMODE& cur, tzjTWORK& W, int32_t load) {
    const TriggeredSetup s = SetUpTriggered(cam, cur, W, load);
    if (cur.familyWords[2] == 0) {
        Waiting(cam, W, s, {0x8000, 0x8000, 0x8000, kLines, 0x8000, 0xC000, 0, 0, 0});
        return 0;
    }
    const uint32_t* words = cam->zj.timingWords;
    const double t18 = words[0] * 0.000001, t7 = words[1] * 0.000001, t29 = words[2] * 0.000001;
    const ZjPivEvents events{words[3] * 0.000001, words[4] * 0.000001, t29};
    const tMODE& m = cur.mode;
    const double x = cur.exposure;
    const double tP = ZjRepeatTime(W, m.RP0), tS = ZjRepeatTime(W, m.SWP), tHS = ZjRepeatTime(W, m.HSWP);
    const double x2 = t7 + x;
    // The second readout may start only when the first has finished after the exposure end x2, and
    // not before t29 + t18, so the later of the two is taken.
    const double frame = std::max(tP + double(s.tail + s.top) * tS + tHS + s.rows * s.tR + x2, t29 + t18);
    const uint32_t ar = kArValue + (s.a & 0x1F);
    const auto pv = [&](int64_t n, const char* name, uint32_t flags, uint32_t value = 0) {
        PV(W, events, Count(n), name, flags, -1, value);
    };
    // Repeats still needed to reach the absolute time t, from the time elapsed so far; each call
    // must therefore come after the preceding entries are added. At 93 us, a target of 100 us in 1
    // us steps gives 7.
    const auto until = [&W](double t, double each) { return Whole((t - W.elapsed) / each + 0.5); };
    PT(W, 1, "H1US", kZjRestart, -1, 0);
    pv(1, "H1US", kZjRestart, ar);
    // Stops about two lines short so that the H1US steps can land on t7: at 100 us with 10 us
    // lines this is 8 lines. A short t7 gives a negative number, which Count turns into 0.
    pv(Whole(t7 / s.tR - 2), s.rd, 0);
    pv(until(t7, s.tH), "H1US", 0);
    pv(1, "SHT", kZjRestart, kEventValue);
    pv(Whole((x2 - W.elapsed) / s.tR - 2), s.rd, 0);
    pv(until(x2, s.tH), "H1US", 0);
    pv(1, m.RP0, 0x4000, ar);
    pv(s.top, m.SWP, 0);
    pv(1, m.HSWP, 0);
    pv(s.rows, s.rd, kLines);
    pv(s.tail, m.SWP, 0);
    // From here the entries go through PT, without the PIV events: a wait until `frame`, then the
    // second image's readout.
    PT(W, Count(until(frame, s.tH)), "H1US", 0, -1, 0);
    PT(W, 1, m.RP0, 0x4000, -1, ar);
    PT(W, Count(s.top), m.SWP, 0, -1, 0);
    PT(W, 1, m.HSWP, 0, -1, 0);
    PT(W, Count(s.rows), s.rd, kLines, -1, 0);
    PT(W, Count(s.tail), m.SWP, 0, -1, 0);
    PT(W, 1, "H10US", 0, -1, kEndValue);
    StoreFrameTime(cam, W, 0);
    return 0;
}
