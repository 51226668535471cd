// Window means, frame averaging, the line copies and the matrix routines against plain
// references, with frames and lines against guard pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/average_kernels.h"
#include "image/frame_average.h"
#include "image/frame_means.h"
#include "image/line_copy.h"
#include "image/matrix_routines.h"
#include "platform/stream_block.h"
#include "image_frames.h"

namespace {

uint16_t Noise(int r, int c) {
    uint32_t x = static_cast<uint32_t>(r * 7919 + c * 104729 + 99);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return static_cast<uint16_t>(x & 0xFFF);
}

// The means as defined, straight from the samples.
void ReferenceMeans(const SampleFn& s, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float out[4]) {
    const uint32_t start = (x + 15) & ~15u, columns = w & ~15u;
    for (int k = 0; k < 4; ++k)
        out[k] = 0;
    for (uint32_t r = y; r < y + h; ++r) {
        uint32_t sum[2] = {0, 0};
        for (uint32_t c = start; c < start + columns; ++c)
            sum[c & 1] += s(static_cast<int>(r), static_cast<int>(c));
        for (int p = 0; p < 2; ++p)
            out[(r & 1) * 2 + p] += static_cast<float>(sum[p]) / static_cast<float>(columns) * 2.0f;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = out[k] / static_cast<float>(h) * 2.0f;
}

struct Window {
    uint32_t x, y, w, h;
    int32_t status;
};

// 128 columns, 21 rows: the half line is 128 bytes.
const Window kWindows[] = {
    {0, 0, 128, 21, 0},  {1, 0, 112, 20, 0}, // x = 1 starts at column 16
    {16, 3, 17, 1, 0},                       // odd width: one block; one odd row
    {32, 4, 40, 1, 0},                       // one even row: odd-row means stay 0
    {0, 20, 64, 1, 0},   {113, 0, 16, 1, 11}, // raised to 128: past the line
    {0, 0, 15, 1, 11},   {0, 0, 16, 0, 11},   {0, 20, 16, 2, 11}, {0, 0, 129, 1, 11},
    {0xFFFFFFF0u, 0, 16, 1, 11},              {0, 0xFFFFFFFFu, 16, 2, 11},
};

TEST(WindowMeans, FieldHeaderAndZaFramesAgainstTheDefinition) {
    const SampleFn s = [](int r, int c) { return static_cast<uint16_t>(Noise(r, c) | (r == 5 ? 0xF000 : 0)); };
    auto frame = MakeFrame(128, 21, 16, s);
    auto za = MakeZaFrame(128, 21, s);
    for (const Window& win : kWindows) {
        float got[4] = {-1, -1, -1, -1}, zaGot[4] = {-1, -1, -1, -1}, want[4];
        EXPECT_EQ(MR16MEAN(&frame->record, win.x, win.y, win.w, win.h, got), win.status) << win.x << " " << win.w;
        EXPECT_EQ(M16MEAN(&za->record, win.x, win.y, win.w, win.h, zaGot), win.status) << win.x << " " << win.w;
        if (win.status != 0) continue;
        ReferenceMeans(s, win.x, win.y, win.w, win.h, want);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got[k], want[k]) << k << " at " << win.x << "," << win.y;
            EXPECT_EQ(zaGot[k], want[k]) << k << " at " << win.x << "," << win.y;
        }
        if (win.h == 1 && win.y % 2 == 0) {
            EXPECT_EQ(got[2] + got[3], 0.0f);
        }
    }
    EXPECT_EQ(MR16MEAN(nullptr, 0, 0, 16, 1, nullptr), 11);
    EXPECT_EQ(M16MEAN(nullptr, 0, 0, 16, 1, nullptr), 11);
}

TEST(WindowMeans, OneEvenRowGivesTwiceTheRowMeans) {
    auto frame = MakeFrame(64, 4, 12, [](int r, int c) { return static_cast<uint16_t>(r == 2 ? 10 + c % 2 : 0); });
    float out[4];
    ASSERT_EQ(MR16MEAN(&frame->record, 0, 2, 64, 1, out), 0);
    EXPECT_FLOAT_EQ(out[0], 20.0f);
    EXPECT_FLOAT_EQ(out[1], 22.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.0f);
}

// A field-header frame of 8- or 16-bit samples, pitch = samples per row x sample size.
struct AvgFrame {
    std::unique_ptr<GuardedBuffer> pixels;
    tFLW record{};
    AvgFrame(uint32_t perRow, uint32_t rows, bool eightBit) {
        const uint32_t size = eightBit ? 1 : 2;
        // Ends right at the guard page: a kernel step past the last sample faults.
        pixels = std::make_unique<GuardedBuffer>(size_t{perRow} * rows * size, GuardedBuffer::Place::Back, size);
        record.data = reinterpret_cast<uint16_t*>(pixels->data());
        record.pitch = perRow * size;
        record.currentSlot = 0;
        record.fields[0].xmode.mode.dwRDO = eightBit ? 8 : 0;
        record.fields[0].xmode.mode.Vtotal = static_cast<int32_t>(rows);
        record.fields[0].xmode.totalLines = rows;
    }
    size_t Count() const { return pixels->size() / (record.fields[0].xmode.mode.dwRDO ? 1 : 2); }
    void Fill(uint32_t v) {
        for (size_t i = 0; i < Count(); ++i) Set(i, v);
    }
    void Set(size_t i, uint32_t v) {
        if (record.fields[0].xmode.mode.dwRDO)
            pixels->data()[i] = static_cast<uint8_t>(v);
        else
            record.data[i] = static_cast<uint16_t>(v);
    }
    uint32_t At(size_t i) const {
        return record.fields[0].xmode.mode.dwRDO ? pixels->data()[i] : record.data[i];
    }
};

class Averaging : public ::testing::Test {
  protected:
    ~Averaging() override { ReleaseAveraging(state); }
    // Feeds one constant frame of v and gives back the first sample after averaging.
    uint32_t Feed(AvgFrame& f, uint32_t v) {
        f.Fill(v);
        AveragingFrame(params, state, &f.record);
        for (size_t i = 1; i < f.Count(); ++i)
            EXPECT_EQ(f.At(i), f.At(0)) << "sample " << i;
        return f.At(0);
    }
    ZAAVERAGE params{1, 1, 0, 4, 0};
    tAVERAGING state{};
};

TEST_F(Averaging, MeanOfNFramesThenHoldUntilRestart) {
    AvgFrame f(37, 3, false); // odd sizes
    const uint32_t in[] = {100, 200, 301, 400, 5000, 7};
    const uint32_t out[] = {100, 150, 200, 250, 250, 250}; // the mean of four, truncated, then held
    for (size_t k = 0; k < std::size(in); ++k)
        EXPECT_EQ(Feed(f, in[k]), out[k]) << "frame " << k;
    params.restart = 1;
    EXPECT_EQ(Feed(f, 9), 9u);
    EXPECT_EQ(params.restart, 0u);
    EXPECT_EQ(Feed(f, 10), 9u);
}

TEST_F(Averaging, ConstantSceneComesOutUnchangedInBothDepths) {
    for (bool eight : {false, true}) {
        AvgFrame f(64, 2, eight);
        params.restart = 1;
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(Feed(f, 201), 201u) << eight << " frame " << k;
    }
}

TEST_F(Averaging, LoweringNBelowTheCountKeepsAveraging) {
    AvgFrame f(16, 1, true);
    for (uint32_t v : {10u, 20u, 30u}) Feed(f, v);
    params.frames = 2;
    EXPECT_EQ(Feed(f, 40), 25u); // (10 + 20 + 30 + 40) / 4
    EXPECT_EQ(Feed(f, 250), 70u);
}

TEST_F(Averaging, SixteenBitMeansSaturateAt32767) {
    AvgFrame f(8, 1, false);
    EXPECT_EQ(Feed(f, 65535), 65535u); // the first frame passes unchanged
    EXPECT_EQ(Feed(f, 65535), 32767u);
}

TEST_F(Averaging, RecursiveStrength50And100And0) {
    params.mode = 0;
    params.strength = 50;
    AvgFrame f(24, 2, true);
    EXPECT_EQ(Feed(f, 0), 0u);
    EXPECT_EQ(Feed(f, 200), 100u);
    EXPECT_EQ(Feed(f, 200), 150u);
    EXPECT_EQ(Feed(f, 200), 175u);
    params.strength = 100;
    EXPECT_EQ(Feed(f, 3), 3u);
    params.strength = 0;
    EXPECT_EQ(Feed(f, 90), 3u);
}

TEST_F(Averaging, ChangeOfSampleSizeOrGeometryRestartsAndPassesTheFrame) {
    AvgFrame wide(32, 2, false), eight(64, 2, true), tall(32, 3, false);
    Feed(wide, 1000);
    EXPECT_EQ(Feed(wide, 2000), 1500u);
    EXPECT_EQ(Feed(eight, 77), 77u); // same pitch, other sample size
    EXPECT_EQ(state.sampleSize, 1u);
    EXPECT_EQ(Feed(tall, 5), 5u);
    EXPECT_EQ(state.rows, 3u);
    EXPECT_EQ(Feed(tall, 7), 6u);
}

TEST_F(Averaging, DisabledOrBrokenFramesAreLeftAlone) {
    AvgFrame f(16, 2, false);
    params.enable = 0;
    EXPECT_EQ(Feed(f, 5), 5u);
    EXPECT_EQ(state.accumulator, nullptr);
    params.enable = 1;
    f.record.fields[0].xmode.totalLines = 3; // more rows than the frame holds
    EXPECT_EQ(Feed(f, 5), 5u);
    EXPECT_EQ(state.accumulator, nullptr);
    AveragingFrame(params, state, nullptr);
}

constexpr Impl kAverageImpls[] = {Impl::Scalar, Impl::Sse2, Impl::Avx2};

// The mean of N frames as defined: the exact sum of each sample's frames divided by the count,
// truncated (16-bit samples saturated to 32767).
struct ExactMeans {
    std::vector<uint64_t> sums;
    uint64_t frames = 0;
    void Add(const AvgFrame& f) {
        sums.resize(f.Count());
        for (size_t i = 0; i < f.Count(); ++i) sums[i] += f.At(i);
        ++frames;
    }
    uint32_t Mean(size_t i, bool eightBit) const {
        const uint64_t m = sums[i] / frames;
        return static_cast<uint32_t>(eightBit ? m : std::min<uint64_t>(m, 32767));
    }
};

uint32_t NextRandom(uint64_t& x) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(x >> 33);
}

TEST_F(Averaging, AnIntegerMeanComesOutWholeWhereARunningDoubleMeanLosesAUnit) {
    // (37 + 7 x 13) / 8 = 16; a mean kept as (mean x n + sample) / (n + 1) in doubles ends at
    // 15.999999999999998 and truncates to 15.
    params.frames = 8;
    AvgFrame f(24, 1, false);
    Feed(f, 37);
    uint32_t last = 0;
    for (int k = 0; k < 7; ++k) last = Feed(f, 13);
    EXPECT_EQ(last, 16u);
    EXPECT_EQ(Feed(f, 4000), 16u); // held
}

// Random frames over every kernel against the exact means, 16-bit past the frame count from
// which the sums need 64 bits, and on to sums beyond 32 bits whose means do not saturate
// (above 131076 frames); 8-bit samples over fewer frames. 38 samples: whole SIMD steps and a rest.
TEST_F(Averaging, MeanOfRandomFramesIsExactInEveryKernelAcrossTheSumWidths) {
    struct Case {
        bool eightBit;
        uint32_t frames;
    };
    for (const Case c : {Case{false, 140000}, Case{true, 3000}}) {
        for (Impl impl : kAverageImpls) {
            AvgFrame f(c.eightBit ? 38 : 19, c.eightBit ? 1 : 2, c.eightBit);
            params = ZAAVERAGE{1, 1, 1, 0xFFFFFFFFu, 0};
            ExactMeans want;
            uint64_t seed = 7;
            size_t wrong = 0, firstWrong = 0;
            for (uint32_t k = 0; k < c.frames; ++k) {
                for (size_t i = 0; i < f.Count(); ++i) {
                    const uint32_t r = NextRandom(seed);
                    // Sample 0 near the top, the rest spread so that means fall on both sides of 32767.
                    f.Set(i, c.eightBit ? r & 0xFF : i == 0 ? 0xFFFF - (r & 7) : (r & 0xFFFF) >> (i % 3));
                }
                want.Add(f);
                AveragingFrame(params, state, &f.record, impl);
                for (size_t i = 0; i < f.Count(); ++i) {
                    const uint32_t expected = k == 0 ? static_cast<uint32_t>(want.sums[i]) : want.Mean(i, c.eightBit);
                    if (f.At(i) != expected && wrong++ == 0) firstWrong = k;
                }
            }
            EXPECT_EQ(wrong, 0u) << "impl " << static_cast<int>(impl) << " 8-bit " << c.eightBit << ", first at frame "
                                 << firstWrong;
            EXPECT_EQ(state.frameCount, c.frames);
            EXPECT_EQ(state.kind, c.eightBit ? kAverageSums32 : kAverageSums64);
        }
    }
}

// A state of `n` frames whose sums are given, filled through the public record.
template <typename S> void Prepare(tAVERAGING& state, const AvgFrame& f, uint32_t n, const std::vector<S>& sums) {
    ReleaseAveraging(state);
    state.frameCount = n;
    state.samplesPerRow = f.record.pitch / (f.record.fields[0].xmode.mode.dwRDO ? 1 : 2);
    state.rows = f.record.fields[0].xmode.totalLines;
    state.sampleSize = f.record.fields[0].xmode.mode.dwRDO ? 1 : 2;
    state.kind = sizeof(S) == 2 ? kAverageSums16 : sizeof(S) == 4 ? kAverageSums32 : kAverageSums64;
    // 16-bit sums keep the room to widen to 32 bits.
    state.accumulator = StreamBlockAlloc(sums.size() * std::max<size_t>(sizeof(S), 4));
    std::memcpy(state.accumulator, sums.data(), sums.size() * sizeof(S));
}

// Every sample of a frame of d frames whose sums are given comes out as their held mean, in every
// kernel.
template <typename S>
void ExpectHeldMeans(tAVERAGING& state, const std::vector<S>& sums, uint32_t d, bool eight) {
    for (Impl impl : kAverageImpls) {
        AvgFrame f(static_cast<uint32_t>(sums.size()), 1, eight);
        ZAAVERAGE params{1, 1, 0, d, 0};
        Prepare(state, f, d, sums);
        AveragingFrame(params, state, &f.record, impl);
        for (size_t i = 0; i < sums.size(); ++i) {
            const uint32_t mean = static_cast<uint32_t>(sums[i] / d);
            ASSERT_EQ(f.At(i), eight ? mean : std::min(mean, 32767u))
                << "sum " << sums[i] << " of " << d << " frames, impl " << static_cast<int>(impl);
        }
        EXPECT_EQ(state.frameCount, d);
    }
}

// The held mean of sums at the edges of every quotient: q x d - 1, q x d and q x d + d - 1, for
// frame counts from 1 to the largest whose sums still fit 32 bits, in both depths, every kernel.
TEST_F(Averaging, HeldMeansOfSumsAtTheQuotientEdges) {
    // 32768 and 8421504: the last counts of 16- and 8-bit samples whose sums stay below 2^31.
    const uint32_t counts[] = {1,     2,     3,     7,     8,       255,     641,     4097,
                               32768, 32769, 65535, 65536, 65537, 8421504, 8421505, 16843009};
    for (bool eight : {false, true}) {
        const uint32_t top = eight ? 255 : 65535;
        for (uint32_t d : counts) {
            if (uint64_t{d} * top > UINT32_MAX) continue;
            std::vector<uint32_t> sums;
            for (uint64_t q : {uint64_t{0}, uint64_t{1}, uint64_t{127}, uint64_t{254}, uint64_t{255}, uint64_t{32766},
                               uint64_t{32767}, uint64_t{32768}, uint64_t{65534}, uint64_t{65535}}) {
                if (q > top) continue;
                for (int64_t x : {static_cast<int64_t>(q * d) - 1, static_cast<int64_t>(q * d),
                                  static_cast<int64_t>(q * d + d - 1)})
                    if (x >= 0 && static_cast<uint64_t>(x) <= uint64_t{top} * d) sums.push_back(static_cast<uint32_t>(x));
            }
            ExpectHeldMeans(state, sums, d, eight);
        }
    }
}

// The largest frame count: a frame joins 2^32 - 2 frames and the mean of 2^32 - 1 frames is held
// while N is that count; with a smaller N the count cannot go on and averaging starts again.
TEST_F(Averaging, TheLargestFrameCountHoldsOrStartsAgain) {
    constexpr uint32_t kMost = 0xFFFFFFFFu;
    for (bool eight : {false, true}) {
        AvgFrame f(20, 1, eight);
        const uint64_t level = eight ? 200 : 32000, top = eight ? 255 : 65535;
        // With the new frame of top, sample 0 sums to one below (level + 1) x 2^32 - 1, the others
        // reach it: the means are the level, then the level + 1.
        std::vector<uint64_t> sums(f.Count());
        for (size_t i = 0; i < sums.size(); ++i) sums[i] = (level + 1) * kMost - 1 + i - top;
        Prepare(state, f, kMost - 1, sums);
        params = ZAAVERAGE{1, 1, 0, kMost, 0};
        for (size_t i = 0; i < f.Count(); ++i) f.Set(i, static_cast<uint32_t>(top));
        AveragingFrame(params, state, &f.record);
        for (size_t i = 0; i < f.Count(); ++i)
            EXPECT_EQ(f.At(i), i == 0 ? level : level + 1) << i;
        EXPECT_EQ(state.frameCount, kMost);
        f.Fill(3);
        AveragingFrame(params, state, &f.record); // held
        EXPECT_EQ(f.At(0), level);
        EXPECT_EQ(f.At(f.Count() - 1), level + 1);
        params.frames = 5;
        EXPECT_EQ(Feed(f, 9), 9u); // starts again, the frame passes
        EXPECT_EQ(state.frameCount, 1u);
        EXPECT_EQ(Feed(f, 11), 10u);
    }
}

// A change between the two modes without a restart goes on from the mean of the frames so far,
// in both depths.
TEST_F(Averaging, ModeChangesCarryTheMeanOver) {
    for (bool eight : {false, true}) {
        AvgFrame f(40, 1, eight);
        params = ZAAVERAGE{1, 1, 1, 100, 50};
        Feed(f, 10);
        EXPECT_EQ(Feed(f, 20), 15u);
        params.mode = 0;                 // recursive: 15 x 0.5 + 35 x 0.5
        EXPECT_EQ(Feed(f, 35), 25u);
        params.mode = 1;                 // the level counts as the mean of the three frames
        EXPECT_EQ(Feed(f, 45), 30u);     // (75 + 45) / 4
        EXPECT_EQ(state.frameCount, 4u);
    }
}

// The one-multiply quotient of 32-bit sums for every count whose sums stay below 2^31 (8-bit
// counts above 65536 sampled), at the sums where its error is largest: the top of the bound and
// the quotient edges below it.
TEST(AveragingDivisor, OneMultiplyQuotientUpToTheBound) {
    for (uint64_t top : {uint64_t{255}, uint64_t{65535}}) {
        const uint32_t most = static_cast<uint32_t>(((uint64_t{1} << 31) - 1) / top);
        for (uint32_t d = 2; d <= most; d = d < 65536 || d + 997 > most ? d + 1 : d + 997) {
            const uint64_t bound = d * top;
            const Divisor v = MakeDivisor32(d, bound);
            ASSERT_NE(v.magic, 0u) << d;
            const uint64_t edge = bound / d * d;
            for (uint64_t x : {bound, bound - 1, edge, edge - 1, uint64_t{d}, uint64_t{d} - 1})
                ASSERT_EQ((x * v.magic) >> v.shift1, x / d) << x << " / " << d;
            ASSERT_EQ(v.shift2, v.shift1 - 32);
        }
    }
    EXPECT_EQ(MakeDivisor32(1, 255).magic, 0u);
    EXPECT_EQ(MakeDivisor32(3, uint64_t{1} << 31).magic, 0u);
}

// Sums of 16 bits: the held mean of every sum a frame count allows, for counts at the edges of
// the 16-bit quotient, both depths, every kernel.
TEST_F(Averaging, HeldMeansOfEvery16BitSum) {
    const uint32_t counts[] = {1, 2, 3, 7, 255, 256, 257, 641, 4097, 32767, 32768, 32769, 65535};
    for (bool eight : {false, true}) {
        for (uint32_t d : counts) {
            std::vector<uint16_t> sums;
            for (uint32_t x = 0; x <= std::min<uint32_t>(0xFFFF, (eight ? 255u : 65535u) * d); ++x)
                sums.push_back(static_cast<uint16_t>(x));
            ExpectHeldMeans(state, sums, d, eight);
        }
    }
}

// A frame whose sum at one sample reaches the 16-bit limit: the sums go on in 32 bits from that
// sample in the middle of the pass (first lane, inside and at the end of a SIMD step, in the
// rest), exact then and in the frames after it. 65534 still fits.
TEST_F(Averaging, SumsOutgrowing16BitsMidFrameStayExact) {
    struct Case {
        uint32_t at;
        uint32_t reach;
    };
    const Case cases[] = {{0, 65535}, {17, 65536}, {31, 65535}, {32, 65700}, {63, 65535}, {64, 65535},
                          {69, 65535}, {69, 65534}, {20, 65534}};
    constexpr uint32_t kFrames = 300;
    for (bool eight : {false, true}) {
        for (const Case c : cases) {
            for (Impl impl : kAverageImpls) {
                AvgFrame f(70, 1, eight);
                const uint32_t top = eight ? 255 : 65535;
                std::vector<uint16_t> sums(f.Count());
                uint64_t seed = c.at;
                for (uint16_t& x : sums) x = static_cast<uint16_t>(NextRandom(seed) % 30000);
                const uint32_t last = std::min(top, c.reach); // the sample that takes it there
                sums[c.at] = static_cast<uint16_t>(c.reach - last);
                Prepare(state, f, kFrames, sums);
                params = ZAAVERAGE{1, 1, 0, 0xFFFFFFFFu, 0};
                ExactMeans want;
                want.sums.assign(sums.begin(), sums.end());
                want.frames = kFrames;
                for (int k = 0; k < 3; ++k) {
                    // The first frame keeps every other sum below 60000.
                    for (size_t i = 0; i < f.Count(); ++i)
                        f.Set(i, k > 0 ? NextRandom(seed) % (top + 1) : i == c.at ? last : NextRandom(seed) % std::min(top, 30000u));
                    want.Add(f);
                    AveragingFrame(params, state, &f.record, impl);
                    for (size_t i = 0; i < f.Count(); ++i)
                        ASSERT_EQ(f.At(i), want.Mean(i, eight))
                            << "sample " << i << " frame " << k << ", reaching " << c.reach << " at " << c.at
                            << ", impl " << static_cast<int>(impl) << " 8-bit " << eight;
                    if (k == 0) {
                        EXPECT_EQ(state.kind, c.reach < 65535 ? kAverageSums16 : kAverageSums32) << c.at << " " << eight;
                    }
                }
            }
        }
    }
}

// 16-bit sums of dark frames as the frame count passes what their divisor takes (65535): wider
// sums from then on, the means exact.
TEST_F(Averaging, SmallSumsPastFrameCount65535) {
    for (bool eight : {false, true}) {
        for (Impl impl : kAverageImpls) {
            AvgFrame f(45, 1, eight);
            std::vector<uint16_t> sums(f.Count());
            for (size_t i = 0; i < sums.size(); ++i) sums[i] = static_cast<uint16_t>(i * 1500);
            Prepare(state, f, 65533, sums);
            params = ZAAVERAGE{1, 1, 0, 0xFFFFFFFFu, 0};
            ExactMeans want;
            want.sums.assign(sums.begin(), sums.end());
            want.frames = 65533;
            for (uint32_t k = 0; k < 4; ++k) {
                for (size_t i = 0; i < f.Count(); ++i) f.Set(i, (i + k) % 3 == 0 ? (eight ? 255 : 2000) : 0);
                want.Add(f);
                AveragingFrame(params, state, &f.record, impl);
                for (size_t i = 0; i < f.Count(); ++i)
                    ASSERT_EQ(f.At(i), want.Mean(i, eight)) << "sample " << i << " of frame " << want.frames;
                EXPECT_EQ(state.kind, want.frames <= 65535 ? kAverageSums16 : eight ? kAverageSums32 : kAverageSums64)
                    << want.frames;
            }
        }
    }
}

uint16_t ShadingReference(uint16_t src, uint16_t dark, int16_t gain) {
    const int16_t d = static_cast<int16_t>(static_cast<uint16_t>((src - dark) << 2));
    const int32_t m = (int32_t{d} * gain) >> 16;
    return static_cast<uint16_t>(std::min(4095, std::max(0, m + 16)));
}

TEST(LineCopy, ShadingAgainstTheDefinitionForEverySample) {
    constexpr int kSamples = 65536;
    GuardedBuffer src(kSamples * 2, GuardedBuffer::Place::Back, 16), dst(kSamples * 2, GuardedBuffer::Place::Back, 16),
        dark(kSamples * 2, GuardedBuffer::Place::Back, 16), gain(kSamples * 2, GuardedBuffer::Place::Back, 16);
    auto* s = reinterpret_cast<uint16_t*>(src.data());
    auto* d = reinterpret_cast<uint16_t*>(dst.data());
    auto* k = reinterpret_cast<uint16_t*>(dark.data());
    auto* g = reinterpret_cast<int16_t*>(gain.data());
    for (int16_t gv : {int16_t{16384}, int16_t{20000}, int16_t{-300}, int16_t{32767}, int16_t{-32768}}) {
        for (int i = 0; i < kSamples; ++i) {
            s[i] = static_cast<uint16_t>(i);
            k[i] = static_cast<uint16_t>((i * 37) & 0x3FF);
            g[i] = gv;
        }
        xmmcpyshading(d, s, k, g, kSamples * 2);
        for (int i = 0; i < kSamples; ++i)
            ASSERT_EQ(d[i], ShadingReference(s[i], k[i], g[i])) << "sample " << i << " gain " << gv;
    }
    s[0] = 100, s[1] = 5000, k[0] = k[1] = 100, g[0] = g[1] = 16384;
    xmmcpyshading(d, s, k, g, 64);
    EXPECT_EQ(d[0], 16);
    EXPECT_EQ(d[1], 4095);
}

TEST(LineCopy, OnlyWholeBlocksOf64BytesAreCopied) {
    for (int bytes : {0, 63, 64, 100, 127, 128, 1000}) {
        GuardedBuffer src(static_cast<size_t>(bytes), 0x5A);
        GuardedBuffer dst(1024, GuardedBuffer::Place::Back, 16);
        std::memset(dst.data(), 0xEE, dst.size());
        xmmcpy(dst.data(), src.data(), bytes);
        const int copied = bytes / 64 * 64;
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(dst.data()[i], i < copied ? 0x5A : 0xEE) << bytes << " byte " << i;
        const size_t aligned = (static_cast<size_t>(bytes) + 15) & ~size_t{15};
        GuardedBuffer sd(aligned, GuardedBuffer::Place::Back), dk(aligned, GuardedBuffer::Place::Back),
            gn(aligned, GuardedBuffer::Place::Back);
        std::memset(dst.data(), 0xEE, dst.size());
        xmmcpyshading(dst.data(), sd.data(), dk.data(), gn.data(), bytes);
        for (int i = copied; i < 1024; ++i)
            ASSERT_EQ(dst.data()[i], 0xEE) << bytes << " byte " << i;
    }
}

TEST(MatrixRoutines, MultiplyMoveAndNormalise) {
    double a[4][4], b[4][4], want[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = i * 4 + j - 7.5;
            b[i][j] = (i == j ? 2.0 : 0.0) + (j == 3 ? 1.0 : 0.0);
        }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            want[i][j] = 0;
            for (int k = 0; k < 4; ++k)
                want[i][j] += b[i][k] * a[k][j];
        }
    MxMUL(a, b);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(a[i][j], want[i][j]);

    double m[4][4] = {{6.0, -3.0}, {1.5}, {0, 0, -0.25}, {}};
    double copy[4][4];
    MxMOV(copy, m);
    EXPECT_EQ(MxNORM(m), -2);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(m[i][j], copy[i][j] / 4);
    double small[4][4] = {{0.1}};
    EXPECT_EQ(MxNORM(small), 4);
    EXPECT_EQ(small[0][0], 1.6);
    double zero[4][4] = {};
    EXPECT_EQ(MxNORM(zero), 0);
    EXPECT_EQ(zero[2][2], 0.0);
}

} // namespace
