// Bad-pixel lists: text to records, the choice of correction pixels and the correction of a
// frame with planted defects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text_rows.h"
#include "image/bad_pixel_list.h"

namespace {

// Four header lines are as many as the parser wants before it takes an unknown line as the end of
// the list. With three, as one case below shows, the same line fails with status 30.
constexpr const char* kHeader = "TOLBANE EV76C560\nSerial Number : 00001234\nVAB : 7.5\nActive area\n";

// Parses in its constructor and frees the records in its destructor, so a test can read status,
// list and camera until the object goes out of scope. The default camera shifts positions by 3 and
// 5: a point at 1, 2 is stored as 4, 7. Don't copy an object, as both destructors would free the
// same block.
struct Parsed {
    BADPIXELSTATISTICS list{};
    BplCameraValues camera{3, 5, 4, 1, 0};
    int32_t status = -1;
    Parsed(const char* text, uint32_t color = 0, uint32_t columnHeight = 4) {
        // Has to be set before the parse, which writes one record per row for each listed column.
        camera.columnHeight = columnHeight;
        status = ParseBadPixelText(text, list, color, camera, GetRow);
    }
    // A refused text leaves entries null here, and free accepts null.
    ~Parsed() { std::free(list.entries); }
    // Gives flags, x and y of the records, stop record included, in a form that gtest can compare
    // and print. A refused text gives an empty result because of the null check in the loop.
    std::vector<std::vector<uint32_t>> Entries() const {
        std::vector<std::vector<uint32_t>> v;
        for (uint32_t i = 0; list.entries && i < list.entry_count; ++i)
            v.push_back({list.entries[i].flags, list.entries[i].x, list.entries[i].y});
        return v;
    }
};

using E = std::vector<std::vector<uint32_t>>;

// Walks one text through all three sections. The second tokens of the point lines show that case
// does not matter, the blank lines are skipped, and the point after "end of list" must leave no
// record.
TEST(BadPixelText, AWholeListBecomesRecords) {
    const std::string text = std::string(kHeader) +
                             "DoBPCauto : 1\n\n  \t\r\n"
                             "COLUMNS total : 1\nColumn at 7\n"
                             "CLUSTERS total : 2\nCluster at (10, 10)\n10, 10\n11, 10\n"
                             "Cluster at (20, 1)\n20, 1\n"
                             "POINTS total : 3\nDark Point at 1, 2\nhighdpix point AT 3, 4\nBright Point at 5, 6\n"
                             "end of list\nDark Point at 9, 9\n";
    Parsed p(text.c_str(), 1);
    ASSERT_EQ(p.status, 0);
    EXPECT_STREQ(p.list.sensor, "EV76C560");
    EXPECT_STREQ(p.list.serial, "00001234");
    EXPECT_FLOAT_EQ(p.list.vab, 7.5f);
    EXPECT_EQ(p.list.color, 1u);
    EXPECT_EQ(p.camera.activeArea, 1u);
    EXPECT_EQ(p.camera.doBPC, 1u);
    EXPECT_EQ(p.list.columns_total, 1u);
    EXPECT_EQ(p.list.clusters_total, 2u);
    EXPECT_EQ(p.list.cluster_pixels, 3u);
    EXPECT_EQ(p.list.points_total, 3u);
    // Column 7 becomes x = 7 + 3 = 10 with y = 5 to 8, one record for each of the 4 rows. The
    // "Cluster at" lines give no record of their own, just the member lines below them. The last
    // record is the stop entry, which holds the shifted origin 3, 5.
    EXPECT_EQ(p.Entries(), (E{{6, 10, 5}, {6, 10, 6}, {6, 10, 7}, {6, 10, 8},
                              {18, 13, 15}, {18, 14, 15}, {18, 23, 6},
                              {34, 4, 7}, {66, 6, 9}, {130, 8, 11}, {1, 3, 5}}));
    // 4 column rows, 3 cluster pixels, 3 points and the stop entry.
    EXPECT_EQ(p.list.entry_count, 11u);
}

// Each case pairs a text with its status and the exact records left behind. Status 30 goes with no
// records at all, while a list that ends early but is accepted still closes with the stop entry
// {1, 3, 5}.
TEST(BadPixelText, EdgesOfTheFormat) {
    struct Case {
        const char* name;
        std::string text;
        int32_t status;
        E entries;
    };
    const std::string h = kHeader;
    // In the last case -4 + 3 and -6 + 5 both give -1, stored unsigned as 0xFFFFFFFF, so such a
    // point is accepted and lies far outside a frame. The cluster case shows that a section may be
    // left by the header of the next one, without a blank line.
    const Case cases[] = {
        {"zero totals open no section", h + "COLUMNS total : 0\nCLUSTERS total : 0\nPOINTS total : 0\nDark Point at 1, 1\n",
         0, {{1, 3, 5}}},
        {"cluster members end at a header line",
         h + "CLUSTERS total : 1\nCluster at 0\n1, 1\nPOINTS total : 1\nBright Point at 2, 2\n", 0,
         {{18, 4, 6}, {130, 5, 7}, {1, 3, 5}}},
        {"a point line with one number", h + "POINTS total : 1\nBright Point at 5\n", 30, {}},
        {"three header lines then an unknown line", "TOLBANE X\nVAB : 1\nActive area\nhello\n", 30, {}},
        {"four header lines then an unknown line ends the list", h + "hello\nDark Point at 1, 1\n", 0, {{1, 3, 5}}},
        {"a column section holds only column lines", h + "COLUMNS total : 2\nColumn at 1\nDark Point at 1, 1\n",
         30, {}},
        {"a cluster section opens with a cluster line", h + "CLUSTERS total : 1\n1, 1\n", 30, {}},
        {"a sensor line needs two tokens", "#\n", 30, {}},
        {"an unreadable total", h + "POINTS total : many\n", 30, {}},
        {"a number beyond 32 bits", h + "POINTS total : 1\nDark Point at 99999999999, 1\n", 30, {}},
        {"a text ending inside a section keeps what was read", h + "POINTS total : 5\nDark Point at 0, 0\n", 0,
         {{34, 3, 5}, {1, 3, 5}}},
        {"# before Active area", "#Not Active area\nVAB 1\nTOLBANE a\nSerial Number 5\nPOINTS total 0\n", 0,
         {{1, 3, 5}}},
        {"negative coordinates wrap", h + "POINTS total : 1\nDark Point at -4, -6\n", 0,
         {{34, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 3, 5}}},
    };
    // Records are compared for failing cases as well, so a parse that fails halfway and leaves a
    // partial list is caught.
    for (const Case& c : cases) {
        Parsed p(c.text.c_str());
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_EQ(p.Entries(), c.entries) << c.name;
    }
    // The '#' line supplies the sensor name from its second token, "Active", and the later "Image
    // Sensor Solutions" line does not replace it. The same '#' line also turns activeArea to 0.
    Parsed sharp("#Not Active area\nVAB 1\nImage Sensor Solutions\nSerial Number 5\n");
    EXPECT_EQ(sharp.camera.activeArea, 0u);
    EXPECT_STREQ(sharp.list.sensor, "Active");
    // A null text counts as an empty list, not as an error: status 0 and the stop entry alone.
    Parsed none(nullptr);
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.Entries(), (E{{1, 3, 5}}));
}

// Column records scale with the camera's column height, not with anything in the text. Height 0
// drops both columns yet the point after them is still read; height 1000 gives 2 x 1000 rows + 1
// point + 1 stop entry = 2002.
TEST(BadPixelText, ColumnsFollowTheColumnHeight) {
    const std::string text = std::string(kHeader) + "COLUMNS total : 2\nColumn at 1\nColumn at 2\nPOINTS total 1\n"
                                                    "Dark Point at 0, 0\n";
    Parsed flat(text.c_str(), 0, 0);
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(flat.Entries(), (E{{34, 3, 5}, {1, 3, 5}}));
    Parsed tall(text.c_str(), 0, 1000);
    EXPECT_EQ(tall.list.entry_count, 2002u);
}

// A failed parse must leave the caller's list as it was, pointer and totals alike. The old entries
// sit on the stack, so this test uses a plain list and not Parsed, whose destructor would call
// free on them.
TEST(BadPixelText, AHugeListIsRefusedAndTheOldListStays) {
    std::string text = std::string(kHeader) + "COLUMNS total : 9\n";
    for (int i = 0; i < 9; ++i)
        text += "Column at 1\n";
    BADPIXEL old[1] = {{1, 0, 0, 0, {}, {}}};
    BADPIXELSTATISTICS list{};
    list.entries = old;
    list.entry_count = 1;
    list.points_total = 77;
    // One column of this height fits under the limit, two do not.
    BplCameraValues camera{0, 0, kMaxBplEntries / 2 + 1, 0, 0}; // the second column is refused
    EXPECT_EQ(ParseBadPixelText(text.c_str(), list, 0, camera, GetRow), 31);
    // At this height the first column is already too large. A 32-bit sum would wrap, 1 +
    // 0xFFFFFFFF being 0, so the limit has to hold without relying on such a sum.
    camera.columnHeight = 0xFFFFFFFFu;
    EXPECT_EQ(ParseBadPixelText(text.c_str(), list, 0, camera, GetRow), 31);
    EXPECT_EQ(list.entries, old);
    EXPECT_EQ(list.points_total, 77u);
    // The format error takes a different way out than the size limit, and must keep the old list
    // too.
    EXPECT_EQ(ParseBadPixelText("#\n", list, 0, camera, GetRow), 30);
    EXPECT_EQ(list.entries, old);
}

// str_match wants all words of the keyword but accepts them in another order and case. get_itok
// counts tokens from 1 and splits at commas as well as spaces, so in "Dark Point at -12, +7" the
// numbers are tokens 4 and 5.
TEST(BadPixelText, KeywordsAndTokens) {
    EXPECT_TRUE(str_match("at point DARK: 1, 2", "Dark Point at"));
    EXPECT_FALSE(str_match("Dark Pint at", "Dark Point at"));
    int32_t v = 0;
    EXPECT_TRUE(get_itok("Dark Point at -12, +7", 4, &v));
    EXPECT_EQ(v, -12);
    EXPECT_TRUE(get_itok("Dark Point at -12, +7", 5, &v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(get_itok("Dark Point at -12", 5, &v));
    EXPECT_FALSE(get_itok("Dark Point at x12", 4, &v));
    // Digits followed by letters still give a number, whereas letters first, as in "x12", do not.
    EXPECT_TRUE(get_itok("12abc", 1, &v));
    EXPECT_EQ(v, 12);
}

// A list of single points at the given sensor positions, closed by the stop entry.
struct PointList {
    // Owns the records that list.entries points into. A test that inserts here must set
    // list.entries and list.entry_count again, since growth can move the storage.
    std::vector<BADPIXEL> entries;
    BADPIXELSTATISTICS list{};
    // The points share one flags value and start with n = 0, so they have no correction pixels
    // until EvaluateCorrectionPixels or the test itself fills them in.
    PointList(std::initializer_list<std::pair<uint32_t, uint32_t>> points, uint32_t flags = BP_DARK | BP_CORRECT) {
        for (auto [x, y] : points)
            entries.push_back({flags, x, y, 0, {}, {}});
        entries.push_back({BP_STOP, 0, 0, 0, {}, {}});
        list.points_total = static_cast<uint32_t>(points.size());
        // Counts the stop entry, unlike points_total above.
        list.entry_count = static_cast<uint32_t>(entries.size());
        // Taken after the last push_back, because an earlier pointer could be left dangling by a
        // reallocation.
        list.entries = entries.data();
    }
    // Reads the first n offsets in stored order; slots from n on hold no chosen pixel.
    std::vector<std::pair<int32_t, int32_t>> Offsets(size_t i) const {
        std::vector<std::pair<int32_t, int32_t>> v;
        for (uint32_t k = 0; k < entries[i].n; ++k)
            v.emplace_back(entries[i].dx[k], entries[i].dy[k]);
        return v;
    }
};

using Offsets = std::vector<std::pair<int32_t, int32_t>>;

// The expected order is right, left, below, above, with a candidate left out when it is outside
// the mode or itself listed. Point (4, 5) loses its right neighbour (5, 5) and keeps the other
// three.
TEST(CorrectionPixels, NeighboursInsideTheModeAndNotListed) {
    const BplModeGeometry mode{16, 12, 1, 0, 0};
    PointList mono({{5, 5}, {4, 5}, {6, 5}, {0, 0}});
    ASSERT_EQ(EvaluateCorrectionPixels(mono.list, 0, mode), 0);
    EXPECT_EQ(mono.Offsets(0), (Offsets{{0, 1}, {0, -1}})); // both horizontal neighbours listed
    EXPECT_EQ(mono.Offsets(1), (Offsets{{-1, 0}, {0, 1}, {0, -1}}));
    EXPECT_EQ(mono.Offsets(3), (Offsets{{1, 0}, {0, 1}}));

    // With colour set the step is 2, which reaches the next sample of the same filter colour. From
    // (0, 6) the left one would be at -2; from (15, 11) the right and lower ones would be at 17
    // and 13, past the 16 x 12 mode.
    PointList colour({{0, 6}, {15, 11}});
    ASSERT_EQ(EvaluateCorrectionPixels(colour.list, 1, mode), 0);
    EXPECT_EQ(colour.Offsets(0), (Offsets{{2, 0}, {0, 2}, {0, -2}}));
    EXPECT_EQ(colour.Offsets(1), (Offsets{{-2, 0}, {0, -2}}));

    // Scale 2 puts sensor position (4, 4) at (2, 2) of the 4 x 4 mode, where all four neighbours
    // fit. Unscaled it would lie outside.
    PointList scaled({{4, 4}});
    ASSERT_EQ(EvaluateCorrectionPixels(scaled.list, 0, BplModeGeometry{4, 4, 2, 0, 0}), 0);
    EXPECT_EQ(scaled.Offsets(0), (Offsets{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}));

    // An origin outside the active area: marks and candidates both relative to it.
    PointList shifted({{12, 10}, {13, 10}});
    // With origin 10, 10 the points become (2, 0) and (3, 0), so the first has no row above and
    // its right neighbour is listed.
    ASSERT_EQ(EvaluateCorrectionPixels(shifted.list, 0, BplModeGeometry{16, 12, 1, 10, 10}), 0);
    EXPECT_EQ(shifted.Offsets(0), (Offsets{{-1, 0}, {0, 1}}));

    // With the point total at 0 and the other totals unset, the call succeeds and leaves n at 0,
    // though (1, 1) has neighbours inside the mode.
    PointList columnsOnly({{1, 1}}, BP_COLUMN | BP_CORRECT);
    columnsOnly.list.points_total = 0;
    ASSERT_EQ(EvaluateCorrectionPixels(columnsOnly.list, 0, mode), 0);
    EXPECT_EQ(columnsOnly.entries[0].n, 0u);
}

// A 12 x 8 frame of 16-bit samples, value 100 + column, in either line layout.
struct TestLines {
    // Declared before frame on purpose: members are initialised in this order, and frame takes
    // samples.data().
    std::vector<uint16_t> samples;
    BplFrame frame;
    explicit TestLines(bool plain) : samples(12 * 8), frame{samples.data(), 12, 8, plain, false} {
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 12; ++c)
                At(c, r) = static_cast<uint16_t>(100 + c);
    }
    // In the split layout even columns fill the first 6 samples of a line and odd ones the last 6,
    // so column 5 is at 6 + 2 = 8. Tests address pixels through this and need not know the layout.
    uint16_t& At(uint32_t c, uint32_t r) {
        return samples[r * 12 + (frame.plainRows ? c : (c & 1) * 6 + c / 2)];
    }
};

// Placement for a frame that matches the sensor one to one. It ignores its rule argument, which is
// why the tests pass nullptr.
void Identity(const void*, uint32_t x, uint32_t y, uint32_t* c, uint32_t* r) {
    *c = x;
    *r = y;
}

// Runs choice and correction together, once per line layout. Since a sample is 100 + its column,
// the expected means can be read off the neighbours' columns.
TEST(BadPixelCorrection, PlantedDefectsGetTheMeanOfTheirCorrectionPixels) {
    for (bool plain : {true, false}) {
        TestLines f(plain);
        // A single pixel, a cluster of two, a column at each edge (all rows of columns 0 and 11).
        PointList list({{5, 3}, {8, 4}, {9, 4}});
        for (uint32_t r = 0; r < 8; ++r) {
            // Inserted in front of the last element so that the stop entry stays last.
            list.entries.insert(list.entries.end() - 1, {BADPIXEL{BP_COLUMN | BP_CORRECT, 0, r, 0, {}, {}},
                                                         BADPIXEL{BP_COLUMN | BP_CORRECT, 11, r, 0, {}, {}}});
        }
        list.entries.insert(list.entries.end() - 1, BADPIXEL{BP_DARK, 2, 2, 0, {}, {}}); // not to be corrected
        list.list.entries = list.entries.data();
        list.list.entry_count = static_cast<uint32_t>(list.entries.size());
        // Plants the defects after all entries are in place. A listed neighbour wrongly used in a
        // mean would pull 4000 into it.
        for (BADPIXEL& e : list.entries)
            if (!(e.flags & BP_STOP)) f.At(e.x, e.y) = 4000;
        ASSERT_EQ(EvaluateCorrectionPixels(list.list, 0, BplModeGeometry{12, 8, 1, 0, 0}), 0);
        ASSERT_EQ(CorrectFrame(list.list, f.frame, Identity, nullptr), 0);
        EXPECT_EQ(f.At(5, 3), (104 + 106 + 105 + 105) / 4);
        EXPECT_EQ(f.At(8, 4), (107 + 108 + 108) / 3); // left, below, above
        EXPECT_EQ(f.At(9, 4), (110 + 109 + 109) / 3);
        for (uint32_t r = 0; r < 8; ++r) {
            // Along an edge column the pixels above and below are listed too, which leaves one
            // usable neighbour, in column 1 or 10.
            EXPECT_EQ(f.At(0, r), 101) << r;
            EXPECT_EQ(f.At(11, r), 110) << r;
        }
        // This entry lacks BP_CORRECT, so its planted value must survive.
        EXPECT_EQ(f.At(2, 2), 4000);
        EXPECT_EQ(f.At(6, 3), 106);
    }
}

TEST(BadPixelCorrection, MeansDropTheFractionAndOutsideNeighboursDoNotCount) {
    TestLines f(true);
    f.At(3, 3) = 100, f.At(4, 3) = 101, f.At(3, 4) = 101;
    PointList list({{3, 2}, {11, 7}});
    // Offsets are written by hand, without EvaluateCorrectionPixels, to reach the rounding and the
    // bounds check of CorrectFrame directly. The three samples give 302 / 3 = 100.67, stored as
    // 100.
    list.entries[0].n = 3;
    const int32_t dx[] = {0, 1, 0}, dy[] = {1, 1, 2};
    std::copy(dx, dx + 3, list.entries[0].dx);
    std::copy(dy, dy + 3, list.entries[0].dy);
    list.entries[1].n = 2; // both neighbours outside the frame
    list.entries[1].dx[0] = 1;
    list.entries[1].dy[1] = 1;
    ASSERT_EQ(CorrectFrame(list.list, f.frame, Identity, nullptr), 0);
    EXPECT_EQ(f.At(3, 2), 100);
    // The offsets lead to column 12 and row 8 of a 12 x 8 frame. With nothing left to average, the
    // pixel keeps its old value and no division by zero occurs.
    EXPECT_EQ(f.At(11, 7), 111);
    BADPIXELSTATISTICS empty{};
    EXPECT_EQ(CorrectFrame(empty, f.frame, Identity, nullptr), 11);
    f.frame.data = nullptr;
    EXPECT_EQ(CorrectFrame(list.list, f.frame, Identity, nullptr), 11);
}

// Half of 100 is 50, so column 5 is at 50 + 2 = 52 and column 7 at 53, while column 6 is at 3.
// Read as a plain line, index 52 would keep its 9.
TEST(BadPixelCorrection, SplitLinesAddressOddColumnsInTheSecondHalf) {
    std::vector<uint16_t> line(100, 0);
    line[52] = 9; // column 5
    line[3] = 5;  // column 6
    line[53] = 7; // column 7
    PointList list({{5, 0}});
    list.entries[0].n = 2;
    list.entries[0].dx[0] = 2;
    list.entries[0].dx[1] = 1;
    ASSERT_EQ(CorrectFrame(list.list, BplFrame{line.data(), 100, 1, false, false}, Identity, nullptr), 0);
    EXPECT_EQ(line[52], 6); // (7 + 5) / 2
}

// Checks the placement functions alone, with small rules whose results can be worked out by hand.
// Results are unsigned, so a position before the frame shows up as a huge number, which a single
// upper bound can reject.
TEST(BadPixelCorrection, FamilyRulesPlaceSensorPositionsInTheFrame) {
    uint32_t c, r;
    const BplZaRule za{10, 2, 1, 2};
    PlaceZa(&za, 7, 45, &c, &r); // (45 - 20) / 2 = 12, moved to odd
    EXPECT_EQ(c, 7u);
    EXPECT_EQ(r, 13u);
    PlaceZa(&za, 7, 2, &c, &r); // above the partial window: wraps outside
    EXPECT_GT(r, 1000000u);
    const BplZeRule ze{2, 2, 3};
    // 9 / 2 drops to 4, and 20 / 2 - 3 gives 7.
    PlaceZe(&ze, 9, 20, &c, &r);
    EXPECT_EQ(c, 4u);
    EXPECT_EQ(r, 7u);
    const BplZgRule zg{false, 1, 1, 2, 3, 4, 5, 6, 1, 7, 8, 0, 0};
    PlaceZg(&zg, 10, 30, &c, &r); // 10 + 2 - 4; 30 + 6 - 1 - 8 - 5 + 3
    EXPECT_EQ(c, 8u);
    EXPECT_EQ(r, 25u);
    const BplZgRule raw{true, 2, 2, 0, 0, 1, 2, 0, 0, 0, 0, 3, 4};
    PlaceZg(&raw, 20, 30, &c, &r); // 10 - 3 - 1; 15 - 4 - 2
    EXPECT_EQ(c, 6u);
    EXPECT_EQ(r, 9u);
    // Zeroed first, so fields not set below add nothing to the sums.
    BplZfRule zf{};
    zf.hb = zf.vb = zf.m = 1;
    zf.hs = 2, zf.hsRef = 4, zf.vs = 1, zf.vsRef = 3, zf.vo = 2, zf.ra = 1, zf.rb = 3, zf.rc = 2, zf.f0 = 1;
    PlaceZf(&zf, 10, 20, &c, &r); // 10 + 4 - 2; 20 + 2 + 2 - 1 - 3 - 1
    EXPECT_EQ(c, 12u);
    EXPECT_EQ(r, 19u);
    // The values set above stay in force; the second call differs in the colour flag, two fields
    // and the column.
    zf.colour = true;
    zf.hb = zf.vb = 2;
    PlaceZf(&zf, 11, 20, &c, &r); // (11 + 2 - 3) / 2 = 5 (odd: kept); (22 / 2) + 2 - 4 = 9 -> 8, - 1
    EXPECT_EQ(c, 5u);
    EXPECT_EQ(r, 7u);
}

} // namespace
