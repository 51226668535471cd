/*
 * Runs the line copiers that sort the samples of one raw colour line into the two halves of a
 * destination line, each in a SIMD and a plain version. Short hand-written lines first pin down
 * where each sample lands, with the second half starting at half the pitch. The table of kinds
 * then gives the copiers one common signature, so that random lines of many lengths can be
 * compared between the versions and bad arguments tried on both. Lengths are passed in bytes of
 * 16-bit samples, even where the source has one byte per sample.
 */
#include "families/color_line_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "families/guarded_buffer.h"

namespace {

using Copy = bool (*)(void* dst1, void* dst2, const void* src, uint32_t pitch, int32_t bytes);

struct Kind {
    const char* name;
    Copy simd;
    Copy plain;
    // Sizes the source buffer only; the length passed to the copier stays at two bytes per sample.
    size_t sourceBytesPerSample;
    size_t (*halfSamples)(size_t samples); // samples in each half of a destination line
    bool twoLines;
};

// The lambdas drop the second destination so that one-line copiers fit Copy. The last kind writes
// two lines: 16 samples give 16 / 8 * 2 = 4 per half, in four halves.
const Kind kKinds[] = {
    {"xmmcpyColor",
     [](void* d, void*, const void* s, uint32_t p, int32_t b) { return xmmcpyColor(d, s, p, b); },
     [](void* d, void*, const void* s, uint32_t p, int32_t b) { return xmmcpyColor_C(d, s, p, b); }, 2,
     [](size_t n) { return (n + 1) / 2; }, false},
    {"xmmcpyColor8to16",
     [](void* d, void*, const void* s, uint32_t p, int32_t b) { return xmmcpyColor8to16(d, s, p, b); },
     [](void* d, void*, const void* s, uint32_t p, int32_t b) { return xmmcpyColor8to16_C(d, s, p, b); }, 1,
     [](size_t n) { return (n + 1) / 2; }, false},
    {"xmmcpyColor2CH",
     [](void* d, void*, const void* s, uint32_t p, int32_t b) { return xmmcpyColor2CH(d, s, p, b); },
     [](void* d, void*, const void* s, uint32_t p, int32_t b) { return xmmcpyColor2CH_C(d, s, p, b); }, 2,
     [](size_t n) { return n / 4 * 2; }, false},
    {"xmmcpyColor4CH", xmmcpyColor4CH, xmmcpyColor4CH_C, 2, [](size_t n) { return n / 8 * 2; }, true},
};

// Copies the bytes out, so p needs no 16-bit alignment; count is in samples, not bytes.
std::vector<uint16_t> Words(const uint8_t* p, size_t count) {
    std::vector<uint16_t> words(count);
    std::memcpy(words.data(), p, 2 * count);
    return words;
}

using W = std::vector<uint16_t>;

// Six samples need only 12 bytes, but the pitch is 16: the odd samples must start at byte 8, not
// directly after the three even ones at byte 6.
TEST(ColorLineCopy, SplitsSixSamplesIntoHalves) {
    const uint16_t line[] = {0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
    for (auto copy : {xmmcpyColor, xmmcpyColor_C}) {
        GuardedBuffer dst(16, 0);
        ASSERT_TRUE(copy(dst.data(), line, 16, sizeof line));
        EXPECT_EQ(Words(dst.data(), 3), (W{0xA, 0xC, 0xE}));
        EXPECT_EQ(Words(dst.data() + 8, 3), (W{0xB, 0xD, 0xF}));
    }
}

TEST(ColorLineCopy, WidensEightBitSamples) {
    const uint8_t line[] = {0x01, 0xF2, 0x03, 0xF4};
    for (auto copy : {xmmcpyColor8to16, xmmcpyColor8to16_C}) {
        // The 0xFF fill shows that the upper byte of each widened sample is really written, and
        // 0xF2 must become 0x00F2 without sign extension.
        GuardedBuffer dst(8, 0xFF);
        ASSERT_TRUE(copy(dst.data(), line, 8, 2 * sizeof line));
        EXPECT_EQ(Words(dst.data(), 2), (W{0x01, 0x03}));
        EXPECT_EQ(Words(dst.data() + 4, 2), (W{0xF2, 0xF4}));
    }
}

// Two channels read a line from both ends: the left channel gives columns 0, 1, 2, ... and the
// right one columns n-1, n-2, ...; sample value k here is the k-th source sample.
TEST(ColorLineCopy, MergesTwoChannels) {
    const uint16_t line[] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (auto copy : {xmmcpyColor2CH, xmmcpyColor2CH_C}) {
        GuardedBuffer dst(16, 0xFF);
        ASSERT_TRUE(copy(dst.data(), line, 16, sizeof line));
        // The left channel holds the even samples and the right one the odd, so the merged row is
        // 0, 2, 4, 6, 7, 5, 3, 1; its even columns form this half and its odd columns the next.
        EXPECT_EQ(Words(dst.data(), 4), (W{0, 4, 7, 3}));
        EXPECT_EQ(Words(dst.data() + 8, 4), (W{2, 6, 5, 1}));
    }
}

// In each group of eight, samples 0, 1, 4 and 5 go to the first line and 2, 3, 6 and 7 to the
// second. The first group fills the outer places of each half and the second group the inner ones.
TEST(ColorLineCopy, MergesFourChannelsIntoTwoLines) {
    uint16_t line[16];
    for (uint16_t i = 0; i < 16; ++i)
        line[i] = i;
    for (auto copy : {xmmcpyColor4CH, xmmcpyColor4CH_C}) {
        GuardedBuffer first(16, 0xFF), second(16, 0xFF);
        ASSERT_TRUE(copy(first.data(), second.data(), line, 16, sizeof line));
        EXPECT_EQ(Words(first.data(), 4), (W{0, 8, 9, 1}));
        EXPECT_EQ(Words(first.data() + 8, 4), (W{5, 13, 12, 4}));
        EXPECT_EQ(Words(second.data(), 4), (W{2, 10, 11, 3}));
        EXPECT_EQ(Words(second.data() + 8, 4), (W{7, 15, 14, 6}));
    }
}

// Both versions agree byte for byte on every line length, with the source line and the tightest
// destination pitch each against a guard page.
TEST(ColorLineCopy, SimdMatchesPlainForEveryLength) {
    // The fixed seed keeps the data the same from run to run, so a failing length can be
    // reproduced.
    std::mt19937 rng(5);
    for (const Kind& k : kKinds) {
        for (size_t samples = 0; samples <= 200; ++samples) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << samples << " samples");
            GuardedBuffer src(samples * k.sourceBytesPerSample);
            for (uint8_t& b : src.span())
                b = static_cast<uint8_t>(rng());
            // Two halves of two-byte samples: 5 samples split in two give 3 per half and a pitch
            // of 12, which leaves one sample's room unused in the second half.
            const uint32_t pitch = static_cast<uint32_t>(4 * k.halfSamples(samples));
            // Equal fills make the comparison cover unwritten bytes too: a byte that only one
            // version touches shows up as a difference, also in the second line of the one-line
            // kinds.
            GuardedBuffer simd1(pitch, 0xEE), simd2(pitch, 0xEE), plain1(pitch, 0xEE), plain2(pitch, 0xEE);
            const int32_t bytes = static_cast<int32_t>(2 * samples);
            ASSERT_TRUE(k.simd(simd1.data(), simd2.data(), src.data(), pitch, bytes));
            ASSERT_TRUE(k.plain(plain1.data(), plain2.data(), src.data(), pitch, bytes));
            ASSERT_EQ(std::memcmp(simd1.data(), plain1.data(), pitch), 0);
            ASSERT_EQ(std::memcmp(simd2.data(), plain2.data(), pitch), 0);
        }
    }
}

TEST(ColorLineCopy, RefusesLinesThatBreakTheContract) {
    // A multiple of eight, so no kind has leftover samples: the tight pitch is 144 bytes for the
    // one-line kinds and 72 for the two-line kind.
    const size_t samples = 72;
    std::vector<uint8_t> src(2 * samples, 0x11);
    for (const Kind& k : kKinds) {
        const uint32_t fits = static_cast<uint32_t>(4 * k.halfSamples(samples));
        struct Case {
            const char* what;
            bool nullDst;
            uint32_t pitch;
            int32_t bytes;
        };
        const Case cases[] = {
            {"pitch too small", false, fits - 4, 2 * samples},
            {"negative length", false, fits, -2},
            {"null destination", true, fits, 2 * samples},
        };
        for (const Case& c : cases) {
            for (Copy copy : {k.simd, k.plain}) {
                SCOPED_TRACE(testing::Message() << k.name << ": " << c.what);
                GuardedBuffer dst1(fits, 0xEE), dst2(fits, 0xEE);
                EXPECT_FALSE(
                    copy(c.nullDst ? nullptr : dst1.data(), dst2.data(), src.data(), c.pitch, c.bytes));
                // A refusal has to come before the first write, so both destinations must still
                // hold their fill.
                for (uint8_t b : dst1.span())
                    ASSERT_EQ(b, 0xEE);
                for (uint8_t b : dst2.span())
                    ASSERT_EQ(b, 0xEE);
            }
        }
    }
}

} // namespace
