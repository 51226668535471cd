#include "families/unpack_grouped.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "families/guarded_buffer.h"

namespace {

using Unpacker = std::optional<size_t> (*)(uint32_t, std::span<const uint8_t>, std::span<uint8_t>, size_t);

struct Version {
    const char* name;
    Unpacker unpack;
};

constexpr Version kVersions[] = {{"SSE2", UnpackGrouped}, {"plain", UnpackGrouped_C}};
constexpr uint32_t kFormats[] = {8, 10, 12, 14};

uint16_t SampleAt(std::span<const uint8_t> out, size_t i) {
    return static_cast<uint16_t>(out[2 * i] | out[2 * i + 1] << 8);
}

// Packs samples the way the camera does, written from the group layout independently of the library.
std::vector<uint8_t> Pack(uint32_t bits, const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> packed;
    for (size_t g = 0; g < samples.size() / 16; ++g) {
        const uint16_t* s = &samples[16 * g];
        const uint32_t lowBits = bits - 8;
        for (int i = 0; i < 16; ++i)
            packed.push_back(static_cast<uint8_t>(s[i] >> lowBits));
        if (bits == 12 || bits == 14) {
            const uint32_t shift = bits == 14 ? 2 : 0;
            for (int j = 0; j < 8; ++j)
                packed.push_back(
                    static_cast<uint8_t>((s[2 * j] >> shift & 0xF) | (s[2 * j + 1] >> shift & 0xF) << 4));
        }
        if (bits == 10 || bits == 14) {
            for (int j = 0; j < 4; ++j) {
                uint8_t b = 0;
                for (int k = 0; k < 4; ++k)
                    b |= static_cast<uint8_t>((s[4 * j + k] & 3) << (2 * k));
                packed.push_back(b);
            }
        }
    }
    return packed;
}

TEST(UnpackGrouped, GroupSizes) {
    EXPECT_EQ(PackedGroupBytes(8), 16u);
    EXPECT_EQ(PackedGroupBytes(10), 20u);
    EXPECT_EQ(PackedGroupBytes(12), 24u);
    EXPECT_EQ(PackedGroupBytes(14), 28u);
    EXPECT_EQ(PackedGroupBytes(6), 0u);
    EXPECT_EQ(UnpackedBufferBytes(0), 0u);
    EXPECT_EQ(UnpackedBufferBytes(2), 32u);
    EXPECT_EQ(UnpackedBufferBytes(64), 64u);
    EXPECT_EQ(UnpackedBufferBytes(66), 96u);
}

// The documented examples: nibbles go low to the even sample, 2-bit fields lowest pair first.
TEST(UnpackGrouped, WorkedExamples) {
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        {
            std::vector<uint8_t> packed(24, 0x01);
            std::fill(packed.begin() + 16, packed.end(), 0x21);
            GuardedBuffer out(32);
            ASSERT_EQ(v.unpack(12, packed, out.span(), 32), 32u);
            for (size_t i = 0; i < 16; ++i)
                EXPECT_EQ(SampleAt(out.span(), i), i % 2 ? 0x012 : 0x011) << i;
        }
        {
            std::vector<uint8_t> packed(20, 0);
            packed[16] = 0xE4;
            GuardedBuffer out(32);
            ASSERT_EQ(v.unpack(10, packed, out.span(), 32), 32u);
            for (size_t i = 0; i < 4; ++i)
                EXPECT_EQ(SampleAt(out.span(), i), i);
        }
        {
            std::vector<uint8_t> packed(28, 0x5A);
            GuardedBuffer out(32, 0x77);
            EXPECT_FALSE(v.unpack(6, packed, out.span(), 32));
            for (uint8_t b : out.span())
                ASSERT_EQ(b, 0x77);
        }
    }
}

// Samples packed from the layout come back unchanged, full range and all bit positions.
TEST(UnpackGrouped, RoundTripsEveryFormat) {
    std::mt19937 rng(7);
    for (uint32_t bits : kFormats) {
        std::vector<uint16_t> samples(16 * 40);
        for (uint16_t& s : samples)
            s = static_cast<uint16_t>(rng() & ((1u << bits) - 1));
        samples[0] = 0;
        samples[1] = static_cast<uint16_t>((1u << bits) - 1);
        const std::vector<uint8_t> packed = Pack(bits, samples);
        for (const Version& v : kVersions) {
            SCOPED_TRACE(testing::Message() << v.name << " " << bits << " bits");
            GuardedBuffer out(samples.size() * 2);
            ASSERT_EQ(v.unpack(bits, packed, out.span(), out.size()), out.size());
            for (size_t i = 0; i < samples.size(); ++i)
                ASSERT_EQ(SampleAt(out.span(), i), samples[i]) << i;
        }
    }
}

// Every vector form the processor has, storing through the cache and past it, agrees with the
// plain one byte for byte on every line length (odd group counts leave a tail to the narrower
// form), reading exactly the packed groups and writing exactly the rounded output, each buffer
// against a guard page; and on outputs aligned to 16, 32 and 64 bytes (the wide forms keep to
// their alignment).
TEST(UnpackGrouped, SimdMatchesPlainForEveryLength) {
    std::vector<UnpackKernel> kernels = {UnpackKernel::Sse2};
    if (FastestUnpackKernel() != UnpackKernel::Sse2) kernels.push_back(UnpackKernel::Avx2);
    if (FastestUnpackKernel() >= UnpackKernel::Avx512) kernels.push_back(UnpackKernel::Avx512);
    if (FastestUnpackKernel() == UnpackKernel::Avx512Vbmi) kernels.push_back(UnpackKernel::Avx512Vbmi);
    std::mt19937 rng(11);
    for (UnpackKernel kernel : kernels)
        for (UnpackStores stores : {UnpackStores::Cached, UnpackStores::Streamed})
            for (uint32_t bits : kFormats)
                for (size_t samples = 0; samples <= 200; ++samples) {
                    SCOPED_TRACE(testing::Message() << "form " << int(kernel) << ", stores " << int(stores)
                                                    << ", " << bits << " bits, " << samples << " samples");
                    const size_t outBytes = 2 * samples;
                    const size_t rounded = UnpackedBufferBytes(outBytes);
                    GuardedBuffer packed(rounded / kUnpackedGroupBytes * PackedGroupBytes(bits));
                    for (uint8_t& b : packed.span())
                        b = static_cast<uint8_t>(rng());
                    GuardedBuffer plain(rounded);
                    ASSERT_EQ(UnpackGrouped_C(bits, packed.span(), plain.span(), outBytes), rounded);
                    GuardedBuffer atGuard(rounded); // ends at a guard page
                    ASSERT_EQ(
                        UnpackGroupedWith(kernel, stores, bits, packed.span(), atGuard.span(), outBytes),
                        rounded);
                    ASSERT_EQ(std::memcmp(atGuard.data(), plain.data(), rounded), 0);
                    for (size_t offset : {16, 32, 48}) {
                        SCOPED_TRACE(testing::Message() << "output at page + " << offset);
                        GuardedBuffer page(offset + rounded + 64, GuardedBuffer::Place::Front);
                        std::memset(page.data(), 0xEE, page.size());
                        const std::span<uint8_t> out(page.data() + offset, rounded);
                        ASSERT_EQ(UnpackGroupedWith(kernel, stores, bits, packed.span(), out, outBytes),
                                  rounded);
                        ASSERT_EQ(std::memcmp(out.data(), plain.data(), rounded), 0);
                        for (size_t i = offset + rounded; i < page.size(); ++i)
                            ASSERT_EQ(page.data()[i], 0xEE) << i;
                    }
                }
}

// Received data that ends inside the field: only its whole groups are unpacked, nothing is read
// past it and the rest of the buffer keeps its contents.
TEST(UnpackGrouped, ShortDataUnpacksOnlyWholeGroups) {
    for (uint32_t bits : kFormats) {
        for (const Version& v : kVersions) {
            SCOPED_TRACE(testing::Message() << v.name << " " << bits << " bits");
            const size_t groupBytes = PackedGroupBytes(bits);
            GuardedBuffer packed(3 * groupBytes + groupBytes / 2, 0x10);
            GuardedBuffer out(8 * kUnpackedGroupBytes, 0xEE);
            ASSERT_EQ(v.unpack(bits, packed.span(), out.span(), out.size()), 3 * kUnpackedGroupBytes);
            for (size_t i = 3 * kUnpackedGroupBytes; i < out.size(); ++i)
                ASSERT_EQ(out.data()[i], 0xEE) << i;
        }
    }
}

// The requested size rounded up to whole groups bounds the writes, whatever the buffer holds.
TEST(UnpackGrouped, WritesOnlyTheRoundedSize) {
    for (const Version& v : kVersions) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> packed(10 * 24, 0x33);
        GuardedBuffer out(10 * kUnpackedGroupBytes, 0xEE);
        ASSERT_EQ(v.unpack(12, packed, out.span(), 70), 96u);
        for (size_t i = 96; i < out.size(); ++i)
            ASSERT_EQ(out.data()[i], 0xEE) << i;
    }
}

TEST(UnpackGrouped, RefusesBuffersThatBreakTheContract) {
    struct Case {
        const char* what;
        size_t offset;   // of the output within an aligned buffer
        size_t capacity; // bytes given to the unpacker
        size_t outBytes;
    };
    const Case cases[] = {
        {"smaller than the rounded size", 0, 64, 66},
        {"not 16-byte aligned", 8, 96, 64},
    };
    std::vector<uint8_t> packed(10 * 20, 0x44);
    for (const Case& c : cases) {
        for (const Version& v : kVersions) {
            SCOPED_TRACE(testing::Message() << v.name << ": " << c.what);
            GuardedBuffer out(128, 0xEE);
            EXPECT_FALSE(v.unpack(10, packed, out.span().subspan(c.offset, c.capacity), c.outBytes));
            for (uint8_t b : out.span())
                ASSERT_EQ(b, 0xEE);
        }
    }
}

} // namespace
