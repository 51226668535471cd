/*
 * Checks how profile text becomes a tPROFILE and how ProfileDeriveModes then fills in the words
 * that the text leaves unset. Parsing has to come first, since deriving works in place on the
 * parsed modes. The fixture loads a whole model profile for each of its tests, while one_mode
 * builds a one-mode profile to which a test adds the rows it is about. Further tests cover extreme
 * values, refusals that must leave the record untouched, and profiles without modes.
 */
#include "families/profile_parser.h"
#include "profile_text.h"
#include "support/model_profile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Derived words of the model profile's modes, worked out by hand.
struct ModeWords {
    int mode;
    int32_t Hshift, Horigin, SynPos, HgapR, Htotal, HblackR, Vorigin, Vtotal, HgapL;
    uint32_t HW_Aux;
    int32_t RBO, RBN, skipX, skipY;
};

class ModelProfile : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a half-parsed
    // profile.
    void SetUp() override {
        text = w5test::ModelProfileText("ZF_KAI4021.TM");
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(ParseProfileText(*prof, text.c_str()), 0);
    }
    std::string text;
    // GoogleTest builds a new fixture object per test, so words derived in one test do not reach
    // the next.
    std::unique_ptr<tPROFILE> prof = NewProfile();
};

TEST_F(ModelProfile, ParsesEveryKindOfRow) {
    const tCCDPARAMS& c = prof->params;
    EXPECT_STREQ(c.Sensor, "KAI-4021");
    EXPECT_STREQ(c.Mosaic, "RGGB");
    EXPECT_EQ(c.MinGap, 4);
    EXPECT_EQ(c.AFE, 29970);
    EXPECT_EQ(c.RefFrequency, 20000000);
    // Exact comparison of doubles: it holds as long as the parser rounds a decimal to the same
    // value as the compiler.
    EXPECT_EQ(c.MinGain, 3.05);
    EXPECT_EQ(c.CCM[0][0], 1.52);
    EXPECT_EQ(c.CCM[2][1], -0.47);
    EXPECT_EQ(c.WB[2], 1.65);

    EXPECT_EQ(prof->ModeCnt, 4);
    ASSERT_EQ(prof->tg.count, 8u);
    EXPECT_STREQ(prof->tg.dir[1].name, "SHT");
    EXPECT_EQ(prof->tg.dir[0].start, 256u);
    EXPECT_EQ(prof->tg.dir[1].start, 258u);
    EXPECT_EQ(prof->tg.dir[2].start, 259u);
    EXPECT_EQ(prof->tg.dir[2].period, 2205);
    // After the ten words of RD1: 259 + 10 / 2.
    EXPECT_STREQ(prof->tg.dir[3].name, "H10US");
    EXPECT_EQ(prof->tg.dir[3].start, 264u);
    // The four line sweeps of two words each follow: SWP8 at 264 + 4 / 2 + 3 x 2 words / 2.
    EXPECT_STREQ(prof->tg.dir[7].name, "SWP8");
    EXPECT_EQ(prof->tg.dir[7].start, 269u);
    // Words used so far: 4 + 2 + 10 + 4 + 4 x 2 = 28. A start is 256 plus half the word position,
    // so SWP8, at word 26, starts at 256 + 13 = 269.
    EXPECT_EQ(prof->tg.pos, 28u);
    EXPECT_EQ(prof->tg.pool[15], 0x189Cu);

    const tMODE& m1 = prof->Mode[1];
    EXPECT_STREQ(prof->Mode[0].description, " Full frame 2048 x 2048");
    EXPECT_STREQ(prof->Mode[2].description, " Interlaced 2048 x 2048 ");
    EXPECT_STREQ(m1.RD, "RD1");
    EXPECT_STREQ(m1.SWP, "SHT");
    EXPECT_EQ(m1.TG_Freq, 40e6);
    EXPECT_EQ(m1.Gain[3], 21.0);
    EXPECT_EQ(m1.MULT[2], 262144);
    EXPECT_EQ(m1.Dac[3], 400);
    EXPECT_EQ(m1.dsp.BC1, 4);
    EXPECT_EQ(m1.dsp.black_src, 0.5);
    EXPECT_EQ(prof->Mode[3].HactvStart, 704);
    // Index 4 lies behind the four counted modes: it is the alternate record of mode 0.
    EXPECT_EQ(prof->Mode[4].dwRDO, 16);

    const tAFEPARAMS& a = prof->afe;
    EXPECT_EQ(a.HCLKMODE, 0x24u);
    EXPECT_EQ(a.DOutPhase[2], 30);
    EXPECT_EQ(a.HScnt, 1);
    EXPECT_EQ(a.HS[0].HS[0], 1);
    EXPECT_EQ(a.HS[1].SHLOC[1], 100);
    EXPECT_EQ(a.HSX[0].SHLOC[3][1], 6);
    EXPECT_EQ(a.HSX[0].HS_TG_Freq, 40e6);
    EXPECT_EQ(a.APatCnt, 0);
    EXPECT_EQ(a.Pat[0].PT[1], 17);
    EXPECT_EQ(a.AFldCnt, 1);
    EXPECT_EQ(a.Fld[1].SCP[8], 1);
    EXPECT_EQ(a.Fld[1].HSyn0[0], 7);
    EXPECT_EQ(prof->temp.TADJ_G, 0.8);
    EXPECT_EQ(prof->temp.PTBL_T[5], 19.1);
}

TEST_F(ModelProfile, DerivesTheUnsetModeWords) {
    ASSERT_EQ(ProfileDeriveModes(prof.get(), true, false), 0);
    // Filled by position, so the columns must keep the order of the ModeWords members.
    const ModeWords expected[] = {
        // mode Hshift Horigin SynPos HgapR Htotal HblackR Vorigin Vtotal HgapL HW_Aux RBO RBN skipX skipY
        {0, 4, 24, -10, 4, 2080, 4, 12, 2077, 4, 3, 2076, 4, 1, 1},
        {1, 8, 13, -14, 4, 1044, 3, 10, 1046, 3, 4, 0, 0, 2, 2},
        {2, 6, 30, 5, 8, 2120, 16, 16, 2078, 10, 3, 2086, 4, 1, 1},
        {3, 4, 0, -8, 0, 640, 0, 0, 480, 0, 3, 0, 0, 1, 1}, // raw variant
    };
    for (const ModeWords& e : expected) {
        SCOPED_TRACE(e.mode);
        const tMODE& m = prof->Mode[e.mode];
        EXPECT_EQ(m.Hshift, e.Hshift);
        EXPECT_EQ(m.Horigin, e.Horigin);
        EXPECT_EQ(m.SynPos, e.SynPos);
        EXPECT_EQ(m.HgapR, e.HgapR);
        EXPECT_EQ(m.Htotal, e.Htotal);
        EXPECT_EQ(m.HblackR, e.HblackR);
        EXPECT_EQ(m.Vorigin, e.Vorigin);
        EXPECT_EQ(m.Vtotal, e.Vtotal);
        EXPECT_EQ(m.HgapL, e.HgapL);
        EXPECT_EQ(m.HW_Aux, e.HW_Aux);
        EXPECT_EQ(m.dsp.RBO, e.RBO);
        EXPECT_EQ(m.dsp.RBN, e.RBN);
        EXPECT_EQ(m.skipX, e.skipX);
        EXPECT_EQ(m.skipY, e.skipY);
        EXPECT_EQ(m.swBinX, 1);
        EXPECT_EQ(m.swBinY, 1);
    }
    EXPECT_EQ(prof->Mode[3].VblackT, 0);
    // The alternate record of mode 0 gets only its skip words.
    EXPECT_EQ(prof->Mode[4].skipX, 3);
    EXPECT_EQ(prof->Mode[4].skipY, 1);
    EXPECT_EQ(prof->Mode[4].Htotal, 0);
    // Field size: the largest (Vtotal + fields - 1) / fields + 1 and Htotal.
    EXPECT_EQ(prof->params.Vfield, 2078);
    // The two sizes come from different modes: the width from mode 2, the height from mode 0,
    // (2077 + 1 - 1) / 1 + 1 = 2078 for a single field.
    EXPECT_EQ(prof->params.Hfield, 2120);
}

TEST_F(ModelProfile, MonochromeCameraDropsTheColourFilter) {
    // The second argument says whether the camera has colour. Without it mode 0 goes from HW_Aux 3
    // to 1, while mode 1 keeps 4.
    ASSERT_EQ(ProfileDeriveModes(prof.get(), false, false), 0);
    EXPECT_EQ(prof->Mode[0].zaMosaic, 0);
    EXPECT_EQ(prof->Mode[0].HW_Aux, 1u);
    EXPECT_EQ(prof->Mode[1].HW_Aux, 4u);
}

TEST_F(ModelProfile, CameraProfileGainGoesOnTopOfTheModel) {
    // This first pass records the model's own gain and Vsub, which the second pass, with the last
    // argument true, builds on.
    ASSERT_EQ(ProfileDeriveModes(prof.get(), true, false), 0);
    EXPECT_EQ(prof->Mode[1].savedGain, 3.0);
    EXPECT_EQ(prof->Mode[0].savedVsub, 11.5);
    // A per-camera profile on top: mode 1 tunes its gain, mode 0 keeps the model's.
    std::string rows[] = {": ModeCnt = 0", ": DefGain = 9.0 3.0", ": DefVsub = 12.0", ": ModeCnt = 4"};
    // The rows go on top of the parsed model, so words they do not name stay. The last row puts
    // the count back to 4; left at 0, deriving would find no modes. The strings are not const
    // because the parser takes a writable buffer.
    for (std::string& r : rows)
        ASSERT_EQ(ProfileParseLine(prof.get(), r.data()), 0);
    ASSERT_EQ(ProfileDeriveModes(prof.get(), true, true), 0);
    EXPECT_EQ(prof->Mode[0].Gain[0], 6.0);
    EXPECT_EQ(prof->Mode[0].Vsub[0], 11.5);
    EXPECT_EQ(prof->Mode[1].Gain[0], 4.5);
    // Deriving again changes no derived word.
    EXPECT_EQ(prof->Mode[0].HW_Aux, 3u);
    EXPECT_EQ(prof->params.Vfield, 2078);
}

TEST(CmosProfile, ParsesAndDerives) {
    auto prof = NewProfile();
    std::string text = w5test::ModelProfileText("ZG_CMV4000.TM");
    ASSERT_EQ(ParseProfileText(*prof, text.c_str()), 0);
    ASSERT_EQ(ProfileDeriveModes(prof.get(), false, false), 0);
    EXPECT_EQ(prof->ModeCnt, 3);
    EXPECT_EQ(prof->tg.count, 0u);
    EXPECT_EQ(prof->Mode[0].Vtotal, 2051);
    EXPECT_EQ(prof->Mode[1].SynPos, 0); // Hshift + 3 - HW_BinX x (Horigin + 3), unbinned
    EXPECT_EQ(prof->params.Hfield, 2048);
    // One line more than the Vtotal of mode 0, by the same field size rule as above.
    EXPECT_EQ(prof->params.Vfield, 2052);
}

// One mode of 100 lines whose words are all derived.
std::unique_ptr<tPROFILE> one_mode(const std::vector<std::string>& extra) {
    auto prof = NewProfile();
    // ModeCnt also selects the record being written: rows after ModeCnt = 0 fill mode 0, and the
    // closing ModeCnt = 1 makes it count as one mode. Extra rows meant for mode 0 therefore need
    // the same pair around them.
    std::string text = ": ModeCnt = 0\n: dwCy = 100\n: dwFields = 1\n: HW_BinX = 1\n: ModeCnt = 1\n";
    for (const std::string& r : extra)
        text += r + "\n";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the profile.
    EXPECT_EQ(ParseProfileText(*prof, text.c_str()), 0);
    return prof;
}

TEST(ProfileDerive, FieldSizeOfAnInterlacedMode) {
    auto prof = one_mode({": ModeCnt = 0", ": dwFields = 2", ": ModeCnt = 1"});
    ASSERT_EQ(ProfileDeriveModes(prof.get(), false, false), 0);
    EXPECT_EQ(prof->Mode[0].Vtotal, 103);
    // Two fields share 103 lines: (103 + 2 - 1) / 2 + 1 = 53.
    EXPECT_EQ(prof->params.Vfield, 53);
    EXPECT_EQ(prof->Mode[0].HgapR, 2);
    EXPECT_EQ(prof->params.Hfield, 4);
}

TEST(ProfileDerive, ExtremeWordsWrapInsteadOfOverflowing) {
    auto prof = one_mode({"-MinGap = 2147483647", "-Hactive = -2147483648", ": ModeCnt = 0",
                          ": dwCy = 2147483647", ": VblackB = 2147483647", ": HW_BinX = 2147483647",
                          ": dwCx = -2147483648", ": ModeCnt = 1"});
    ASSERT_EQ(ProfileDeriveModes(prof.get(), true, false), 0);
    const tMODE& m = prof->Mode[0];
    // The 64-bit product is 2^62 - 2^32 + 1, and its low 32 bits give 1. Multiplying as int32_t
    // would be undefined behaviour in the test itself.
    EXPECT_EQ(m.Hshift, static_cast<int32_t>(int64_t{INT32_MAX} * INT32_MAX));
}

struct RefusedCase {
    const char* name;
    // Turns a profile that would derive well into one with a single fault.
    std::function<void(tPROFILE&)> spoil;
};

TEST(ProfileDerive, RefusesModesItCannotDeriveAndChangesNothing) {
    const RefusedCase cases[] = {
        {"mode without fields", [](tPROFILE& p) { p.Mode[0].dwFields = 0; }},
        {"no hardware binning to divide by", [](tPROFILE& p) { p.Mode[0].HW_BinX = 0; }},
        {"HS set index out of range", [](tPROFILE& p) { p.Mode[0].HSSEL = 32; }},
        {"field entry index out of range", [](tPROFILE& p) { p.Mode[0].FSEL = -1; }},
        {"more modes than records", [](tPROFILE& p) { p.ModeCnt = 65; }},
        {"alternate record past the table",
         [](tPROFILE& p) {
             for (int i = 1; i < 40; ++i)
                 p.Mode[i] = p.Mode[0];
             // The alternate record of mode i is at ModeCnt + i: 4 + 0 in the model profile, here
             // 40 + 39 = 79, in a table that cannot even hold 65 modes.
             p.Mode[39].dwRDO = kRdoHasAlt;
             p.ModeCnt = 40;
         }},
        {"a later mode spoilt",
         [](tPROFILE& p) {
             p.Mode[1] = p.Mode[0];
             // Mode 0 is still good here, so deriving mode by mode would have changed it before
             // reaching mode 1. All modes must be checked before the first write.
             p.Mode[1].dwFields = -2;
             p.ModeCnt = 2;
         }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto prof = one_mode({});
        c.spoil(*prof);
        auto before = NewProfile();
        // The copy is taken after spoiling and includes padding bytes, so comparing the whole
        // record shows any write at all.
        std::memcpy(before.get(), prof.get(), sizeof(tPROFILE));
        EXPECT_EQ(ProfileDeriveModes(prof.get(), true, false), kProfileBadRow);
        EXPECT_EQ(std::memcmp(before.get(), prof.get(), sizeof(tPROFILE)), 0);
    }
}

TEST(ProfileDerive, AlternateRecordOfTheLastAllowedMode) {
    auto prof = one_mode({": ModeCnt = 0", ": dwRDO = 32", ": ModeCnt = 1"});
    // With one mode the alternate record is at 1 + 0. Its skipX then follows from this binning of
    // 2.
    prof->Mode[1].dwBinX = 2;
    ASSERT_EQ(ProfileDeriveModes(prof.get(), false, false), 0);
    EXPECT_EQ(prof->Mode[1].skipX, 2);
}

TEST(ProfileDerive, NothingToDoWithoutModes) {
    auto prof = NewProfile();
    prof->ModeCnt = 0;
    EXPECT_EQ(ProfileDeriveModes(prof.get(), true, false), 0);
    prof->ModeCnt = -3;
    EXPECT_EQ(ProfileDeriveModes(prof.get(), true, false), 0);
    // Deriving would have set this to 1, so 0 shows that the record was left alone for a zero and
    // a negative count.
    EXPECT_EQ(prof->Mode[0].swBinX, 0);
}

} // namespace
