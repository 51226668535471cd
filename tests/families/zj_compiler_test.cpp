// The zj compilers against the hand-worked programs of zj_compiler_golden.h.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "families/zj/zj_compiler.h"
#include "families/zj/zj_profile.h"
#include "families/zj/zj_program.h"
#include "support/model_profile.h"
#include "tg/tg_run.h"
#include "zj_compiler_golden.h"

namespace {

class ZjCompilerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cam = std::make_unique<_CAMERA>();
        cur = std::make_unique<tXMODE>();
        zj_InitCCDparams(nullptr, cam.get());
        ASSERT_EQ(zj_ParseCCDparams(nullptr, cam.get(), zjcompiler::kProfile), 0);
        ASSERT_EQ(zj_CheckCCDparams(nullptr, cam.get()), 0);
        cam->zf.payload = 200;
        cam->packetsPerTransfer = 1;
        const uint32_t words[5] = {18000, 7000, 29000, 5000, 21000};
        std::memcpy(cam->zj.timingWords, words, sizeof words);
        tXMODE& c = *cur;
        c.mode = cam->profile.Mode[0];
        c.lines = 10;
        c.sensorDataBits = 8;
        c.zf.outputA = c.zf.outputB = 0x800;
        c.zf.resetRequest = 1;
    }
    void Expose(uint32_t us) {
        cur->exposureUs = us;
        cur->exposure = us * 0.000001;
    }
    void Compile() { ASSERT_EQ(SetMode2Device(nullptr, cam.get(), *cur, *cur, cam->zj.live, 1), 0); }
    void ExpectProgram(std::span<const zjcompiler::Entry> golden) const {
        const tzjTWORK& W = cam->zj.live;
        ASSERT_EQ(W.programLength, int32_t(golden.size()));
        for (size_t e = 0; e < golden.size(); ++e)
            for (int w = 0; w < 4; ++w)
                EXPECT_EQ(W.entries[e].word[w], golden[e].word[w]) << "entry " << e << " word " << w;
    }
    float Timing(int i) const { return std::bit_cast<float>(cam->modeTiming[i]); }

    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    std::unique_ptr<tXMODE> cur = std::make_unique<tXMODE>();
};

TEST_F(ZjCompilerTest, NormalProgramsFitShortAndLongExposures) {
    struct Case {
        uint32_t exposure;
        std::span<const zjcompiler::Entry> program;
        const float* timing;
        int32_t v2;
    };
    const Case cases[] = {
        {500, zjcompiler::kShort, zjcompiler::kShortTiming, zjcompiler::kShortV2},
        {5000, zjcompiler::kLong, zjcompiler::kLongTiming, zjcompiler::kLongV2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposure);
        SetUp();
        Expose(c.exposure);
        Compile();
        ExpectProgram(c.program);
        const tzjTWORK& W = cam->zj.live;
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(W.timingValues[i], c.timing[i % 2]) << i;
            EXPECT_FLOAT_EQ(Timing(i), c.timing[i % 2]) << i;
            EXPECT_EQ(cam->modeTimingMax[i], cam->modeTiming[i]) << i;
        }
        const int32_t v[6] = {0, 3, c.v2, 0, 0, 0};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(cur->zf.vPosition[i], v[i]) << i;
        EXPECT_EQ(W.arPageIndex, 1); // one AR page, at slot 0 (the readout pulse's value)
        EXPECT_EQ(W.rdChanged, 1);
        EXPECT_STREQ(W.dir[W.patternCount - 1].name, "RD11");
        EXPECT_EQ(cur->bitsPerSample, 8u);
    }
}

TEST_F(ZjCompilerTest, TriggeredProgramsWaitOrExpose) {
    cur->zf.triggerMode = 1;
    cur->familyWords[2] = 1; // repeat word: the exposure program
    Expose(550);
    Compile();
    ExpectProgram(zjcompiler::kTriggered);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(cam->zj.live.timingValues[i], zjcompiler::kTriggeredTime);
        EXPECT_FLOAT_EQ(std::bit_cast<float>(cam->modeTimingMax[i]), zjcompiler::kTriggeredTime);
    }
    EXPECT_EQ(cur->zf.vPosition[2], 14);

    SetUp();
    cur->zf.triggerMode = 1;
    cur->familyWords[1] = 3;
    cam->zj.live.timingValues[0] = 7; // the waiting program leaves them
    Compile();
    ExpectProgram(zjcompiler::kWaiting);
    EXPECT_EQ(cam->zj.live.timingValues[0], 7);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Timing(i), 1.0f);
}

TEST_F(ZjCompilerTest, PivProgramPlacesTheSecondExposureAndItsEvents) {
    tzjTWORK& W = cam->zj.live;
    W.dir[0].period = 3; // H1US of 3 us and T7 of 7050 us: no count lands on a whole number
    cam->zj.timingWords[1] = 7050;
    cur->zf.triggerMode = 0x21;
    cur->familyWords[2] = 1;
    Expose(537);
    Compile();
    ExpectProgram(zjcompiler::kPiv);
    EXPECT_FLOAT_EQ(W.timingValues[3], zjcompiler::kPivTime);
    EXPECT_FLOAT_EQ(Timing(1), zjcompiler::kPivTime);
}

TEST_F(ZjCompilerTest, ACheckCompileBuildsNoArPageAndNoReadoutVariantsForTriggers) {
    cur->zf.triggerMode = 4;
    cur->familyWords[2] = 1;
    Expose(500);
    tzjTWORK& W = cam->zj.scratch;
    W = cam->zj.live;
    ASSERT_EQ(SetMode2Device(nullptr, cam.get(), *cur, *cur, W, 0), 0);
    EXPECT_EQ(W.arPageIndex, 0);
    EXPECT_EQ(W.rdChanged, 0);
    // The mode's own readout name is not among the live patterns: its lines append nothing.
    for (int32_t i = 0; i < W.programLength; ++i)
        EXPECT_STRNE(W.timing[i].name, "RD1") << i;
    EXPECT_EQ(W.entries[3].word[3], 0x8000u); // the readout pulse names page 0
}

TEST_F(ZjCompilerTest, AVsubChangeOfMoreThanATenthRestartsTheReadoutFlags) {
    // N follows the substrate voltage alone (0.1 V is no change); with N the new frames' first
    // readout keeps the plain flags and the frame value counts one more.
    struct Case {
        double vsub;
        uint32_t flags;
        uint32_t value;
    };
    const Case cases[] = {{0.1, 0x31800, 0x4000}, {0.1001, 0x800, 0x4001}};
    for (const Case& c : cases) {
        SetUp();
        Expose(500);
        auto prev = std::make_unique<tXMODE>(*cur);
        prev->vsub = 10.0;
        cur->vsub = 10.0 + c.vsub;
        ASSERT_EQ(SetMode2Device(nullptr, cam.get(), *prev, *cur, cam->zj.live, 1), 0);
        const tzjTWORK& W = cam->zj.live;
        EXPECT_EQ(W.entries[11].word[2] & 0x3FF00, c.flags) << c.vsub; // the flags of frame 0's F6
        EXPECT_EQ(W.entries[9].word[3], c.value) << c.vsub;            // frame 0's F3 value
    }
}

// The camera runs the program it was given: the time its photodiodes integrate before each
// transfer is the exposure asked for, whether the shutter is a pattern the program plays (NCR
// with "SHT") or the camera's own count in the value words (NCR without "SHT"), on the
// hand-worked camera and on the catalogue's zj camera, for exposures inside a frame and longer.
class ZjExposureTest : public ::testing::Test {
  protected:
    // Compiles a free-running mode and plays it: the exposures of its first four transfers
    // (the preamble's frame, frame 1 and frame 1 looped twice).
    std::vector<double> Play(const std::string& profile, uint32_t mode, uint32_t exposureUs) {
        cam = std::make_unique<_CAMERA>();
        zj_InitCCDparams(nullptr, cam.get());
        EXPECT_EQ(zj_ParseCCDparams(nullptr, cam.get(), profile.data()), 0);
        EXPECT_EQ(zj_CheckCCDparams(nullptr, cam.get()), 0);
        cam->zf.payload = 5184;
        cam->packetsPerTransfer = 100;
        cam->zj.bytesPerSecond = 41472000;
        auto cur = std::make_unique<tXMODE>();
        cur->mode = cam->profile.Mode[mode];
        cur->lines = uint32_t(cur->mode.dwCy);
        cur->sensorDataBits = 12;
        cur->zf.resetRequest = 1;
        cur->exposureUs = exposureUs;
        cur->exposure = exposureUs * 0.000001;
        tzjTWORK& W = cam->zj.live;
        EXPECT_EQ(SetMode2Device(nullptr, cam.get(), *cur, *cur, W, 1), 0);
        rpOffs = cur->mode.RP_offs;
        h1us = ZjRepeatTime(W, "H1US");

        const auto code = [&W](const char* name) {
            const int32_t i = ZjFindPattern(W, name);
            return i < 0 ? 0xFFFFFFFFu : W.dir[i].start & 0x1FF;
        };
        const uint32_t rp0 = code(cur->mode.RP0);
        w5sim::TgPatternSet patterns;
        patterns.seconds = [&W](uint32_t c) {
            for (int32_t i = 0; i < W.patternCount; ++i)
                if ((W.dir[i].start & 0x1FF) == c) return W.dir[i].period / W.clockHz;
            return 0.0;
        };
        patterns.transfers = [rp0](uint32_t c) { return c == rp0; };
        patterns.transferAt = rpOffs;
        patterns.chargeClear = code("SHT");
        // The camera counts the shutter itself when told to (bit 8: NCR and no "SHT").
        patterns.countedShutter = cam->profile.params.NCR != 0 && patterns.chargeClear == 0xFFFFFFFFu;
        std::vector<w5sim::TgWords> program;
        for (int32_t i = 0; i < W.programLength; ++i)
            program.push_back({{W.entries[i].word[0], W.entries[i].word[1], W.entries[i].word[2], W.entries[i].word[3]}});
        return w5sim::TgExposures(w5sim::TgFormat::Zj, program, patterns, code("H1US"), 4);
    }

    std::unique_ptr<_CAMERA> cam;
    double rpOffs = 0, h1us = 0;
};

TEST_F(ZjExposureTest, TheTimeAfterTheShutterIsTheExposureAskedFor) {
    const std::string golden = zjcompiler::kProfile;
    std::string shutter = "-NCR = 1\n" + golden; // the program plays "SHT"
    std::string counted = shutter;               // the camera counts: no "SHT" pattern
    counted.replace(counted.find("/SHT"), 4, "/SHX");
    const std::string catalogue = w5test::ModelProfileText("ZJ_KAI11002.TM");
    struct Case {
        const char* camera;
        const std::string& profile;
        uint32_t mode;
        uint32_t exposureUs;
        bool shutterInPreamble; // the preamble's readout too (shorter than the preamble)
    };
    // The hand-worked camera's frame lasts 1237 us before the fit, the catalogue's mode 1
    // (2 x 2 binning, 1336 lines of 55 us) about 80 ms.
    const Case cases[] = {
        {"pattern", shutter, 0, 3, true},      {"pattern", shutter, 0, 200, true},
        {"pattern", shutter, 0, 500, true},    {"pattern", shutter, 0, 1100, true},
        {"pattern", shutter, 0, 1200, false},  {"pattern", shutter, 0, 5000, false},
        {"counted", counted, 0, 200, true},    {"counted", counted, 0, 1100, true},
        {"catalogue", catalogue, 1, 1000, true}, {"catalogue", catalogue, 1, 20000, true},
        {"catalogue", catalogue, 1, 400000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.exposureUs) + " us");
        const std::vector<double> exposures = Play(c.profile, c.mode, c.exposureUs);
        ASSERT_EQ(exposures.size(), 4u);
        // The fit places whole H1US repeats; without a shutter the frame period is the exposure,
        // and that fit counts F1 in both x and Q: one F1 (an H1US) short.
        const double asked = c.exposureUs * 0.000001, tolerance = 1.5 * h1us + 1e-9;
        for (size_t i = c.shutterInPreamble ? 0 : 1; i < exposures.size(); ++i)
            EXPECT_NEAR(exposures[i], asked, tolerance) << "transfer " << i;
    }
}

} // namespace
