/*
 * Feeds lists of profile rows to a fresh, reset profile one row at a time, then compares the
 * result code of the last row and the stored fields with what the case expects. Two tables share
 * the helper run: one holds rows that are taken, the other ends each case with a row that must be
 * refused. Two more tests call the parser directly, for the reset and for the change it makes to
 * the row text. Order within a case matters, because cursor and selector rows such as ModeCnt or
 * HScnt decide where the value rows after them are stored.
 */
#include "families/profile_parser.h"
#include "profile_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Used to bring a table to a known fill level: 5 copies of a row with 8 words put 40 words into
// the pattern pool.
std::vector<std::string> repeat(const std::string& row, int n) {
    return std::vector<std::string>(n, row);
}

// Takes the left list by value, so the caller's list stays as it was. The order is kept, which
// matters because rows are fed in sequence.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The row list must not be empty, since run takes its last element without asking. A check given
// as nullptr becomes an empty function, and run then skips it.
struct ParseCase {
    const char* name;
    std::vector<std::string> rows; // after a reset; every row but the last must be taken
    // Zero means the last row is taken; any other value also makes run compare the whole profile
    // with its state before that row.
    int last_result;
    std::function<void(const tPROFILE&)> check;
};

// Feeds the rows; a refused last row must leave the profile exactly as it was.
void run(const ParseCase& c) {
    // All cases fail at the same source lines, so the case name has to be attached to the failure
    // messages.
    SCOPED_TRACE(c.name);
    auto prof = NewProfile();
    // A null row is the reset. It puts the three AFE selectors at -1, which the cases with a row
    // before its selector depend on.
    ProfileParseLine(prof.get(), nullptr);
    for (size_t i = 0; i + 1 < c.rows.size(); ++i) {
        // The parser writes into the row it is given (tabs become blanks), so it gets a copy and
        // the case stays unchanged.
        std::string row = c.rows[i];
        // A failed ASSERT leaves only this function; the loop over the table goes on with the next
        // case.
        ASSERT_EQ(ProfileParseLine(prof.get(), row.data()), 0) << row;
    }
    auto before = NewProfile();
    // A byte copy takes padding along. Plain assignment need not, and the memcmp below could then
    // report a difference where no field changed.
    std::memcpy(before.get(), prof.get(), sizeof(tPROFILE));
    std::string last = c.rows.back();
    ASSERT_EQ(ProfileParseLine(prof.get(), last.data()), c.last_result) << last;
    // Comparing all bytes catches half-stored rows: with ": dwFields = 2 0" the valid 2 must not
    // be in the profile once the 0 has been refused.
    if (c.last_result != 0) {
        EXPECT_EQ(std::memcmp(before.get(), prof.get(), sizeof(tPROFILE)), 0);
    }
    if (c.check) c.check(*prof);
}

// Each case reads back the fields its rows should have filled, and often a neighbour that must
// have stayed untouched.
TEST(ProfileParser, KeyedRowsFillTheirFields) {
    const ParseCase cases[] = {
        {"mode row fills from the cursor on",
         {": ModeCnt = 8", ": dwCx = 640 320"},
         0,
         [](const tPROFILE& p) {
             // ModeCnt is the index of the first record to fill, so two values at cursor 8 land in
             // records 8 and 9.
             EXPECT_EQ(p.Mode[8].dwCx, 640);
             EXPECT_EQ(p.Mode[9].dwCx, 320);
             for (int i : {7, 10, 11, 12, 13, 14, 15})
                 EXPECT_EQ(p.Mode[i].dwCx, 0) << i;
         }},
        {"DefGain is Gain[0]",
         {": ModeCnt = 0", ": DefGain = 1.5 2.5", ": Gain[0] = 3.5"},
         0,
         [](const tPROFILE& p) {
             // Both keys write the same storage: Gain[0] replaces the 1.5 in record 0, while the
             // 2.5 from DefGain stays in record 1.
             EXPECT_EQ(p.Mode[0].Gain[0], 3.5);
             EXPECT_EQ(p.Mode[1].Gain[0], 2.5);
         }},
        {"DefVsub is Vsub[0]",
         {": ModeCnt = 0", ": Vsub[0] = 11.5", ": DefVsub = 12.5"},
         0,
         [](const tPROFILE& p) { EXPECT_EQ(p.Mode[0].Vsub[0], 12.5); }},
        {"OBclamp is Clamp[0]",
         {": ModeCnt = 0", ": Clamp[0] = 1", ": OBclamp = 64"},
         0,
         [](const tPROFILE& p) { EXPECT_EQ(p.Mode[0].Clamp[0], 64.0); }},
        {"HW_MB is MULT[0]",
         {": ModeCnt = 0", ": MULT[0] = 1", ": HW_MB = 65536"},
         0,
         [](const tPROFILE& p) { EXPECT_EQ(p.Mode[0].MULT[0], 65536); }},
        {"SCP with one value fills the first word only",
         {": AFldCnt = 2", ": SCP = 1 2 3 4 5 6 7 8 9", ": SCP = 42"},
         0,
         [](const tPROFILE& p) {
             // The second SCP row replaces word 0 alone; words 1 to 8 keep the values of the first
             // row.
             EXPECT_EQ(p.afe.Fld[2].SCP[0], 42);
             EXPECT_EQ(p.afe.Fld[2].SCP[1], 2);
             EXPECT_EQ(p.afe.Fld[2].SCP[8], 9);
         }},
        {"extra values beyond an array field are ignored",
         {": APatCnt = 0", ": PT = 1 2 3"},
         0,
         [](const tPROFILE& p) {
             EXPECT_EQ(p.afe.Pat[0].PT[1], 2);
             EXPECT_EQ(p.afe.Pat[1].HTO[0], 0);
         }},
        {"extended HS set of the last entry",
         {": HScnt = 31", ": HDS[3] = 1 2 3 4 5 6", ": HS_TG_Freq = 12.5e6"},
         0,
         [](const tPROFILE& p) {
             // 31 is the highest selector taken, and the sixth value goes to index 5 of the set.
             EXPECT_EQ(p.afe.HSX[31].HDS[3][5], 6);
             EXPECT_EQ(p.afe.HSX[31].HS_TG_Freq, 12.5e6);
         }},
        {"pattern start follows the pool",
         repeat(". 1 2 3 4 5 6 7 8", 5) + std::vector<std::string>{"/RD2 20 2205"}, 0,
         [](const tPROFILE& p) {
             ASSERT_EQ(p.tg.count, 1u);
             EXPECT_STREQ(p.tg.dir[0].name, "RD2");
             // Starts count from 256 in pairs of words: the 40 words already in the pool are 20
             // pairs, so 256 + 20 = 276.
             EXPECT_EQ(p.tg.dir[0].start, 276u);
             EXPECT_EQ(p.tg.dir[0].count, 20u);
             EXPECT_EQ(p.tg.dir[0].period, 2205);
             // The pattern row reserves nothing in the pool; its 20 words would come from rows
             // after it.
             EXPECT_EQ(p.tg.pos, 40u);
         }},
        {"pattern without period",
         {"/SHT 2"},
         0,
         [](const tPROFILE& p) { EXPECT_EQ(p.tg.dir[0].period, 0); }},
        {"camera key without a value is ignored",
         {"-MinGap =", "-MinGap = x", "-Hactive = 100"},
         0,
         [](const tPROFILE& p) {
             // Both MinGap rows are answered with 0 and store nothing, and the row after them is
             // read as usual.
             EXPECT_EQ(p.params.MinGap, 0);
             EXPECT_EQ(p.params.Hactive, 100);
         }},
        {"description up to the semicolon, leading blank kept",
         {": ModeCnt = 3", ": description = Binning 2x2; comment"},
         0,
         [](const tPROFILE& p) { EXPECT_STREQ(p.Mode[3].description, " Binning 2x2"); }},
        {"description ends before a slash and is cut to 62 characters",
         {": ModeCnt = 0", ": description =" + std::string(70, 'd'), ": ModeCnt = 1", ": description =a/b"},
         0,
         [](const tPROFILE& p) {
             // The 70 characters lose their last 8 without an error, unlike names, which are
             // refused when too long.
             EXPECT_EQ(std::string(p.Mode[0].description), std::string(62, 'd'));
             EXPECT_STREQ(p.Mode[1].description, "a");
         }},
        {"tabs are blanks",
         {"-\tMinGap\t=\t4", ":\tdwCx\t=\t7\t8"},
         0,
         [](const tPROFILE& p) {
             // No ModeCnt row came first, so the cursor is still 0 and the second value belongs to
             // record 1.
             EXPECT_EQ(p.params.MinGap, 4);
             EXPECT_EQ(p.Mode[1].dwCx, 8);
         }},
        {"hexadecimal words with and without 0x",
         {": ModeCnt = 0", ": HW_Aux = 0x11 12 FFFFFFFF"},
         0,
         [](const tPROFILE& p) {
             // The second word is read as hexadecimal without a prefix: 12 gives 0x12, which is
             // 18.
             EXPECT_EQ(p.Mode[0].HW_Aux, 0x11u);
             EXPECT_EQ(p.Mode[1].HW_Aux, 0x12u);
             EXPECT_EQ(p.Mode[2].HW_Aux, 0xFFFFFFFFu);
         }},
        {"a value that does not convert ends the row",
         {": ModeCnt = 0", ": dwCx = 1 2 x 4", ": dwCy = 5 99999999999 6"},
         0,
         [](const tPROFILE& p) {
             // Values before the x are kept and the 4 behind it is dropped, though it would
             // convert.
             EXPECT_EQ(p.Mode[1].dwCx, 2);
             EXPECT_EQ(p.Mode[3].dwCx, 0);
             // 99999999999 does not fit into 32 bits and ends the row just as a word would.
             EXPECT_EQ(p.Mode[0].dwCy, 5);
             EXPECT_EQ(p.Mode[1].dwCy, 0);
         }},
        {"signs and reals as scanf reads them",
         {"-MinGain = -1.5", "-MaxGain = +6", "-Fields = +2", "-Vfield = -3", "-kVsub = 1e1"},
         0,
         [](const tPROFILE& p) {
             EXPECT_EQ(p.params.MinGain, -1.5);
             EXPECT_EQ(p.params.MaxGain, 6.0);
             EXPECT_EQ(p.params.Fields, 2);
             EXPECT_EQ(p.params.Vfield, -3);
             EXPECT_EQ(p.params.kVsub, 10.0);
         }},
        {"keys match whole: no near names, no missing '='",
         {": dwCxx = 5", ": dwCx 5", ": HS_TG = 1", "-Sensors = X", " -MinGap = 4", "; -MinGap = 4", ""},
         0,
         [](const tPROFILE& p) {
             // None of these rows is an error: unknown keys, a leading blank, a comment and an
             // empty row are answered with 0 and store nothing.
             EXPECT_EQ(p.Mode[0].dwCx, 0);
             EXPECT_EQ(p.params.Sensor[0], '\0');
             EXPECT_EQ(p.params.MinGap, 0);
         }},
        {"names of 15 characters fit",
         {"-Sensor = ABCDEFGHIJKLMNO", "/ABCDEFGHIJKLMNO 1 2", ": ModeCnt = 0", ": RP0 = A ABCDEFGHIJKLMNO"},
         0,
         [](const tPROFILE& p) {
             // 15 characters are the longest name taken; the refusal table tries 16 for the same
             // kinds of row.
             EXPECT_STREQ(p.params.Sensor, "ABCDEFGHIJKLMNO");
             EXPECT_STREQ(p.tg.dir[0].name, "ABCDEFGHIJKLMNO");
             EXPECT_STREQ(p.Mode[1].RP0, "ABCDEFGHIJKLMNO");
         }},
        {"per-mode row up to the last record",
         {": ModeCnt = 60", ": dwCx = 1 2 3 4"},
         0,
         [](const tPROFILE& p) { EXPECT_EQ(p.Mode[63].dwCx, 4); }},
    };
    for (const ParseCase& c : cases)
        run(c);
}

// Most cases need no check of their own, since run already proves that a refused row changed no
// byte.
TEST(ProfileParser, RefusesRowsOutsideTheTables) {
    // 80 rows of 8 words are 640 words, exactly the size of the pool, so one more word must be
    // refused.
    const std::vector<std::string> full_pool = repeat(". 1 2 3 4 5 6 7 8", 80);
    // Patterns of zero words fill the 32 directory entries without touching the pool, so the 33rd
    // fails on the directory limit alone.
    const std::vector<std::string> full_dir = repeat("/P 0 1", 32);
    // The limits are tried one step beyond. With 2 words stored, 638 are free and a pattern of 639
    // is refused. From cursor 60 four values fit and the fifth would need record 64. Cursor 64
    // itself is accepted, as the position behind the last record, but no value can be stored
    // there.
    const ParseCase cases[] = {
        {"pattern row with one field", {"/RD2"}, kProfileBadRow, nullptr},
        {"pattern row with a count that does not convert", {"/RD2 x 5"}, kProfileBadRow, nullptr},
        {"33rd pattern", full_dir + std::vector<std::string>{"/P 0 1"}, kProfileBadRow, nullptr},
        {"pattern longer than the pool", {". 1 2", "/P 639 1"}, kProfileBadRow, nullptr},
        {"pattern with a negative count", {"/P -1 1"}, kProfileBadRow, nullptr},
        {"pattern words beyond the pool", full_pool + std::vector<std::string>{". 9"}, kProfileBadRow,
         nullptr},
        {"pattern name of 16 characters", {"/ABCDEFGHIJKLMNOP 1 2"}, kProfileBadRow, nullptr},
        {"camera name of 16 characters", {"-Mosaic = ABCDEFGHIJKLMNOP"}, kProfileBadRow, nullptr},
        {"mode name of 16 characters",
         {": ModeCnt = 0", ": RD = A ABCDEFGHIJKLMNOP"},
         kProfileBadRow,
         nullptr},
        {"mode row past the last record", {": ModeCnt = 60", ": dwCx = 1 2 3 4 5"}, kProfileBadRow, nullptr},
        {"mode row at cursor 64", {": ModeCnt = 64", ": dwCx = 1"}, kProfileBadRow, nullptr},
        {"description at cursor 64", {": ModeCnt = 64", ": description = x"}, kProfileBadRow, nullptr},
        {"mode cursor above 64", {": ModeCnt = 65"}, kProfileBadRow, nullptr},
        {"negative mode cursor", {": ModeCnt = -1"}, kProfileBadRow, nullptr},
        {"zero fields", {": ModeCnt = 0", ": dwFields = 2 0"}, kProfileBadRow, nullptr},
        {"zero TG clock", {": ModeCnt = 0", ": TG_Freq = 0"}, kProfileBadRow, nullptr},
        {"negative TG clock", {": ModeCnt = 0", ": TG_Freq = 1e6 -1e6"}, kProfileBadRow, nullptr},
        {"TG clock not a number", {": ModeCnt = 0", ": TG_Freq = nan"}, kProfileBadRow, nullptr},
        {"zero hardware binning", {": ModeCnt = 0", ": HW_BinX = 0"}, kProfileBadRow, nullptr},
        {"HS set index 32", {": ModeCnt = 0", ": HSSEL = 32"}, kProfileBadRow, nullptr},
        {"negative field entry index", {": ModeCnt = 0", ": FSEL = -1"}, kProfileBadRow, nullptr},
        {"HS selector 32", {": HScnt = 32"}, kProfileBadRow, nullptr},
        {"AFE pattern selector -2", {": APatCnt = -2"}, kProfileBadRow, nullptr},
        {"HS row before its selector", {": HS = 1 0"}, kProfileBadRow, nullptr},
        {"extended HS row before its selector", {": HDS[0] = 1"}, kProfileBadRow, nullptr},
        {"AFE pattern row before its selector", {": HTO = 1"}, kProfileBadRow, nullptr},
        {"AFE field row before its selector", {": SCP = 1"}, kProfileBadRow, nullptr},
    };
    for (const ParseCase& c : cases)
        run(c);
}

// The rows first put something into every part looked at later, so that cleared values come from
// the reset and not from a fresh profile.
TEST(ProfileParser, ResetSetsModeDefaultsAndClearsPatterns) {
    auto prof = NewProfile();
    std::string rows[] = {": ModeCnt = 5", "/P 2 3", ". 7 8", ": HScnt = 1", ": dwCx = 9"};
    for (std::string& r : rows)
        ASSERT_EQ(ProfileParseLine(prof.get(), r.data()), 0);
    ProfileParseLine(prof.get(), nullptr);
    EXPECT_EQ(prof->ModeCnt, 5); // the cursor survives a reset
    // Mode values outlive the reset as the cursor does; just the fields checked in the loop below
    // get their defaults.
    EXPECT_EQ(prof->Mode[5].dwCx, 9);
    EXPECT_EQ(prof->tg.count, 0u);
    EXPECT_EQ(prof->tg.pos, 0u);
    EXPECT_EQ(prof->tg.pool[0], 0u);
    EXPECT_EQ(prof->tg.dir[0].name[0], '\0');
    // -1 means no entry is selected, so value rows for these tables are refused until a selector
    // row comes.
    EXPECT_EQ(prof->afe.HScnt, -1);
    EXPECT_EQ(prof->afe.APatCnt, -1);
    EXPECT_EQ(prof->afe.AFldCnt, -1);
    // The defaults must reach all records, not just the one under the cursor.
    for (const tMODE& m : prof->Mode) {
        EXPECT_EQ(m.minCy, 32);
        EXPECT_EQ(m.swBinX, 1);
        EXPECT_EQ(m.swBinY, 1);
        EXPECT_EQ(m.CH_REV, 2u);
        EXPECT_EQ(m.HblackR, -1);
        EXPECT_EQ(m.HgapR, -1);
        EXPECT_EQ(m.Hshift, -1);
    }
}

// The row is changed in the caller's buffer, so the test looks at the text as well as at the
// stored name.
TEST(ProfileParser, TabsTurnIntoBlanksUpToTheFirstHighByte) {
    auto prof = NewProfile();
    std::string row = "-Sensor\t=\tA\xC4\tB";
    ASSERT_EQ(ProfileParseLine(prof.get(), row.data()), 0);
    // The two tabs before the byte 0xC4 became blanks and the one behind it stayed. That tab still
    // ends the name, as the next check shows.
    EXPECT_EQ(row, "-Sensor = A\xC4\tB");
    EXPECT_STREQ(prof->params.Sensor, "A\xC4");
}

} // namespace
