// Unpacking of the zf stream into a field: groups that span packets, lost packets, the end
// of the sample area.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/camera_context.h"
#include "families/field_ring.h"
#include "families/zf/zf_unpack.h"

namespace {

// Packs samples as the camera does: the high 8 bits of 16 samples, then their low bits.
std::vector<uint8_t> Pack(const std::vector<uint16_t>& samples, uint32_t bits) {
    std::vector<uint8_t> out;
    for (size_t g = 0; g + 16 <= samples.size(); g += 16) {
        uint64_t nibbles = 0;
        uint32_t pairs = 0;
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t v = samples[g + k];
            out.push_back(uint8_t(v >> (bits - 8)));
            if (bits == 10) pairs |= (v & 3u) << (2 * k);
            if (bits == 12) nibbles |= uint64_t(v & 0xFu) << (4 * k);
            if (bits == 14) {
                nibbles |= uint64_t((v >> 2) & 0xFu) << (4 * k);
                pairs |= (v & 3u) << (2 * k);
            }
        }
        if (bits == 12 || bits == 14)
            for (int i = 0; i < 8; ++i) out.push_back(uint8_t(nibbles >> (8 * i)));
        if (bits == 10 || bits == 14)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(pairs >> (8 * i)));
    }
    return out;
}

struct Stream {
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    FLD* field = nullptr;
    uint32_t payload;
    uint32_t bits;

    // A field of lines × htotal samples; packets carry payload bytes each.
    Stream(uint32_t bits_, uint32_t payload_, int32_t htotal, uint32_t lines) : payload(payload_), bits(bits_) {
        cam->zf.payload = payload;
        cam->zf.lastPacket = kZfNoPacket;
        EXPECT_TRUE(ProvideFieldBlock(field, uint64_t(htotal) * 2 * lines + 256)); // slack that must stay 0
        field->xmode.mode.Htotal = htotal;
        field->xmode.transfersPerField = lines;
    }
    ~Stream() { FreeFieldBlock(field); }

    // Packet n of a packed stream (zero-filled past its end).
    int32_t send(const std::vector<uint8_t>& packed, uint32_t n, uint8_t flags = 0) {
        std::vector<uint8_t> packet(sizeof(IH) + payload);
        IH header{};
        header.packetIndex = n;
        header.flags = uint8_t(bits | flags);
        std::memcpy(packet.data(), &header, sizeof header);
        for (uint32_t i = 0; i < payload && size_t(n) * payload + i < packed.size(); ++i)
            packet[sizeof(IH) + i] = packed[size_t(n) * payload + i];
        return zf_U12_16(cam.get(), field, reinterpret_cast<IH*>(packet.data()));
    }
    uint16_t sample(size_t i) const { return field->data[i]; }
};

std::vector<uint16_t> Samples(size_t count, uint32_t bits) {
    std::vector<uint16_t> s(count);
    for (size_t i = 0; i < count; ++i) s[i] = uint16_t((i * 2654435761u >> 7) & ((1u << bits) - 1));
    return s;
}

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
