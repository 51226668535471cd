/*
 * Reads texts to their end with GetRow and compares the rows, then tries missing arguments and the
 * blank search of skip_ws. GetRow returns the position to go on from, or null when no row is left,
 * which is what ends the loop in rows_of.
 */
#include "platform/text_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> rows_of(const char* text, int size) {
    std::vector<std::string> rows;
    // Filled with 'x' so that a row left without its terminator would show.
    std::vector<char> row(size > 0 ? size : 1, 'x');
    for (const char* t = text; (t = GetRow(t, row.data(), size)) != nullptr;)
        rows.emplace_back(row.data());
    return rows;
}

struct RowCase {
    const char* name;
    const char* text;
    int size;
    std::vector<std::string> rows;
};

TEST(GetRow, SplitsLinesAtEveryLineEnding) {
    const std::string long_line(300, 'a');
    // Needs its own variable, because the case keeps just a pointer into it.
    const std::string long_text = long_line + "\nb";
    // One byte goes to the terminator: 256 bytes hold 255 characters, 2 bytes hold one, and 1 byte
    // gives an empty row.
    const RowCase cases[] = {
        {"lf", "a\nbc\n", 256, {"a", "bc"}},
        {"crlf", "a\r\nbc\r\n", 256, {"a", "bc"}},
        {"cr", "a\rbc", 256, {"a", "bc"}},
        {"empty lines skipped", "\n\r\n\na\n\n\nb", 256, {"a", "b"}},
        {"last line without end", "a\nlast", 256, {"a", "last"}},
        {"blank row kept for skip_ws", "a\n \t\nb", 256, {"a", " \t", "b"}},
        {"empty text", "", 256, {}},
        {"only line ends", "\r\n\n\r", 256, {}},
        {"long line cut, rest dropped", long_text.c_str(), 256, {std::string(255, 'a'), "b"}},
        {"tiny buffer", "abc\nd", 2, {"a", "d"}},
        {"one-byte buffer", "abc", 1, {""}},
    };
    for (const RowCase& c : cases)
        EXPECT_EQ(rows_of(c.text, c.size), c.rows) << c.name;
}

TEST(GetRow, RefusesMissingTextOrBuffer) {
    char row[8] = "x";
    EXPECT_EQ(GetRow(nullptr, row, sizeof row), nullptr);
    // The old content is cleared even though there was no text to read.
    EXPECT_STREQ(row, "");
    EXPECT_EQ(GetRow("a", nullptr, 8), nullptr);
    EXPECT_EQ(GetRow("a", row, 0), nullptr);
}

TEST(SkipWs, FindsFirstNonBlankOrNone) {
    const char* s = " \t x ";
    EXPECT_EQ(skip_ws(s), s + 3);
    EXPECT_EQ(skip_ws("x"), std::string("x"));
    EXPECT_EQ(skip_ws(" \t "), nullptr);
    EXPECT_EQ(skip_ws(""), nullptr);
    EXPECT_EQ(skip_ws(nullptr), nullptr);
}

} // namespace
