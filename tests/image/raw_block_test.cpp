// The raw frame block header: filled from a mode state, written back into another, checked as
// outside input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/raw_block.h"

// Declared here so that RandomBlocksRunClean can call the fuzz entry directly as an ordinary
// function.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Gives each 32-bit word its own value, so a field copied from or to the wrong place shows up as a
// mismatch.
tXMODE NumberedState() {
    tXMODE s{};
    auto* w = reinterpret_cast<uint32_t*>(&s);
    for (size_t i = 0; i < sizeof s / 4; ++i)
        w[i] = static_cast<uint32_t>(0x1000 + i);
    return s;
}

TEST(RawBlock, HeaderRoundTripsTheModeState) {
    const tXMODE recorded = NumberedState();
    _RAWMETADATA block;
    // A non-zero fill exposes header words that UpdateRawStructure leaves unwritten, the two zero
    // words among them.
    std::memset(&block, 0xEE, sizeof block);
    UpdateRawStructure(block, recorded, 1);
    EXPECT_EQ(block.signature, 0xdedababaU);
    EXPECT_EQ(block.headerSize, 132u);
    EXPECT_EQ(block.version, 1u);
    EXPECT_EQ(block.allocated, 1u);
    EXPECT_EQ(block.zero[0] | block.zero[1], 0u);
    EXPECT_EQ(block.readout, recorded.readoutWord);
    EXPECT_EQ(block.region[2], recorded.windowY);
    EXPECT_EQ(block.timing[0], block.timing[3]);
    EXPECT_EQ(block.timing[0], recorded.modeIndex);

    tXMODE played{};
    UpdateFrameRawStructure(played, block);
    _RAWMETADATA again;
    UpdateRawStructure(again, played, 1);
    EXPECT_EQ(std::memcmp(&again, &block, sizeof block), 0); // the state played back gives the same header
}

TEST(RawBlock, TheWordAt88WinsItsSharedPlace) {
    _RAWMETADATA block;
    UpdateRawStructure(block, NumberedState(), 0);
    // UpdateRawStructure writes these two words equal, so they are set apart by hand to show which
    // one reaches modeIndex.
    block.timing[0] = 5;
    block.timing[3] = 9;
    tXMODE s{};
    UpdateFrameRawStructure(s, block);
    EXPECT_EQ(s.modeIndex, 9u);
}

TEST(RawBlock, BlocksFromOutsideAreChecked) {
    // A 132-byte header and 10 bytes after it: asking for 10 passes, asking for 11 fails.
    std::vector<uint8_t> bytes(132 + 10);
    _RAWMETADATA h;
    UpdateRawStructure(h, tXMODE{}, 0);
    std::memcpy(bytes.data(), &h, sizeof h);
    EXPECT_EQ(CheckRawBlock(bytes.data(), bytes.size(), 10), 0);
    EXPECT_EQ(CheckRawBlock(bytes.data(), bytes.size(), 11), 11);
    EXPECT_EQ(CheckRawBlock(bytes.data(), 131, 0), 11);
    EXPECT_EQ(CheckRawBlock(nullptr, 200, 0), 11);
    bytes[0] ^= 1;
    EXPECT_EQ(CheckRawBlock(bytes.data(), bytes.size(), 0), 38);
    // Flipping the same bit again restores the signature, so the next check fails on the header
    // size alone.
    bytes[0] ^= 1;
    bytes[4] = 100; // header size
    EXPECT_EQ(CheckRawBlock(bytes.data(), bytes.size(), 0), 11);
}

TEST(RawBlockFuzz, RandomBlocksRunClean) {
    uint32_t x = 77;
    std::vector<uint8_t> bytes;
    // The fixed seed repeats the same blocks on each execution. Sizes run from 0 to 299, on both
    // sides of the 132-byte header.
    for (int run = 0; run < 20000; ++run) {
        bytes.resize((x >> 7) % 300);
        for (uint8_t& b : bytes) {
            x = x * 1664525u + 1013904223u;
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            b = static_cast<uint8_t>(x >> 24);
        }
        if (bytes.size() >= 12 && run % 2) { // valid prefixes reach past the signature check
            const uint32_t head[3] = {ZA_RAW_SIGNATURE, 132, 1};
            std::memcpy(bytes.data(), head, sizeof head);
        }
        // There is no expectation here: a wrong status or a header mismatch traps inside the entry
        // and ends the process.
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
}

} // namespace
