// The zj timing-generator program primitives and AR page against hand-worked vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "families/zj/zj_program.h"
#include "zj_program_golden.h"

namespace {

// Feeds small pattern directories and mode settings to the zj program builders and compares the
// resulting words, records and bytes with literal figures. One fixture works on a bare work area:
// patterns go into its directory first, then PT1, PT and PV look them up by name and append
// entries with parallel timing records. The other fixture adds a camera, because the readout
// stretch and the AR page also read its profile tables. Both leave their results in the work area,
// so later calls in a test depend on the earlier ones.
void AddPattern(tzjTWORK& W, const char* name, uint32_t start, int32_t period, uint32_t count = 0) {
    tTGPAT& d = W.dir[W.patternCount++];
    // Copying one byte less than the field keeps the name terminated only because the directory
    // entry starts out zeroed.
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.start = start;
    d.count = count;
    d.period = period;
}

class ZjProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // At 1 MHz a period in clocks reads as microseconds: RD1's 1000 clocks make one repetition
        // last 1 ms.
        W->clockHz = 1e6;
        AddPattern(*W, "H1US", 0x112, 10);
        AddPattern(*W, "RD1", 0x134, 1000);
        AddPattern(*W, "SHT", 0x1A5, 4);
        AddPattern(*W, "H10US", 0x118, 130);
    }
    std::string Name(int i) const { return W->timing[i].name; }

    std::unique_ptr<tzjTWORK> W = std::make_unique<tzjTWORK>();
};

TEST_F(ZjProgramTest, EntriesMatchTheHandWorkedProgram) {
    EXPECT_EQ(PT1(*W, 1, "H1US", 0x8000, -1, 0x8000), 0);
    EXPECT_EQ(PT1(*W, 5000, "RD1", 0x31000, -1, 0x1234), 1);
    // The fourth argument is the loop target: this entry jumps back to entry 1, while -1 lets the
    // program run on to the next entry.
    EXPECT_EQ(PT1(*W, 4096, "SHT", 0x8000, 1, 7), 2);
    EXPECT_EQ(PT1(*W, 3, "H1US", 0, -1, 0), 3);
    ASSERT_EQ(W->programLength, 4);
    for (int e = 0; e < 4; ++e)
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(W->entries[e].word[w], zjgolden::kProgram[e][w]) << "entry " << e << " word " << w;
    // The sum takes each entry once; the loop back to entry 1 adds no time.
    EXPECT_NEAR(W->elapsed, zjgolden::kProgramSeconds, 1e-12);
    EXPECT_EQ(Name(1), "RD1");
    EXPECT_EQ(W->timing[1].repeat, 5000);
    // Entry 1 does not restart the count, so its 5000 repetitions add to the 1 before it.
    EXPECT_EQ(W->timing[1].runningCount, 5001);
    EXPECT_DOUBLE_EQ(W->timing[1].repeatTime, 0.001);
    EXPECT_NEAR(W->timing[1].end, 5.00001, 1e-12);
}

TEST_F(ZjProgramTest, NothingIsAppendedForAZeroCountAMissingPatternOrAFullProgram) {
    PT1(*W, 1, "H1US", 0, -1, 0);
    // With nothing appended the return value is still 1, the unchanged program length, so it must
    // not be taken for the index of a new entry.
    EXPECT_EQ(PT(*W, 0, "RD1", 0, -1, 0), 1);
    EXPECT_EQ(PT(*W, 5, "RD9", 0, -1, 0), 1);
    EXPECT_EQ(PT1(*W, 5, "rd1", 0, -1, 0), 1); // names are matched exactly
    EXPECT_EQ(W->programLength, 1);
    // The timing records end at 128 entries: the program stops there, nothing past them.
    for (int i = 1; i < 200; ++i)
        PT1(*W, 1, "H1US", 0, -1, 0);
    EXPECT_EQ(W->programLength, kZjTimingRecords);
    // Word 2 of a written entry 128 would carry its next index, so a zero shows that the entry was
    // never touched.
    EXPECT_EQ(W->entries[kZjTimingRecords].word[2], 0u);
}

TEST_F(ZjProgramTest, TheShutterIsPlacedOncePerCountSectionWhereTheCountReachesItsPosition) {
    struct Case {
        uint32_t run;
        int32_t loop;
        std::vector<std::pair<std::string, int32_t>> entries; // after the 6 leading repetitions
    };
    // Six repetitions are already counted and the position is 10, so the shutter is due after 4 of
    // RD1. A run of 7 is cut into 4 and 3 around it; a run of 3 ends at 9 and stays whole.
    const Case cases[] = {
        {4, 9, {{"RD1", 4}, {"SHT", 2}}},             // the run ends at the position
        {7, 9, {{"RD1", 4}, {"SHT", 2}, {"RD1", 3}}}, // it passes it
        {3, -1, {{"RD1", 3}}},                        // it stops short
    };
    for (const Case& c : cases) {
        *W = tzjTWORK{};
        // AddPattern appends, so the work area is cleared before the four patterns are entered
        // again for each case.
        SetUp();
        W->shutterEnable = 1;
        W->shutterPosition = 10;
        PT(*W, 6, "H1US", 0x8000, -1, 0);
        const int32_t last = PT(*W, c.run, "RD1", 0x4000, c.loop, 0x55);
        ASSERT_EQ(W->programLength, int32_t(1 + c.entries.size())) << c.run;
        EXPECT_EQ(last, W->programLength - 1);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(Name(int(1 + i)), c.entries[i].first) << c.run;
            EXPECT_EQ(W->timing[1 + i].repeat, c.entries[i].second) << c.run;
        }
        // The caller's loop target goes to the last piece, its value to the first, its
        // flags to every piece.
        EXPECT_EQ(W->entries[last].word[2] & 0xFF, uint32_t(c.loop < 0 ? last + 1 : c.loop)) << c.run;
        EXPECT_EQ(W->entries[1].word[3], 0x55u) << c.run;
        // An entry's flags sit in word 2 of the entry before it, so the check starts at the
        // leading H1US entry and stops short of the last piece. The mask includes 0x8000 to show
        // that no piece gained a restart.
        for (int32_t i = 0; i < last; ++i)
            EXPECT_EQ(W->entries[i].word[2] & 0xC000, 0x4000u) << c.run;
        EXPECT_EQ(W->shutterDone, c.run == 3 ? 0 : 1);
    }
}

TEST_F(ZjProgramTest, ASecondRunInTheSameCountSectionGetsNoShutterUntilARestart) {
    W->shutterEnable = 1;
    W->shutterPosition = 10;
    PT(*W, 6, "H1US", 0x8000, -1, 0);
    PT(*W, 7, "RD1", 0, -1, 0);
    PT(*W, 20, "RD1", 0, -1, 0);
    // Entries 0 to 3 are H1US, RD1 x 4, SHT and RD1 x 3; the run of 20 adds only entry 4 because
    // the shutter has already been placed.
    ASSERT_EQ(W->programLength, 5);
    EXPECT_EQ(Name(4), "RD1");
    EXPECT_EQ(W->timing[4].repeat, 20);
    // A restart re-arms it: 10 repetitions, the shutter, 10 more.
    PT(*W, 20, "RD1", 0x8000, -1, 0);
    ASSERT_EQ(W->programLength, 8);
    EXPECT_EQ(Name(6), "SHT");
    EXPECT_EQ(W->timing[5].repeat, 10);
}

TEST_F(ZjProgramTest, PivEventsArePlacedAtTheirTimesInsideARun) {
    W->dir[0].period = 7; // H1US: 7 us, so the pads are not whole numbers of milliseconds
    PT1(*W, 1, "H1US", 0, -1, 0);
    // Event times are in seconds from the start of the program, not of this run, so the H1US entry
    // before it counts towards them.
    PV(*W, {0.005, 0.021, 0.029}, 40, "RD1", 0x8000, -1, 0x8001);
    ASSERT_EQ(W->programLength, int32_t(std::size(zjgolden::kPiv)));
    for (int i = 0; i < W->programLength; ++i) {
        const zjgolden::PivPiece& g = zjgolden::kPiv[i];
        EXPECT_EQ(Name(i), g.name) << i;
        EXPECT_EQ(W->timing[i].repeat, g.repeat) << i;
        EXPECT_EQ(W->timing[i].runningCount, g.runningCount) << i;
        EXPECT_EQ(W->entries[i].word[2], g.word2) << i;
        EXPECT_EQ(W->entries[i].word[3], g.value) << i;
    }
    // The four RD1 pieces still add up to 40 repetitions, 4 + 15 + 7 + 14, or 40 ms. The H1US
    // entries, both H10US and the SHT come on top with 3.001 ms.
    EXPECT_NEAR(W->elapsed, 0.043001, 1e-9);
}

TEST_F(ZjProgramTest, EventsOutsideTheRunLeaveItWhole) {
    // The run lasts only 40 x 1 ms = 0.04 s, so the earliest event, at 0.5 s, lies beyond its end.
    PV(*W, {0.5, 0.7, 0.6}, 40, "RD1", 0, -1, 0);
    ASSERT_EQ(W->programLength, 1);
    EXPECT_EQ(W->timing[0].repeat, 40);
}

// The camera whose AFE tables the readout stretch and the AR page read.
class ZjCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tAFEPARAMS& afe = cam->profile.afe;
        const int32_t hto[6] = {1, 2, 3, 40, 1000, 1000}; // only the first four count
        // Were the two entries of 1000 taken into account, the stretch would far exceed the 13
        // clocks expected below.
        std::memcpy(afe.Pat[0].HTO, hto, sizeof hto);
        afe.HS[0].HS[0] = 1;
        m->mode.TG_Freq = 40e6;
        m->mode.Htotal = 1032;
        m->mode.CH_REV = 2;
        m->sensorDataBits = 12;
    }
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    std::unique_ptr<tXMODE> m = std::make_unique<tXMODE>();
};

TEST_F(ZjCameraTest, TheReadoutLineEndIsStretchedToTheBusAndTheAfe) {
    struct Case {
        uint32_t bus, chRev;
        int32_t hs;
        std::vector<uint32_t> words, expected;
        int32_t period;
    };
    const Case cases[] = {
        // 40e6 x 1032 x 1.5 / 41472000 = 1493.06; the word before the end marker is stretched.
        {41472000, 2, 1, {0x12345, 0x00010, 0xFFFFF}, {0x12345, 0x005D5, 0xFFFFF}, 1494},
        // 7 bits doubled: 40e6 x 1032 x 1.75 / 41472000 = 1741.9.
        {41472000, 0x90, 1, {0x00010}, {0x006CD}, 1742},
        // A fast bus: the AFE's (40 + 12) / 2 / (1 + 1) = 13 clocks after the end 0x20.
        {0, 2, 1, {0x3F020}, {0x3F02D}, 46},
        // An HS word of -1 divides by 1, not by 0.
        {0, 2, -1, {0x3F020}, {0x3F03A}, 59},
    };
    for (const Case& c : cases) {
        cam->zj.bytesPerSecond = c.bus;
        m->mode.CH_REV = c.chRev;
        cam->profile.afe.HS[0].HS[0] = c.hs;
        std::vector<uint32_t> words = c.words;
        // AdjRD rewrites the words in place and returns the new line end plus one: 0x5D5 is 1493,
        // hence 1494. The bits above the end position survive, as 0x3F020 becoming 0x3F02D shows.
        EXPECT_EQ(AdjRD(cam.get(), words.data(), int32_t(words.size()), *m), c.period) << c.period;
        EXPECT_EQ(words, c.expected) << c.period;
    }
}

TEST_F(ZjCameraTest, ReadoutVariantsGoToAFreeSlotOrTheOneThatHoldsThem) {
    tzjTWORK& base = cam->zj.base;
    const uint32_t image[8] = {0xA, 0xB, 0x11001, 0x11002, 0x00010, 0xFFFFF, 0x22001, 0x22005};
    std::memcpy(base.image, image, sizeof image);
    AddPattern(base, "H1US", 256, 10, 2);
    // Starts count pairs of words from 256, so 257 is image word 2, where RD1's four words begin,
    // and 259 is word 6.
    AddPattern(base, "RD1", 257, 500, 4);
    AddPattern(base, "RD2", 259, 500, 2);
    tzjTWORK& W = cam->zj.live;
    AddPattern(W, "H1US", 256, 10, 2);
    // The two directory entries after H1US stay nameless until CopyRD fills them with the previous
    // and current readout variants.
    W.patternCount = 3;
    W.staticWords = 2;
    W.rdSlotSize = 8;
    // The 512 image words less the 2 static ones hold 63 whole slots of 8.
    W.rdSlotCount = 63;
    auto prev = std::make_unique<tXMODE>(*m), cur = std::make_unique<tXMODE>(*m);
    std::strcpy(prev->mode.RD, "RD1");
    std::strcpy(cur->mode.RD, "RD2");

    char p[kProfileNameBytes], c[kProfileNameBytes];
    EXPECT_EQ(CopyRD(cam.get(), *prev, *cur, W, p, c), 0);
    // A variant is named after its pattern plus a digit, 0 for the previous mode and 1 for the
    // current one, so both can come from the same pattern without clashing.
    EXPECT_STREQ(p, "RD10");
    EXPECT_STREQ(c, "RD21");
    EXPECT_EQ(W.rdChanged, 1);
    EXPECT_EQ(W.rdWords, 6);
    // Ends 0x10 and 5 stretched by 13 clocks; the slot at word 2 (start 257) holds both.
    const uint32_t slot[6] = {0x11001, 0x11002, 0x0001D, 0xFFFFF, 0x22001, 0x22012};
    EXPECT_EQ(std::memcmp(W.image + 2, slot, sizeof slot), 0);
    EXPECT_STREQ(W.dir[1].name, "RD10");
    EXPECT_EQ(W.dir[1].start, 257u);
    EXPECT_EQ(W.dir[1].count, 4u);
    // The period follows the stretched line end, 0x1D + 1 = 30, and replaces the 500 given in the
    // base directory.
    EXPECT_EQ(W.dir[1].period, 30);
    EXPECT_STREQ(W.dir[2].name, "RD21");
    EXPECT_EQ(W.dir[2].start, 259u);
    EXPECT_EQ(W.dir[2].count, 2u);
    EXPECT_EQ(W.dir[2].period, 19);
    EXPECT_EQ(base.image[4], 0x10u); // the base keeps the profile's words

    // The same pair again, with the loader gone on to slot 1: found in slot 0, nothing to write.
    W.rdSlot = 1;
    EXPECT_EQ(CopyRD(cam.get(), *prev, *cur, W, p, c), 0);
    // CopyRD moves the slot index back to the slot it found, so the directory starts and the index
    // agree.
    EXPECT_EQ(W.rdSlot, 0);
    EXPECT_EQ(W.rdChanged, 0);
    // Another pair is not in any slot: it goes to the loader's slot.
    W.rdSlot = 1;
    EXPECT_EQ(CopyRD(cam.get(), *cur, *prev, W, p, c), 0);
    EXPECT_EQ(W.rdChanged, 1);
    // Slot 1 begins at word 2 + 8 = 10, giving start 261. RD2 now comes first with 2 words, so the
    // other variant begins at word 12, start 262.
    EXPECT_EQ(W.dir[1].start, uint32_t((2 + 8) / 2 + 256));
    EXPECT_EQ(W.dir[2].start, uint32_t((2 + 8 + 2) / 2 + 256));
    EXPECT_EQ(W.image[10], 0x22001u);
}

TEST_F(ZjCameraTest, TheArPageMatchesTheHandWorkedPage) {
    tCCDPARAMS& params = cam->profile.params;
    params.MinGain = 3.05, params.MaxGain = 47.3, params.kVsub = 17.0;
    tAFEPARAMS& afe = cam->profile.afe;
    afe.PX0pos = 2, afe.HBLKMASK = 0x15, afe.APatCnt = 2;
    afe.Fld[1].SEL[0] = 5;
    tHSSET& hs = afe.HS[0];
    const tHSSET set{{5, 40, 1}, {32, 0, 0}, {1, 2, 0}, {0, 8, 1}, {40, 50, 3}, {1, 2, 3, 4, 5, 6}, {0, 0}};
    hs = set;
    tMODE& mode = m->mode;
    mode.FSEL = 1, mode.HSSEL = 0, mode.SynPos = 100, mode.CH_REV = 0x41, mode.Htotal = 1032;
    mode.HW_BinX = 2, mode.HW_Aux = 3;
    // Only the low byte of a Dac value is packed: 0x120 goes into the page as 0x20.
    mode.Dac[0] = 10, mode.Dac[1] = 0x120, mode.Dac[2] = 3;
    m->gainDb = 20, m->clamp = 64.7, m->gainMultiplier = 2, m->vsub = 11.0, m->ringIndex = 7;
    const int32_t v[6] = {0, 3, 700, 0, 0, 0};
    std::memcpy(m->zf.vPosition, v, sizeof v);
    tzjTWORK& W = cam->zj.live;
    W.arPageIndex = 15;
    // The return value is the page just filled, while arPageIndex has already moved on to the next
    // one.
    EXPECT_EQ(zj_LoadAR(cam.get(), *m, W, 0x01020304), 15);
    EXPECT_EQ(W.arPageIndex, 0); // the ring wraps
    for (int i = 0; i < 24; ++i)
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(W.arPages[15][5 * i + b], uint8_t(zjgolden::kArEntries[i] >> (8 * b)))
                << "entry " << i << " byte " << b;
    // The 24 entries of five bytes take bytes 0 to 119, so the trailer starts at 120 and completes
    // a page of 128.
    for (int b = 0; b < 8; ++b)
        EXPECT_EQ(W.arPages[15][120 + b], zjgolden::kArTrailer[b]) << "trailer byte " << b;
}

} // namespace
