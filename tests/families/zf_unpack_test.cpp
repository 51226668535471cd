// Unpacking of the zf stream into a field: groups that span packets, lost packets, the end
// of the sample area.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "families/zf_stream.h"

namespace {

TEST(ZfUnpack, TwelveBitGroupTakesTheLowNibblesInOrder) {
    Stream s(12, 32, 16, 1);
    std::vector<uint8_t> packed(24, 0xAB);
    const uint64_t nibbles = 0x0123456789ABCDEFull;
    std::memcpy(packed.data() + 16, &nibbles, 8);
    EXPECT_EQ(s.send(packed, 0), 1); // one line of 16 samples: full
    EXPECT_EQ(s.sample(0), 0xABF);
    EXPECT_EQ(s.sample(1), 0xABE);
    EXPECT_EQ(s.sample(15), 0xAB0);
}

TEST(ZfUnpack, GroupsSplitBetweenPacketsComeOutWhole) {
    // Payloads that are no multiple of any group, smaller than a group, and several groups long.
    for (uint32_t bits : {8u, 10u, 12u, 14u}) {
        for (uint32_t payload : {7u, 100u, 4080u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, payload " << payload);
            const int32_t htotal = 96;
            const uint32_t lines = 40;
            Stream s(bits, payload, htotal, lines);
            const std::vector<uint16_t> samples = Samples(size_t(htotal) * lines, bits);
            const std::vector<uint8_t> packed = Pack(samples, bits);
            const uint32_t packets = uint32_t((packed.size() + payload - 1) / payload);
            for (uint32_t n = 0; n < packets; ++n)
                ASSERT_EQ(s.send(packed, n, n % 5 == 0 ? 0x80 : 0), n + 1 == packets ? 1 : 0) << n;
            EXPECT_EQ(s.field->lostPackets, 0u);
            EXPECT_EQ(s.field->fillCount, packets);
            for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(s.sample(i), samples[i]) << i;
            for (size_t i = samples.size(); i < samples.size() + 128; ++i) ASSERT_EQ(s.sample(i), 0) << i;
        }
    }
}

TEST(ZfUnpack, ALostPacketIsCountedAndUnpackingResumesAtTheNextGroup) {
    const uint32_t payload = 100, bits = 12, group = 24;
    Stream s(bits, payload, 64, 20);
    const std::vector<uint16_t> samples = Samples(64 * 20, bits);
    const std::vector<uint8_t> packed = Pack(samples, bits);
    for (uint32_t n : {0u, 1u, 3u, 4u}) EXPECT_EQ(s.send(packed, n), 0);
    EXPECT_EQ(s.field->lostPackets, 1u);
    // Packet 2's groups stay empty; packet 3 resumes at the first group that starts inside it.
    const size_t lostFrom = 200 / group * 16, resume = (300 + group - 1) / group * 16;
    for (size_t i = 0; i < lostFrom; ++i) ASSERT_EQ(s.sample(i), samples[i]) << i;
    for (size_t i = lostFrom; i < resume; ++i) ASSERT_EQ(s.sample(i), 0) << i;
    for (size_t i = resume; i < 500 / group * 16; ++i) ASSERT_EQ(s.sample(i), samples[i]) << i;
}

TEST(ZfUnpack, NothingIsWrittenBeyondTheSampleArea) {
    Stream s(8, 64, 16, 2); // 32 samples: half a packet
    std::vector<uint8_t> packed(64 * 3, 0x5A);
    EXPECT_EQ(s.send(packed, 0), 1);
    EXPECT_EQ(s.sample(31), 0x5A);
    EXPECT_EQ(s.sample(32), 0);
    EXPECT_EQ(s.send(packed, 1), 1); // starts beyond the end
    EXPECT_EQ(s.send(packed, 7), 1);
    for (size_t i = 32; i < 32 + 128; ++i) ASSERT_EQ(s.sample(i), 0) << i;
}

TEST(ZfUnpack, AnUnknownFormatUnpacksNothingButCountsThePacket) {
    Stream s(6, 48, 16, 4);
    std::vector<uint8_t> packed(48, 0xFF);
    EXPECT_EQ(s.send(packed, 0), 0);
    EXPECT_EQ(s.field->fillCount, 1u);
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(s.sample(i), 0) << i;
}

} // namespace
