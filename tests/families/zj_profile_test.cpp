// The zj profile dialect, the arrangement of its patterns and the derived geometry; hostile
// profiles are refused with 22 (this suite runs under AddressSanitizer in CI).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "device/camera_context.h"
#include "families/common_mode_ops.h"
#include "families/zj/zj_compiler.h"
#include "families/zj/zj_profile.h"
#include "w5api/w5status.h"

namespace {

// Rows of n pattern words, eight a row.
std::string Words(int n, uint32_t first = 1) {
    std::string rows;
    for (int i = 0; i < n; ++i)
        rows += (i % 8 == 0 ? (i > 0 ? "\n." : ".") : "") + std::string(" ") + std::to_string(first + i);
    return rows + "\n";
}

constexpr const char* kProfile = R"(-Sensor = TESTCCD
-MinGap = 4
-Hactive = 1100
-NCR = 1
-dwBusSpeed = 12345
-WBR = 2.0
/RD1 4 1000
. 0x11001 0x11002 0x00010 0xFFFFF
/H1US 2 10
. 0xA 0xB
/SHT 2 4
. 0xC 0xD
/rd2 2 500
. 0x22001 0x22005
: ModeCnt = 0
: dwCx = 1000 1000
: dwCy = 800 400
: dwFields = 1 2
: dwBinX = 2 1
: dwBinY = 2 1
: zaMosaic = 1 0
: HW_BinX = 1 2
: HW_BinY = 1 1
: RD_BinY = 1 1
: HblackL = 20 0
: Horigin = 0 20
: HgapR = -1 10
: SynPos = 0 5
: HW_Aux = 0 4
: HSSEL = 0 1
: VblackT = 4 0
: VgapT = 2 0
: VgapB = 2 0
: VblackB = 4 0
: VdummyB = 1 0
: dsp.RBO = 0 -1
: dsp.RBN = 0 -1
: RD = RD1 rd2
: Frequency = 777 777
: ModeCnt = 2
: HScnt = 0
: HS = 1 0
: HScnt = 1
: HS = 0 0
: AFldCnt = 0
: SCP = 1 2 3 4 5 6 7 8 9
: SEL = 1 2 3 4 5 6 7 8 9
: HSyn0 = 4 0
: APatCnt = 0
: HTO = 1 2 3 40 0 0
: TADJ_G = 5.0
: TADJ_H = 1.5
)";

class ZjProfileTest : public ::testing::Test {
  protected:
    int32_t Parse(const std::string& text) {
        zj_InitCCDparams(nullptr, cam.get());
        const int32_t parsed = zj_ParseCCDparams(nullptr, cam.get(), text.c_str());
        return parsed != 0 ? parsed : zj_CheckCCDparams(nullptr, cam.get());
    }
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
};

TEST_F(ZjProfileTest, TheDialectSkipsTheKeysItLacksAndKeepsEightFieldWords) {
    cam->colorFlag = 1;
    ASSERT_EQ(Parse(kProfile), ZA_OK);
    const tPROFILE& p = cam->profile;
    EXPECT_EQ(p.ModeCnt, 2);
    EXPECT_EQ(p.Mode[0].Frequency, 0);  // a ':' key of the common rows it does not take
    EXPECT_EQ(p.params.WB[0], 0.0);     // and a '-' one
    EXPECT_EQ(p.temp.TADJ_G, 0.0);
    EXPECT_EQ(p.temp.TADJ_H, 1.5);
    EXPECT_EQ(cam->zj.bytesPerSecond, 12345u);
    EXPECT_EQ(p.afe.Fld[0].SCP[7], 8);
    EXPECT_EQ(p.afe.Fld[0].SCP[8], 0); // the ninth is read and dropped
    EXPECT_EQ(p.afe.Fld[0].SEL[8], 0);
    // The selectors become entry counts; the HS-set cursor stays.
    EXPECT_EQ(p.afe.APatCnt, 1);
    EXPECT_EQ(p.afe.AFldCnt, 1);
    EXPECT_EQ(p.afe.HScnt, 1);
    EXPECT_EQ(p.params.NCR, 1);
    EXPECT_EQ(p.Mode[1].CH_REV, 2u); // reset values the text left
    EXPECT_STREQ(p.Mode[1].SWP, "SWP1");
    EXPECT_STREQ(p.Mode[1].HSWP, "HSWP");
}

TEST_F(ZjProfileTest, ReadoutPatternsGoLastInTheBaseAndOutOfTheLiveArea) {
    ASSERT_EQ(Parse(kProfile), ZA_OK);
    const tzjTWORK& base = cam->zj.base;
    const tzjTWORK& live = cam->zj.live;
    const char* order[] = {"H1US", "SHT", "RD1", "rd2"};
    const uint32_t starts[] = {256, 257, 258, 260};
    ASSERT_EQ(base.patternCount, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(base.dir[i].name, order[i]) << i;
        EXPECT_EQ(base.dir[i].start, starts[i]) << i;
    }
    const uint32_t image[10] = {0xA, 0xB, 0xC, 0xD, 0x11001, 0x11002, 0x10, 0xFFFFF, 0x22001, 0x22005};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(base.image[i], image[i]) << i;
    // The live area holds the static patterns and room for the two readout variants.
    EXPECT_EQ(live.patternCount, 4);
    EXPECT_STREQ(live.dir[0].name, "H1US");
    EXPECT_STREQ(live.dir[1].name, "SHT");
    EXPECT_EQ(live.dir[2].name[0], '\0');
    EXPECT_EQ(live.staticWords, 4);
    EXPECT_EQ(live.image[3], 0xDu);
    EXPECT_EQ(live.image[4], 0u);
    EXPECT_EQ(live.rdSlotSize, 8);
    EXPECT_EQ(live.rdSlotCount, (512 - 4) / 8);
    EXPECT_EQ(cam->profile.tg.count, 0u); // nothing stays in the common directory
}

TEST_F(ZjProfileTest, ReadoutSlotsShareTheMemoryLeftByTheStaticPatterns) {
    const std::string text = "/STAT 300 10\n" + Words(300) + "/RD1 50 10\n" + Words(50) +
                             ": ModeCnt = 0\n: RD = RD1\n: HW_BinX = 1\n: HW_BinY = 1\n: RD_BinY = 1\n"
                             ": dwFields = 1\n: ModeCnt = 1\n";
    ASSERT_EQ(Parse(text), ZA_OK);
    EXPECT_EQ(cam->zj.live.rdSlotSize, 100);
    EXPECT_EQ(cam->zj.live.rdSlotCount, 2);
    EXPECT_EQ(cam->zj.base.image[300], 1u);
}

TEST_F(ZjProfileTest, GeometryIsDerivedByTheFamilysOwnRules) {
    cam->colorFlag = 1;
    ASSERT_EQ(Parse(kProfile), ZA_OK);
    const tMODE& a = cam->profile.Mode[0];
    EXPECT_EQ(a.swBinX, 2);
    EXPECT_EQ(a.swBinY, 2);
    EXPECT_EQ(a.HW_Aux, 3u);   // colour binning, then the HS set's line-frequency bit
    EXPECT_EQ(a.Hshift, 4);    // 1 x MinGap
    EXPECT_EQ(a.Horigin, 24);  // 20 + MinGap
    EXPECT_EQ(a.HgapL, 4);
    EXPECT_EQ(a.SynPos, -16);  // 4 + 4 + 1 + 3 - 1 x (24 + 1 + 3)
    EXPECT_EQ(a.HgapR, 96);    // max(4, 1096 - 1000) + 1, even
    EXPECT_EQ(a.Htotal, 1120); // (24 + 1000 + 96 + 3) with the two low bits cleared
    EXPECT_EQ(a.HblackR, 0);
    EXPECT_EQ(a.Vorigin, 8);   // max(2, 4) + 4
    EXPECT_EQ(a.Vtotal, 817);  // 800 + 4 + 1 + 4 + 8
    const tMODE& b = cam->profile.Mode[1];
    EXPECT_EQ(b.Hshift, 8);
    EXPECT_EQ(b.SynPos, 5);
    EXPECT_EQ(b.HW_Aux, 4u);
    EXPECT_EQ(b.Htotal, 1032); // s = 20 + 1000 + 10 = 1030
    EXPECT_EQ(b.HblackR, 2);
    EXPECT_EQ(b.dsp.RBO, 1030);
    EXPECT_EQ(b.dsp.RBN, 2);
    EXPECT_EQ(b.Vtotal, 408);
    EXPECT_EQ(cam->profile.params.Hfield, 1120);
    EXPECT_EQ(cam->profile.params.Vfield, 817); // mode 1's 204 lines per field are fewer
    // Without the colour flag the mosaic goes, and with it the colour-binning flag.
    cam->colorFlag = 0;
    ASSERT_EQ(Parse(kProfile), ZA_OK);
    EXPECT_EQ(cam->profile.Mode[0].zaMosaic, 0);
    EXPECT_EQ(cam->profile.Mode[0].HW_Aux, 1u);
}

TEST_F(ZjProfileTest, HostileProfilesAreRefusedWith22) {
    // One mode; `rows` change it before the count closes it.
    const auto modeWith = [](const std::string& rows) {
        return ": ModeCnt = 0\n: RD = RD1\n: HW_BinX = 1\n: HW_BinY = 1\n: RD_BinY = 1\n: dwFields = 1\n" + rows +
               ": ModeCnt = 1\n";
    };
    const std::string mode = modeWith("");
    const std::string patterns = "/H1US 2 10\n. 1 2\n/RD1 2 100\n. 3 4\n";
    std::string many;
    for (int i = 0; i < 33; ++i)
        many += "/P" + std::to_string(i) + " 0 10\n";
    std::string statics31;
    for (int i = 0; i < 31; ++i)
        statics31 += "/S" + std::to_string(i) + " 0 10\n";
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a pattern name of 16 characters", "/ABCDEFGHIJKLMNOP 2 10\n. 1 2\n" + patterns + mode},
        {"a pattern row of one field", "/RD7\n" + patterns + mode},
        {"33 patterns", many + patterns + mode},
        {"31 static patterns and no room for the variants", statics31 + patterns + mode},
        {"600 pattern words", "/BIG 600 10\n" + Words(600) + patterns + mode},
        {"no room for a readout slot", "/BIG 500 10\n" + Words(500) + "/RD1 10 10\n" + Words(10) + mode},
        {"a pattern longer than its words", "/H1US 2 10\n. 1 2\n/RD1 8 100\n. 3 4\n" + mode},
        {"no readout pattern", "/H1US 2 10\n. 1 2\n" + mode},
        {"a mode reading out with a static pattern", patterns + modeWith(": RD = H1US\n")},
        {"a mode reading out with a missing pattern", patterns + modeWith(": RD = RD9\n")},
        {"a mode name of 16 characters", patterns + modeWith(": RD = RD3456789ABCDEFG\n")},
        {"mode rows past the 64 records", patterns + mode + ": ModeCnt = 60\n: dwCx = 1 2 3 4 5 6 7 8\n"},
        {"an HS set past the table", patterns + mode + ": HScnt = 32\n"},
        {"a readout binning of 0", patterns + modeWith(": RD_BinY = 0\n")},
        {"a readout binning left unset", patterns + ": ModeCnt = 0\n: RD = RD1\n: HW_BinX = 1\n"
                                                    ": HW_BinY = 1\n: dwFields = 1\n: ModeCnt = 1\n"},
        {"a field count of 0", patterns + modeWith(": dwFields = 0\n")},
    };
    ASSERT_EQ(Parse(patterns + mode), ZA_OK);
    for (const Case& c : cases)
        EXPECT_EQ(Parse(c.text), 22) << c.what;
}

// The model's own profile: three modes, each of which compiles into a whole program.
// A camera's own profile file is derived by the common rules, which restore each mode's gain
// and substrate voltage unless the file tunes a gain offset: they are the model's, not 0 dB
// and 0 V (the model's profile gives the F1ZJ's modes 10 dB and 11 V).
TEST_F(ZjProfileTest, TheCamerasOwnProfileKeepsTheModelsGainAndSubstrateVoltage) {
    cam->colorFlag = 1;
    std::string text = kProfile;
    text.insert(text.find(": ModeCnt = 2"), ": DefGain = 10.0 7.5\n: Vsub[0] = 11.0 9.0\n");
    ASSERT_EQ(Parse(text), ZA_OK);
    ASSERT_EQ(cam->profile.ModeCnt, 2);
    ASSERT_EQ(com_CheckCCDparams(nullptr, cam.get(), true), ZA_OK);
    EXPECT_EQ(cam->profile.Mode[0].Gain[0], 10.0);
    EXPECT_EQ(cam->profile.Mode[1].Gain[0], 7.5);
    EXPECT_EQ(cam->profile.Mode[0].Vsub[0], 11.0);
    EXPECT_EQ(cam->profile.Mode[1].Vsub[0], 9.0);
}

TEST_F(ZjProfileTest, TheModelsProfileParsesAndEveryModeCompiles) {
    std::ifstream file(W5_PROFILE_DIR "/ZJ_KAI11002.TM");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(text.empty());
    cam->colorFlag = 1;
    ASSERT_EQ(Parse(text), ZA_OK);
    ASSERT_EQ(cam->profile.ModeCnt, 3);
    EXPECT_EQ(cam->profile.params.AFE, 29970);
    cam->zf.payload = 5184; // chunk 27
    cam->packetsPerTransfer = 100;
    cam->zj.bytesPerSecond = 41472000;
    for (int32_t m = 0; m < 3; ++m) {
        auto s = std::make_unique<tXMODE>();
        s->mode = cam->profile.Mode[m];
        s->lines = uint32_t(s->mode.dwCy);
        s->sensorDataBits = 12;
        s->exposure = 0.01;
        s->zf.resetRequest = 1;
        tzjTWORK& W = cam->zj.scratch;
        W = cam->zj.live;
        ASSERT_EQ(SetMode2Device(nullptr, cam.get(), *s, *s, W, 1), 0) << m;
        EXPECT_GT(W.programLength, 20) << m;
        EXPECT_LT(W.programLength, kZjTimingRecords) << m; // nothing was cut
        // The readout line is stretched to the bus: 20 MHz x Htotal x 1.5 bytes / 41472000.
        const double needed = 20e6 * s->mode.Htotal * 1.5 / 41472000;
        EXPECT_EQ(W.dir[W.patternCount - 1].period, int32_t(needed) + 1) << m;
    }
}

} // namespace
