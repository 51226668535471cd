// The ze frame's line placement (gap rows given back, first and last window lines copied into
// them), column repair at the window's edges, and the descrambling's reach.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "families/ze/ze_lines.h"
#include "families/ze/ze_scramble.h"

namespace {

struct Placement {
    std::vector<std::vector<uint32_t>> rowsOfLine; // rows each source line went to, in order
    std::vector<int> lineOfRow;                    // -1: row never written
};

Placement Place(const ZeLineLayout& layout, uint32_t lines) {
    Placement p;
    p.rowsOfLine.resize(lines);
    p.lineOfRow.assign(layout.total, -1);
    ZePlaceLines(layout, lines, [&](const ZeRowWrite& w) {
        p.rowsOfLine[w.line].push_back(w.row);
        ASSERT_LT(w.row, layout.total);
        p.lineOfRow[w.row] = int(w.line);
    });
    return p;
}

TEST(ZeLinePlacement, TheTopGapIsGivenBackAndFilledWithTheFirstWindowLines) {
    // VgapT 0, VblackT 4, MinGap 2: the window starts at row 6; 10 window rows, a 2-row bottom gap.
    const ZeLineLayout layout{4, 16, 2, 6, 20};
    const Placement p = Place(layout, 40);
    for (uint32_t line = 0; line < 4; ++line)
        EXPECT_EQ(p.rowsOfLine[line], std::vector<uint32_t>{line}) << line;
    EXPECT_EQ(p.rowsOfLine[4], (std::vector<uint32_t>{4, 6}));
    EXPECT_EQ(p.rowsOfLine[5], (std::vector<uint32_t>{5, 7}));
    EXPECT_EQ(p.rowsOfLine[6], std::vector<uint32_t>{8});
    // The last window lines (rows 14 and 15) are copied into the bottom gap, rows 16 and 17.
    EXPECT_EQ(p.rowsOfLine[12], (std::vector<uint32_t>{16, 14}));
    EXPECT_EQ(p.rowsOfLine[13], (std::vector<uint32_t>{17, 15}));
    EXPECT_EQ(p.rowsOfLine[14], std::vector<uint32_t>{18});
    EXPECT_EQ(p.rowsOfLine[15], std::vector<uint32_t>{19});
    EXPECT_TRUE(p.rowsOfLine[16].empty()); // the frame is full
    for (uint32_t row = 0; row < layout.total; ++row)
        EXPECT_NE(p.lineOfRow[row], -1) << "row " << row << " left empty";
}

TEST(ZeLinePlacement, ModesWithGapRowsOfTheirOwnOrTooFewLinesInsertNothingOrStop) {
    struct Case {
        const char* name;
        ZeLineLayout layout;
        uint32_t lines;
        std::vector<int> lineOfRow;
    } cases[] = {
        {"gaps in the data", {kNoZone, kNoZone, 2, 3, 6}, 10, {0, 1, 2, 3, 4, 5}},
        {"bottom gap only", {kNoZone, 4, 2, 1, 7}, 10, {0, 1, 2, 3, 2, 3, 4}},
        {"source runs out", {2, 8, 2, 4, 10}, 3, {0, 1, 2, -1, 2, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Place(c.layout, c.lines).lineOfRow, c.lineOfRow);
    }
}

TEST(ZeColumnRepair, EdgeColumnsRepeatTheirNeighboursInBothHalvesOnlyWithoutAGap) {
    // 16 samples: even half 0..7, odd half 8..15; window from Horigin 4, 8 wide: x = 2 and 6.
    std::vector<uint16_t> row(16);
    for (uint16_t i = 0; i < 16; ++i)
        row[i] = uint16_t(100 + i);
    std::vector<uint16_t> both = row;
    ZeRepairColumns(both.data(), 16, 8, 4, 8, false, false);
    EXPECT_EQ(both[1], 102);
    EXPECT_EQ(both[6], 105);
    EXPECT_EQ(both[9], 110);
    EXPECT_EQ(both[14], 113);
    std::vector<uint16_t> gaps = row;
    ZeRepairColumns(gaps.data(), 16, 8, 4, 8, true, true);
    EXPECT_EQ(gaps, row);
    // An edge past the row is left alone and nothing is written outside it.
    std::vector<uint16_t> narrow(row.begin(), row.begin() + 10), expected = narrow;
    ZeRepairColumns(narrow.data(), 10, 8, 4, 40, false, false);
    expected[1] = expected[2];
    EXPECT_EQ(narrow, expected);
}

TEST(ZeDescramble, PrefixAndPacketsUseTheTableFromItsStartAndStayInsideTheData) {
    const LfsrTable& t = ze_LfsrTable();
    EXPECT_NE(t[1], t[0]);
    for (uint32_t packet : {512u, 1024u}) {
        SCOPED_TRACE(packet);
        const uint32_t prefix = packet - 16;
        // A payload of 2000 bytes: the prefix, then whole packets up to (2016 + packet) / packet - 1.
        const uint32_t blocks = (2016 + packet) / packet - 1;
        std::vector<uint8_t> data(prefix + blocks * packet + 64, 0);
        ze_Descramble(data, 2016, packet, prefix);
        std::vector<uint16_t> words(data.size() / 2);
        std::memcpy(words.data(), data.data(), data.size() & ~size_t(1));
        for (uint32_t j = 0; j < prefix / 2; ++j)
            ASSERT_EQ(words[j], t[j]) << j;
        for (uint32_t b = 0; b < blocks; ++b)
            for (uint32_t j = 0; j < packet / 2; ++j)
                ASSERT_EQ(words[prefix / 2 + b * packet / 2 + j], t[j]) << b << " " << j;
        for (size_t j = prefix / 2 + blocks * packet / 2; j < words.size(); ++j)
            ASSERT_EQ(words[j], 0) << "past the last packet: " << j;
        // Data that ends inside a packet is descrambled up to its end, not past it.
        std::vector<uint8_t> cut(prefix + 100 + 32, 0xAA);
        ze_Descramble(std::span(cut).first(prefix + 100), 2016, packet, prefix);
        EXPECT_EQ(cut[prefix + 99] ^ 0xAA, uint8_t(t[49] >> 8));
        EXPECT_EQ(cut[prefix + 100], 0xAA);
    }
    std::vector<uint8_t> untouched(600, 7);
    ze_Descramble(untouched, 500, 700, 0);
    ze_Descramble(untouched, 500, 512, 600);
    EXPECT_EQ(untouched, std::vector<uint8_t>(600, 7));
}

} // namespace
