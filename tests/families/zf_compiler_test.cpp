// The zf timing-generator compiler against the hand-worked program and AR page.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "families/zf/zf_compiler.h"
#include "tg/tg_run.h"
#include "w5api/w5status.h"
#include "zf_compiler_golden.h"
#include "zf_compiler_vectors.h"
#include "zf_golden_camera.h"
#include "zf_patterns.h"

namespace {

// The camera and request of the golden vectors.
class CompilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zfgolden::SetUpCamera(*cam);
        zfgolden::SetUpState(*cam, *cur);
    }
    int32_t compile(int32_t build = 1) { return SetMode2Device(cam.get(), *cur, *cur, *t, build); }

    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    std::unique_ptr<tXMODE> cur = std::make_unique<tXMODE>();
    std::unique_ptr<tTWORK> t = std::make_unique<tTWORK>();
};

TEST_F(CompilerTest, ProgramTimingAndArPageMatchTheHandWorkedVectors) {
    ASSERT_EQ(compile(), ZA_OK);
    ASSERT_EQ(t->programLength, zfcompiler::kEntries);
    for (int e = 0; e < zfcompiler::kEntries; ++e)
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(t->program[e].word[w], zfcompiler::kProgram[e][w]) << "entry " << e << " word " << w;
    // The first pass built fewer entries; nothing of it is left behind the second.
    EXPECT_EQ(t->program[zfcompiler::kEntries].word[2], 0u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(t->timing[i], zfcompiler::kTiming[i]) << i;
        EXPECT_FLOAT_EQ(std::bit_cast<float>(cam->modeTiming[i]), zfcompiler::kTiming[i]) << i;
        EXPECT_EQ(cam->modeTimingMax[i], cam->modeTiming[i]) << i;
    }
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(cur->zf.vPosition[i], zfcompiler::kVPositions[i]) << i;
    EXPECT_EQ(cur->zf.maxBits, 16u);
    EXPECT_EQ(cur->bitsPerSample, 12u);
    EXPECT_EQ(cam->profile.params.Frequency, 4000000);
    EXPECT_EQ(t->arPageIndex, 1);
    for (uint32_t b = 0; b < kZfArPageBytes; ++b)
        EXPECT_EQ(t->arPages[0][b], zfcompiler::kArPage[b]) << "byte " << b << " (entry " << b / 5 << ")";
}

TEST_F(CompilerTest, ACheckCompileBuildsNoArPage) {
    t->arPageIndex = 7;
    ASSERT_EQ(compile(0), ZA_OK);
    EXPECT_EQ(t->arPageIndex, 7);
    EXPECT_EQ(t->program[11].word[3], 0x8000u); // the readout pulse names page 0
    for (uint32_t b = 0; b < kZfArPageBytes; ++b)
        ASSERT_EQ(t->arPages[7][b], 0) << b;
}

TEST_F(CompilerTest, TheSecondChannelEntriesFollowTheChannelReversal) {
    cur->mode.CH_REV = 1;
    ASSERT_EQ(compile(), ZA_OK);
    EXPECT_EQ(0, std::memcmp(t->arPages[0] + 25, zfcompiler::kChRev1Row5, 5));
    EXPECT_EQ(0, std::memcmp(t->arPages[0] + 50, zfcompiler::kChRev1Rows10To12, 15));
    // Everything else of the page is as without the reversal.
    EXPECT_EQ(0, std::memcmp(t->arPages[0], zfcompiler::kArPage, 25));
    EXPECT_EQ(0, std::memcmp(t->arPages[0] + 65, zfcompiler::kArPage + 65, 128 - 65));
}

TEST_F(CompilerTest, ASlowBusReducesTheSampleDepth) {
    struct Case {
        uint32_t chunk, payload, dataBits;
        uint32_t maxBits, effective;
        int32_t result;
    };
    // m = k * 8 * payload * 0.001 / (100 * 0.000125), k 2 up to 3000-byte chunks; even, 8..16.
    const Case cases[] = {
        {24, 8, 12, 10, 10, ZA_ERR_INVALID_ARGUMENT}, // 10.24
        {21, 5, 12, 8, 8, ZA_ERR_INVALID_ARGUMENT},   // 6.4, raised to 8
        {1040, 1024, 14, 16, 14, ZA_OK},              // 1310.72 -> 30 -> 16
        {3016, 3000, 12, 16, 12, ZA_OK},              // k 1: 1920, bits 1-7 only: 128 -> 16
        {28, 12, 12, 14, 12, ZA_OK},                  // 15.36 -> 14, deeper than the sensor
    };
    for (const Case& c : cases) {
        cam->zf.chunkBytes = c.chunk;
        cam->zf.payload = c.payload;
        cur->sensorDataBits = c.dataBits;
        t->arPageIndex = 0;
        EXPECT_EQ(compile(), c.result) << c.chunk;
        EXPECT_EQ(cur->zf.maxBits, c.maxBits) << c.chunk;
        EXPECT_EQ(cur->bitsPerSample, c.effective) << c.chunk;
        // The AR page tells the camera the depth it sends.
        EXPECT_EQ(t->arPages[0][120], c.effective) << c.chunk;
    }
}

TEST_F(CompilerTest, LineSweepsAreSplitOverTheFastSweepPatterns) {
    struct Case {
        int32_t swp1Period;
        double entrySeconds[3]; // the lead's sweep entries of the head, after entry 6
        int32_t counts[3];
    };
    // The lead of 19 lines: without SWP8, 4 x SWP4, 1 x SWP2, 1 x SWP1; with SWP1 no faster
    // than a line, all 19 lines to SWP1.
    const Case cases[] = {
        {50, {200e-6, 100e-6, 50e-6}, {4, 1, 1}},
        {1000, {1e-3, 100e-6, 10e-6}, {19, 1, 1}}, // then H10US and H1US follow
    };
    for (const Case& c : cases) {
        cam->profile.tg.dir[5].period = c.swp1Period;
        cam->profile.tg.count = 6;
        AddPattern(cam->profile.tg, "SWP2", 0x178, 100);
        AddPattern(cam->profile.tg, "SWP4", 0x189, 200);
        cur->exposure = 0; // the shortest: no extra lines of the previous mode
        ASSERT_EQ(compile(0), ZA_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(t->times[7 + i].count, c.counts[i]) << c.swp1Period << " " << i;
            EXPECT_DOUBLE_EQ(t->times[7 + i].seconds, c.entrySeconds[i]) << c.swp1Period << " " << i;
        }
    }
}

// Divisors that a profile left at zero (the parser refuses such rows, but a mode may never
// name one): the compiler divides by none of them, keeps its program inside its tables and
// its times finite.
TEST_F(CompilerTest, ZeroDivisorsNeverReachADivision) {
    struct Case {
        const char* name;
        void (*spoil)(_CAMERA&, tXMODE&);
    };
    const Case cases[] = {
        {"no timing-generator clock", [](_CAMERA&, tXMODE& s) { s.mode.TG_Freq = 0; }},
        {"no hardware binning", [](_CAMERA&, tXMODE& s) { s.mode.HW_BinX = s.mode.HW_BinY = 0; }},
        {"no fields", [](_CAMERA&, tXMODE& s) { s.mode.dwFields = 0; }},
        {"no line length", [](_CAMERA&, tXMODE& s) { s.mode.Htotal = 0; }},
        {"no samples", [](_CAMERA&, tXMODE& s) { s.bitsPerSample = s.sensorDataBits = 0; }},
        {"no payload", [](_CAMERA& c, tXMODE&) { c.zf.payload = c.zf.chunkBytes = 0; }},
        {"patterns without periods",
         [](_CAMERA& c, tXMODE&) {
             for (tTGPAT& p : c.profile.tg.dir)
                 p.period = 0;
         }},
        {"everything at once",
         [](_CAMERA& c, tXMODE& s) {
             s.mode = tMODE{};
             c.zf.payload = c.zf.chunkBytes = 0;
             for (tTGPAT& p : c.profile.tg.dir)
                 p.period = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.spoil(*cam, *cur);
        for (int32_t build : {0, 1}) {
            const int32_t result = compile(build);
            EXPECT_TRUE(result == ZA_OK || result == ZA_ERR_INVALID_ARGUMENT) << result;
            EXPECT_GE(t->programLength, 0);
            EXPECT_LE(t->programLength, kZfProgramEntries);
            for (float v : t->timing)
                EXPECT_TRUE(std::isfinite(v)) << v;
        }
    }
}

// The camera plays the program: the exposures of its first `transfers` readout pulses.
std::vector<double> Play(const _CAMERA& cam, const tXMODE& mode, const tTWORK& t, size_t transfers,
                         std::initializer_list<const char*> pulses = {"RP0"}) {
    const tTGPATTERNS& tg = cam.profile.tg;
    const auto code = [&tg](const char* name) {
        for (uint32_t i = 0; i < tg.count; ++i)
            if (std::strcmp(tg.dir[i].name, name) == 0) return tg.dir[i].start & 0xFF;
        return 0xFFFFFFFFu;
    };
    std::vector<uint32_t> readout;
    for (const char* name : pulses)
        readout.push_back(code(name));
    const double clock = mode.mode.TG_Freq;
    w5sim::TgPatternSet patterns;
    patterns.seconds = [&tg, clock](uint32_t c) {
        for (uint32_t i = 0; i < tg.count; ++i)
            if ((tg.dir[i].start & 0xFF) == c) return tg.dir[i].period / clock;
        return 0.0;
    };
    patterns.transfers = [readout](uint32_t c) {
        return std::find(readout.begin(), readout.end(), c) != readout.end();
    };
    patterns.transferAt = mode.mode.RP_offs;
    patterns.chargeClear = code("SHT");
    patterns.countedShutter = true;
    std::vector<w5sim::TgWords> program;
    for (int32_t i = 0; i < t.programLength; ++i)
        program.push_back(
            {{t.program[i].word[0], t.program[i].word[1], t.program[i].word[2], t.program[i].word[3]}});
    return w5sim::TgExposures(w5sim::TgFormat::CooledCcd, program, patterns, code("H1US"), transfers);
}

// The camera's transfers from..transfers - 1 hold the light of `exposure` seconds.
void ExpectExposed(const _CAMERA& cam, const tXMODE& mode, const tTWORK& t, double exposure, size_t from = 0,
                   size_t transfers = 3, std::initializer_list<const char*> pulses = {"RP0"}) {
    const std::vector<double> exposures = Play(cam, mode, t, transfers, pulses);
    ASSERT_EQ(exposures.size(), transfers);
    for (size_t i = from; i < transfers; ++i)
        EXPECT_NEAR(exposures[i], exposure, 1e-9) << "transfer " << i;
}

// What the camera integrates is what was asked for: the head's readout (the previous mode's
// last frame) and the field loop's, with the shutter counted by the camera (NCR 0) or played
// as "SHT" (NCR 1), for exposures inside the 14.36 ms frame and beyond it.
TEST_F(CompilerTest, TheCameraIntegratesTheExposureAskedFor) {
    struct Case {
        bool pattern;
        uint32_t exposureUs;
    };
    const Case cases[] = {{false, 1000}, {false, 5000}, {false, 14000}, {false, 30000}, {false, 100000},
                          {true, 1000},  {true, 5000},  {true, 14000},  {true, 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern ? "SHT " : "counted ") + std::to_string(c.exposureUs) + " us");
        SetUp();
        if (c.pattern) {
            cam->profile.params.NCR = 1;
            AddPattern(cam->profile.tg, "SHT", 0x178, 20);
        }
        cur->exposure = c.exposureUs * 0.000001;
        ASSERT_EQ(compile(), ZA_OK);
        const std::vector<double> exposures = Play(*cam, *cur, *t, 3);
        ASSERT_EQ(exposures.size(), 3u);
        for (size_t i = 0; i < exposures.size(); ++i)
            EXPECT_NEAR(exposures[i], cur->exposure, 5e-6 + 1e-9) << "transfer " << i; // half an H1US
    }
}

// Entries first.. of the program against hand-worked steps: pattern and flags as the entry
// before each holds them, repetitions, end count, value; the loop entry (the one before a
// kLooped step) goes back to loopTarget with that entry's pattern and flags.
void ExpectSteps(const tTWORK& t, int32_t first, std::span<const zfvectors::Step> steps,
                 int32_t loopTarget = -1) {
    // From entry 0 the steps are the whole program.
    if (first == 0)
        ASSERT_EQ(t.programLength, int32_t(steps.size()));
    else
        ASSERT_LE(first + int32_t(steps.size()), t.programLength);
    const auto code = [](const ZfProgramEntry& e) {
        return ((e.word[0] >> 12) & 0xF) | ((e.word[1] >> 12) & 0xF) << 4;
    };
    for (size_t j = 0; j < steps.size(); ++j) {
        const int32_t i = first + int32_t(j);
        const zfvectors::Step& s = steps[j];
        const ZfProgramEntry& e = t.program[i];
        EXPECT_EQ(uint32_t(t.times[i].count), s.repeat) << "entry " << i;
        EXPECT_EQ((e.word[0] & 0xFFF) | (e.word[1] & 0xFFF) << 12, s.end) << "entry " << i;
        EXPECT_EQ(e.word[3], s.value) << "entry " << i;
        if (i == 0) continue; // the first entry's pattern and flags are the program start's
        const ZfProgramEntry& before = t.program[i - 1];
        if (s.flags == zfvectors::kLooped) {
            ASSERT_GE(loopTarget, first);
            const zfvectors::Step& target = steps[size_t(loopTarget - first)];
            EXPECT_EQ(before.word[2] & 0xFF, uint32_t(loopTarget)) << "loop entry " << i - 1;
            EXPECT_EQ(code(before), target.code) << "loop entry " << i - 1;
            EXPECT_EQ(before.word[2] & ~0xFFu, target.flags) << "loop entry " << i - 1;
            continue;
        }
        EXPECT_EQ(before.word[2] & 0xFF, uint32_t(i)) << "entry " << i;
        EXPECT_EQ(code(before), s.code) << "entry " << i;
        EXPECT_EQ(before.word[2] & ~0xFFu, s.flags) << "entry " << i;
    }
}

TEST_F(CompilerTest, AShutterPatternGoesWhereTheCountReachesItsPosition) {
    cam->profile.params.NCR = 1;
    AddPattern(cam->profile.tg, "SHT", 0x178, 20);
    cur->exposure = 0.005;
    ASSERT_EQ(compile(0), ZA_OK);
    ExpectSteps(*t, 0, zfvectors::kShutterPattern, zfvectors::kShutterPatternLoop);
    ExpectExposed(*cam, *cur, *t, 0.005);
}

TEST_F(CompilerTest, ATriggeredModeReadsItsBlockLinesFirst) {
    cur->zf.triggerB = 1;
    cur->zf.outputA = 0x800;
    cur->familyWords[1] = 1;
    cur->familyWords[2] = 1;
    cur->exposure = 0.005;
    ASSERT_EQ(compile(0), ZA_OK);
    int32_t rp0 = 0;
    while (rp0 < t->programLength && t->times[rp0].seconds != 0.002)
        ++rp0;
    ExpectSteps(*t, rp0, zfvectors::kTriggerBlock);
    // The field loop's lines (the RD after the second readout pulse and its HSWP) carry no line flags.
    int32_t second = rp0 + 1;
    while (second < t->programLength && t->times[second].seconds != 0.002)
        ++second;
    ASSERT_LT(second + 4, t->programLength);
    EXPECT_EQ(t->times[second + 4].seconds, 0.001);
    EXPECT_EQ(t->program[second + 3].word[2] & ~0xFFu, 0x800u);
}

// A triggered preparation mode (B set, stage 3) keeps the camera's mode timing, and the work
// area takes it too instead of keeping an earlier compile's.
TEST_F(CompilerTest, ATriggeredPreparationModeKeepsTheCamerasTiming) {
    const float stored[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        cam->modeTiming[i] = std::bit_cast<uint32_t>(stored[i]);
        cam->modeTimingMax[i] = 0;
        t->timing[i] = -1;
    }
    cur->zf.triggerB = 1;
    cur->familyWords[1] = 3;
    ASSERT_EQ(compile(0), ZA_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t->timing[i], stored[i]) << i;
        EXPECT_EQ(std::bit_cast<float>(cam->modeTiming[i]), stored[i]) << i;
        EXPECT_EQ(std::bit_cast<float>(cam->modeTimingMax[i]), stored[i]) << i;
    }
}

TEST_F(CompilerTest, TwoFieldsAfterAPreparationModeReadTheFirstFieldWithRp1) {
    AddPattern(cam->profile.tg, "RP1", 0x189, 2000);
    cur->mode.dwFields = 2;
    std::strcpy(cur->mode.RP1, "RP1");
    cur->zf.resetRequest = 0;
    cur->exposure = 0.005;
    auto prev = std::make_unique<tXMODE>(*cur);
    prev->familyWords[1] = 3;
    ASSERT_EQ(SetMode2Device(cam.get(), *prev, *cur, *t, 1), ZA_OK);
    ExpectSteps(*t, 0, zfvectors::kTwoFields, zfvectors::kTwoFieldsLoop);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(t->timing[i], zfvectors::kTwoFieldsTiming[i]) << i;
    EXPECT_EQ(cur->zf.vPosition[2], 9); // N1 + L + N2 + 4
    ExpectExposed(*cam, *cur, *t, 0.005, 0, 4, {"RP0", "RP1"});
}

TEST_F(CompilerTest, AnAfeChangeBuildsTheFieldPartTwice) {
    cur->zf.afeChange = 1;
    cur->exposure = 0.005;
    ASSERT_EQ(compile(), ZA_OK);
    ExpectSteps(*t, 0, zfvectors::kAfeChange, zfvectors::kAfeChangeLoop);
    const uint8_t minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(t->arPages[0] + 124, minusOne, 4));
    // The head is not fitted with an AFE change: only the R = 0 and R = 1 readouts are.
    ExpectExposed(*cam, *cur, *t, 0.005, 1);
}

TEST_F(CompilerTest, AContinuingModeFinishesThePreviousReadoutFirst) {
    AddPattern(cam->profile.tg, "SWP2", 0x19A, 100);
    AddPattern(cam->profile.tg, "SWP4", 0x1AB, 200);
    cur->zf.resetRequest = 0;
    cur->zf.outputB = 0x800;
    cur->exposure = 0.020;
    auto prev = std::make_unique<tXMODE>(*cur);
    prev->mode.VblackT = 2;
    prev->firstLine = 7;
    ASSERT_EQ(SetMode2Device(cam.get(), *prev, *cur, *t, 1), ZA_OK);
    ExpectSteps(*t, 0, zfvectors::kContinuing, zfvectors::kContinuingLoop);
    EXPECT_EQ(cur->zf.vPosition[2], 21);
    ExpectExposed(*cam, *cur, *t, 0.020);
}

TEST_F(CompilerTest, FlashModeMovesTheHeadsShutterAndDropsTheLoops) {
    cur->zf.flashMode = 1;
    cur->exposure = 0.005;
    ASSERT_EQ(compile(), ZA_OK);
    ExpectSteps(*t, 0, zfvectors::kFlash, zfvectors::kFlashLoop);
    const std::vector<double> exposures = Play(*cam, *cur, *t, 3);
    ASSERT_EQ(exposures.size(), 3u);
    EXPECT_NEAR(exposures[0], 0.0048, 1e-9);
    EXPECT_NEAR(exposures[1], 0.01436, 1e-9); // the frame: what the flash lights counts
}

TEST_F(CompilerTest, LoadArBuildsOnePageWithTheGivenWordAndWrapsTheRing) {
    cur->bitsPerSample = 12;
    cur->zf.vPosition[1] = 3, cur->zf.vPosition[2] = 31;
    t->arPageIndex = 15;
    LoadAR(cam.get(), *cur, *t, -2);
    EXPECT_EQ(t->arPageIndex, 0);
    EXPECT_EQ(0, std::memcmp(t->arPages[15], zfcompiler::kArPage, 124));
    const uint8_t minusTwo[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(t->arPages[15] + 124, minusTwo, 4));
}

} // namespace
