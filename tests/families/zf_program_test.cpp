// The zf timing-generator program primitives against hand-worked vectors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "families/zf/zf_program.h"
#include "zf_patterns.h"
#include "zf_program_golden.h"

namespace {

// Tests build a program in t, entry by entry, from a small pattern directory, and compare its
// words, times and running count with fixed values. PT1 appends a single entry, PT may split a run
// around the shutter pulse, and getTS looks up a name. At 1 MHz one count of a period is one
// microsecond. Since t accumulates entries, a second program needs a fresh tTWORK.
class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AddPattern(*patterns, "H1US", 0x112, 10);
        AddPattern(*patterns, "RD", 0x134, 1000);
        AddPattern(*patterns, "SHT", 0x1A0, 4);
        t->clockHz = 1e6;
    }
    std::unique_ptr<tTGPATTERNS> patterns = std::make_unique<tTGPATTERNS>();
    std::unique_ptr<tTWORK> t = std::make_unique<tTWORK>();
};

TEST_F(ProgramTest, EntriesMatchTheHandWorkedProgram) {
    EXPECT_EQ(PT1(*t, *patterns, 1, "H1US", 0x8000, -1, 0x8000), 0);
    EXPECT_EQ(PT1(*t, *patterns, 5000, "RD", 0x21000, -1, 0x1234), 1);
    EXPECT_EQ(PT1(*t, *patterns, 4096, "SHT", 0x8000, 1, 7), 2);
    EXPECT_EQ(PT1(*t, *patterns, 3, "H1US", 0, -1, 0), 3);
    ASSERT_EQ(t->programLength, 4);
    for (int e = 0; e < 4; ++e)
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(t->program[e].word[w], zfgolden::kProgram[e][w]) << "entry " << e << " word " << w;
    EXPECT_EQ(t->times[1].count, 5000);
    // This is one period, 1000 counts at 1 MHz, not the 5 s of the whole run.
    EXPECT_DOUBLE_EQ(t->times[1].seconds, 0.001);
    // The third entry restarts the count at 4096 and the last adds 3.
    EXPECT_EQ(t->runningCount, 4099);
}

TEST_F(ProgramTest, NothingIsAppendedForAZeroCountOrAnUnknownPattern) {
    PT(*t, *patterns, 1, "H1US", 0, -1, 0);
    // A call that appends nothing returns the index the next entry would get, here 1.
    EXPECT_EQ(PT(*t, *patterns, 0, "RD", 0, -1, 0), 1);
    EXPECT_EQ(PT(*t, *patterns, 5, "SWP8", 0, -1, 0), 1);
    EXPECT_EQ(getTS(*patterns, "rd"), -1);
    EXPECT_EQ(getTS(tTGPATTERNS{}, "RD"), -1);
    EXPECT_EQ(t->programLength, 1);
}

TEST_F(ProgramTest, TheShutterPulseIsInsertedWhereItsPositionFalls) {
    struct Case {
        int32_t position;
        std::vector<std::pair<const char*, int32_t>> entries; // after the 5 leading repetitions
    };
    // The run of ten RD covers repetitions 6 to 15. For position 9 it is split: 9 - 5 - 1 = 3
    // before the pulse and 7 after, so the ten are kept. For position 6 nothing precedes the
    // pulse, and 20 lies past 15.
    const Case cases[] = {
        {9, {{"RD", 3}, {"SHT", 2}, {"RD", 7}}},
        {6, {{"SHT", 2}, {"RD", 10}}},
        {20, {{"RD", 10}}}, // beyond these repetitions
    };
    for (const Case& c : cases) {
        *t = tTWORK{};
        t->clockHz = 1e6;
        t->shutterEnable = 1;
        t->shutterPosition = c.position;
        PT(*t, *patterns, 5, "H1US", 0, -1, 0);
        PT(*t, *patterns, 10, "RD", 0, -1, 0);
        ASSERT_EQ(t->programLength, int32_t(1 + c.entries.size())) << c.position;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(t->times[1 + i].count, c.entries[i].second) << c.position;
            const double period = std::strcmp(c.entries[i].first, "SHT") == 0 ? 4e-6 : 1e-3;
            EXPECT_DOUBLE_EQ(t->times[1 + i].seconds, period) << c.position;
        }
        // Once inserted, the shutter waits for the next count restart.
        EXPECT_EQ(t->shutterDone, c.position != 20 ? 1 : 0);
    }
}

TEST_F(ProgramTest, ARestartFlagStartsTheEndCountAtTheEntrysOwnCount) {
    PT1(*t, *patterns, 100, "RD", 0, -1, 0);
    PT1(*t, *patterns, 7, "RD", 0x8000, -1, 0);
    // The end count is split into 12 low bits in word 0 and the rest in word 1; the mask leaves
    // out bits 12-15, where a pattern code can sit. Without the restart the count would be 107.
    EXPECT_EQ(t->program[1].word[0] & 0xFFF, 7u);
    EXPECT_EQ(t->program[1].word[1] & 0xFFF, 0u);
}

TEST_F(ProgramTest, AFullProgramTakesNoMoreEntries) {
    for (int i = 0; i < 200; ++i) PT1(*t, *patterns, 1, "RD", 0, -1, 0);
    EXPECT_EQ(t->programLength, kZfEntryTimes);
    // A full program returns its unchanged length, as other calls that append nothing do.
    EXPECT_EQ(PT1(*t, *patterns, 1, "RD", 0, -1, 0), kZfEntryTimes);
}

TEST(ArPageTest, AfeEntriesMatchTheHandWorkedBytes) {
    struct Case {
        uint64_t entry;
        const uint8_t* bytes;
    };
    const Case cases[] = {
        {ZfAfeEntry(7, 0x004, 3), zfgolden::kCoarse3},
        {ZfAfeEntry(5, 0x005, 258), zfgolden::kFine258},
        {ZfAfeEntry(6, 0x005, 1023), zfgolden::kFineOffset1023},
        {ZfAfeWordEntry(4, 0x44332211), zfgolden::kWord44332211},
    };
    uint8_t page[kZfArPageBytes] = {};
    // Entries 20 to 23 occupy bytes 100 to 119, right up to the trailer at 120.
    for (uint32_t i = 0; i < 4; ++i) ZfPutAfeEntry(page, i + 20, cases[i].entry);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(page + 5 * (i + 20), cases[i].bytes, 5), 0) << i;
    EXPECT_EQ(page[120], 0); // entry 23 ends before the trailer
    // The values of b exceed their fields: 0x45 keeps 5, 0x7F keeps 0x3F and 2 keeps 0, so the
    // fields are six, six and one bits wide.
    const int32_t a[3] = {5, 40, 1}, b[3] = {0x45, 0x7F, 2};
    EXPECT_EQ(ZfLocPacking(a), zfgolden::kLoc5_40_1);
    EXPECT_EQ(ZfLocPacking(b), zfgolden::kLoc45_7F_2);
}

} // namespace
