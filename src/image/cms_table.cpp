#include "image/cms_table.h"

#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/cms_workers.h"
#include "platform/pal.h"

namespace {

// The pipeline's own conversions at its ends, step for step: a 16-bit input to float, and a
// float output to 16 bits (rounded through 16.16 fixed point as Little CMS floors).
float FloatOf16(uint32_t w) {
    return static_cast<float>(w) / 65535.0F;
}

int QuickFloor(double v) {
    const double t = v + 68719476736.0 * 1.5;
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    return static_cast<int32_t>(static_cast<uint32_t>(bits)) >> 16;
}

uint16_t SaturateWord(double d) {
    d += 0.5;
    if (d <= 0) return 0;
    if (d >= 65535.0) return 0xFFFF;
    return static_cast<uint16_t>(static_cast<uint16_t>(QuickFloor(d - 32767.0)) + 32767);
}

// A matrix stage's arithmetic: sums in input order, the offset last, rounded to float. The sums
// are doubles, except on 32-bit x86, where Little CMS is built for the x87 unit and its sums
// keep the unit's extended precision until the float is stored.
#if defined(__i386__)
using MatrixSum = long double;
#else
using MatrixSum = double;
#endif

struct Matrix {
    const double* m;
    const double* offset;
};

// The widest vectors the processor has, chosen when the library loads: the same operations on
// every lane, so the same floats. Not under ThreadSanitizer, whose runtime is not yet up when the
// loader runs the choosing function (an instrumented ifunc resolver crashes the program at load).
#if defined(__SANITIZE_THREAD__)
#define W5_ROW_CLONES
#else
#define W5_ROW_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// The matrix over a row of 256 inputs.
W5_ROW_CLONES void Row(const Matrix& s, const float (&in)[3][256], float (&out)[3][256]) {
    for (int i = 0; i < 3; ++i) {
        const MatrixSum m0 = s.m[3 * i], m1 = s.m[3 * i + 1], m2 = s.m[3 * i + 2];
        const double offset = s.offset ? s.offset[i] : 0;
        for (int b = 0; b < 256; ++b) {
            MatrixSum t = 0;
            t += in[0][b] * m0;
            t += in[1][b] * m1;
            t += in[2][b] * m2;
            if (s.offset) t += offset;
            out[i][b] = static_cast<float>(t);
        }
    }
}

// The same for inputs red and green fixed along the row: their sum once.
W5_ROW_CLONES void RowOfFirst(const Matrix& s, float red, float green, const float (&blue)[256], float (&out)[3][256]) {
    for (int i = 0; i < 3; ++i) {
        MatrixSum fixed = 0;
        fixed += red * MatrixSum{s.m[3 * i]};
        fixed += green * MatrixSum{s.m[3 * i + 1]};
        const MatrixSum m2 = s.m[3 * i + 2], offset = s.offset ? s.offset[i] : 0;
        for (int b = 0; b < 256; ++b) {
            MatrixSum t = fixed + blue[b] * m2;
            if (s.offset) t += offset;
            out[i][b] = static_cast<float>(t);
        }
    }
}

// Floats in an unsigned order: a < b exactly when Key(a) < Key(b) (-0 just below +0).
uint32_t Key(float x) {
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float FromKey(uint32_t k) {
    const uint32_t u = (k & 0x80000000u) ? (k & 0x7FFFFFFFu) : ~k;
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Bounds of what the matrices can make of inputs within [lo, hi] per channel, with room for
// their rounding.
struct Range {
    float lo[3], hi[3];
};

Range Through(const Matrix& s, const Range& in) {
    Range out;
    for (int i = 0; i < 3; ++i) {
        double lo = s.offset ? s.offset[i] : 0, hi = lo;
        for (int j = 0; j < 3; ++j) {
            const double a = in.lo[j] * s.m[3 * i + j], b = in.hi[j] * s.m[3 * i + j];
            lo += std::min(a, b), hi += std::max(a, b);
        }
        const double room = 1e-5 * (std::fabs(lo) + std::fabs(hi)) + 1e-30;
        out.lo[i] = static_cast<float>(lo - room), out.hi[i] = static_cast<float>(hi + room);
    }
    return out;
}

// The last curves as output bytes: each channel's byte over the input's float line, found by
// bisection (a byte that differs at the two ends of a range changes inside it), as runs of
// keys of one byte. A bucket of 2^14 keys of the domain holds its byte at its start, the byte
// after the one change inside it and where that is, or is marked to look through the runs when
// more change inside it; inputs outside the domain are evaluated when they come.
class LastCurves {
public:
    struct Run {
        uint32_t start, length; // keys from the domain's lowest
        uint8_t byte;
    };

    explicit LastCurves(cmsPipeline* stages) : stages_(stages) {}

    bool Build(const Range& domain) {
        for (int c = 0; c < 3; ++c) {
            if (!(domain.lo[c] <= domain.hi[c]) || !std::isfinite(domain.lo[c]) || !std::isfinite(domain.hi[c]))
                return false;
            Channel& ch = channels_[c];
            ch.lowest = Key(domain.lo[c]), ch.span = Key(domain.hi[c]) - ch.lowest;
            const uint8_t first = Evaluate(c, ch.lowest);
            ch.runs.push_back(Run{0, 0, first});
            Split(c, ch.lowest, first, ch.lowest + ch.span, Evaluate(c, ch.lowest + ch.span));
            ch.runs.back().length = ch.span + 1 - ch.runs.back().start;
            if (!Monotonic(c)) return false;
            Fill(ch);
        }
        return true;
    }

    uint8_t Byte(int c, float x) const {
        const Channel& ch = channels_[c];
        const uint32_t k = Key(x) - ch.lowest;
        if (k > ch.span) return Evaluate(c, k + ch.lowest);
        const uint32_t bucket = ch.buckets[k >> kShift];
        if (bucket & kMany) return Scan(ch, k);
        return static_cast<uint8_t>((k & kInside) < (bucket >> 16) ? bucket : bucket >> 8);
    }

private:
    static constexpr int kShift = 14;
    static constexpr uint32_t kInside = (1u << kShift) - 1;
    // A bucket: byte at its start (bits 0-7), after the change (8-15), where the change is
    // inside it (16-29; 0 without one), or kMany.
    static constexpr uint32_t kMany = 1u << 31;

    struct Channel {
        uint32_t lowest, span;
        std::vector<Run> runs;
        std::vector<uint32_t> buckets;
    };

    static uint8_t Scan(const Channel& ch, uint32_t k) {
        const auto after = std::upper_bound(ch.runs.begin(), ch.runs.end(), k,
                                            [](uint32_t key, const Run& r) { return key < r.start; });
        return (after - 1)->byte;
    }

    uint8_t Evaluate(int c, uint32_t key) const {
        const float x = FromKey(key);
        const float in[3] = {x, x, x};
        float out[3];
        cmsPipelineEvalFloat(in, out, stages_);
        return ByteOf16(SaturateWord(out[c] * 65535.0));
    }

    void Split(int c, uint32_t lo, uint8_t atLo, uint32_t hi, uint8_t atHi) {
        if (atLo == atHi) return;
        Channel& ch = channels_[c];
        if (hi - lo == 1) {
            ch.runs.back().length = hi - ch.lowest - ch.runs.back().start;
            ch.runs.push_back(Run{hi - ch.lowest, 0, atHi});
            return;
        }
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint8_t atMid = Evaluate(c, mid);
        Split(c, lo, atLo, mid, atMid);
        Split(c, mid, atMid, hi, atHi);
    }

    // Bisection takes a byte equal at both ends of a range to hold throughout it, true of a
    // monotonic curve. Samples inside every run confirm it; a curve that fails falls back to
    // evaluating every entry.
    bool Monotonic(int c) const {
        constexpr uint32_t kSamples = 32;
        const Channel& ch = channels_[c];
        const bool rising = ch.runs.size() < 2 || ch.runs[1].byte > ch.runs[0].byte;
        for (size_t i = 0; i < ch.runs.size(); ++i) {
            const Run& run = ch.runs[i];
            if (i > 0 && (run.byte > ch.runs[i - 1].byte) != rising) return false;
            const uint32_t step = run.length / kSamples + 1;
            for (uint32_t k = step / 2; k < run.length; k += step)
                if (Evaluate(c, ch.lowest + run.start + k) != run.byte) return false;
        }
        return true;
    }

    static void Fill(Channel& ch) {
        ch.buckets.assign((size_t{ch.span} >> kShift) + 1, 0);
        std::vector<uint32_t> changes(ch.buckets.size(), 0);
        for (size_t i = 1; i < ch.runs.size(); ++i)
            if (ch.runs[i].start & kInside) ++changes[ch.runs[i].start >> kShift]; // not at its start
        size_t run = 0;
        for (size_t b = 0; b < ch.buckets.size(); ++b) {
            const uint32_t start = static_cast<uint32_t>(b << kShift);
            while (run + 1 < ch.runs.size() && ch.runs[run + 1].start <= start)
                ++run;
            const uint32_t byte = ch.runs[run].byte;
            if (changes[b] > 1)
                ch.buckets[b] = kMany;
            else if (changes[b] == 1)
                ch.buckets[b] = (ch.runs[run + 1].start & kInside) << 16 | uint32_t{ch.runs[run + 1].byte} << 8 | byte;
            else
                ch.buckets[b] = byte << 8 | byte;
        }
    }

    cmsPipeline* stages_;
    Channel channels_[3];
};

bool ThreeChannels(const cmsStage* s) {
    return cmsStageInputChannels(s) == 3 && cmsStageOutputChannels(s) == 3;
}

// A pipeline of the stages from `first` up to `end`, copied.
cmsPipeline* Copy(cmsContext ctx, cmsStage* first, cmsStage* end) {
    cmsPipeline* p = cmsPipelineAlloc(ctx, 3, 3);
    for (cmsStage* s = first; p && s != end; s = cmsStageNext(s)) {
        cmsStage* dup = cmsStageDup(s);
        if (!dup || !cmsPipelineInsertStage(p, cmsAT_END, dup)) {
            if (dup) cmsStageFree(dup);
            cmsPipelineFree(p);
            return nullptr;
        }
    }
    return p;
}

struct PipelineDeleter {
    void operator()(cmsPipeline* p) const { cmsPipelineFree(p); }
};
using PipelinePtr = std::unique_ptr<cmsPipeline, PipelineDeleter>;

// The entries of the separable form, a red at a time.
struct Entries {
    const float (&in)[3][256]; // the first curves' outputs
    const std::vector<Matrix>& chain;
    const LastCurves& out;
    uint32_t* table;

    // A row of blue at a time: the first matrix's sums of red and green once a row, every
    // matrix over the whole row (the same sums in the same order, as wide as the compiler goes).
    void Fill(uint32_t r) const {
        alignas(32) float x[3][256], y[3][256];
        for (uint32_t g = 0; g < 256; ++g) {
            if (chain.empty()) {
                for (uint32_t b = 0; b < 256; ++b)
                    x[0][b] = in[0][r], x[1][b] = in[1][g], x[2][b] = in[2][b];
            } else {
                RowOfFirst(chain[0], in[0][r], in[1][g], in[2], x);
            }
            for (size_t k = 1; k < chain.size(); ++k) {
                Row(chain[k], x, y);
                std::memcpy(x, y, sizeof x);
            }
            uint32_t* row = table + (r << 16 | g << 8);
            for (uint32_t b = 0; b < 256; ++b)
                row[b] = uint32_t{out.Byte(2, x[2][b])} | uint32_t{out.Byte(1, x[1][b])} << 8 |
                         uint32_t{out.Byte(0, x[0][b])} << 16;
        }
    }
};

// The 256 reds of a table in bands on a few threads (the caller's one of them), every entry
// written once whatever thread takes it; a thread that cannot start leaves its band to the
// caller.
template <class Work, class Step>
void InBands(const Work& work, Step step) {
    constexpr uint32_t kBands = 4;
    struct Band {
        const Work* work;
        Step step;
        uint32_t first, end;
        static DWORD Run(void* p) {
            const auto* b = static_cast<const Band*>(p);
            for (uint32_t r = b->first; r < b->end; ++r)
                b->step(*b->work, r);
            return 0;
        }
    };
    Band bands[kBands];
    HANDLE threads[kBands] = {};
    for (uint32_t i = 0; i < kBands; ++i) {
        bands[i] = Band{&work, step, 256 * i / kBands, 256 * (i + 1) / kBands};
        if (i > 0) threads[i] = CreateThread(nullptr, 0, Band::Run, &bands[i], 0, nullptr);
    }
    for (uint32_t i = 0; i < kBands; ++i) {
        if (threads[i]) continue;
        Band::Run(&bands[i]);
    }
    for (HANDLE t : threads)
        if (t) {
            WaitForSingleObject(t, INFINITE);
            CloseHandle(t);
        }
}

} // namespace

uint32_t CmsTableEntryByPipeline(const cmsPipeline* lut, uint32_t index) {
    const cmsUInt16Number in[3] = {static_cast<cmsUInt16Number>((index >> 16 & 0xFF) * 257),
                                   static_cast<cmsUInt16Number>((index >> 8 & 0xFF) * 257),
                                   static_cast<cmsUInt16Number>((index & 0xFF) * 257)};
    cmsUInt16Number o[3];
    cmsPipelineEval16(in, o, lut);
    const uint8_t bytes[4] = {ByteOf16(o[2]), ByteOf16(o[1]), ByteOf16(o[0]), 0};
    uint32_t entry;
    std::memcpy(&entry, bytes, sizeof entry);
    return entry;
}

void FillCmsTableByPipeline(const cmsPipeline* lut, uint32_t* table) {
    struct Work {
        const cmsPipeline* lut;
        uint32_t* table;
    };
    InBands(Work{lut, table}, [](const Work& w, uint32_t r) {
        for (uint32_t i = r << 16; i < (r + 1) << 16; ++i)
            w.table[i] = CmsTableEntryByPipeline(w.lut, i);
    });
}

bool FillCmsTableSeparable(const cmsPipeline* lut, uint32_t* table) {
    // Curves, matrices, curves: the three runs of stages.
    cmsStage* s = cmsPipelineGetPtrToFirstStage(lut);
    cmsStage* const first = s;
    while (s && cmsStageType(s) == cmsSigCurveSetElemType && ThreeChannels(s))
        s = cmsStageNext(s);
    cmsStage* const matrices = s;
    std::vector<Matrix> chain;
    for (; s && cmsStageType(s) == cmsSigMatrixElemType && ThreeChannels(s); s = cmsStageNext(s)) {
        const auto* d = static_cast<const _cmsStageMatrixData*>(cmsStageData(s));
        chain.push_back(Matrix{d->Double, d->Offset});
    }
    cmsStage* const last = s;
    while (s && cmsStageType(s) == cmsSigCurveSetElemType && ThreeChannels(s))
        s = cmsStageNext(s);
    if (s || cmsPipelineInputChannels(lut) != 3 || cmsPipelineOutputChannels(lut) != 3) return false;

    cmsContext ctx = cmsGetPipelineContextID(lut);
    const PipelinePtr head(Copy(ctx, first, matrices)), tail(Copy(ctx, last, nullptr));
    if (!head || !tail) return false;
    // What the first curves make of each input byte, per channel.
    float in[3][256];
    Range range = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (uint32_t v = 0; v < 256; ++v) {
        const float x[3] = {FloatOf16(v * 257), FloatOf16(v * 257), FloatOf16(v * 257)};
        float y[3];
        cmsPipelineEvalFloat(x, y, head.get());
        for (int c = 0; c < 3; ++c) {
            in[c][v] = y[c];
            range.lo[c] = std::min(range.lo[c], y[c]), range.hi[c] = std::max(range.hi[c], y[c]);
        }
    }
    for (const Matrix& m : chain)
        range = Through(m, range);
    LastCurves out(tail.get());
    if (!out.Build(range)) return false;
    const Entries entries{in, chain, out, table};
    InBands(entries, [](const Entries& e, uint32_t red) { e.Fill(red); });
    return true;
}
