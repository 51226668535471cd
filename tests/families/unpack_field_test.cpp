/*
 * Unpacks small hand-made fields and checks sample values, output sizes and refusals. The size
 * follows from the family and the mode state held in the field; the unpacked samples go into a
 * second buffer hung on the field, which later calls use again if it is large enough.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "device/camera_context.h"
#include "families/family_table.h"
#include "families/unpack_field.h"
#include "families/unpack_grouped.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"

namespace {

// Owns the 128 bytes of packed input, while the second buffer comes from the unpacking and is
// freed in the destructor, also when it was never allocated.
struct PackedField {
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    std::vector<uint16_t> packed = std::vector<uint16_t>(64);
    FLD field{};

    PackedField(int32_t family, uint32_t depth) {
        cam->family = family;
        field.data = packed.data();
        field.flags = depth | 0x10;
    }
    ~PackedField() { StreamBlockFree(field.second); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(packed.data()); }
};

TEST(UnpackField, TwelveBitGroupFromTheFieldData) {
    PackedField f(FAMILY_ZF, 12);
    f.field.xmode.columns = 16;
    f.field.xmode.lines = 1;
    // A group is 16 bytes with the upper 8 bits of each sample, then 8 bytes with two low nibbles
    // each. From 0x01 and 0x21 the even samples become 0x011 (low nibble first) and the odd ones
    // 0x012.
    std::fill(f.bytes(), f.bytes() + 16, 0x01);
    std::fill(f.bytes() + 16, f.bytes() + 24, 0x21);
    f.field.fillCount = 24;
    ASSERT_EQ(UnpackDataGrouped(f.cam.get(), &f.field), ZA_OK);
    ASSERT_NE(f.field.second, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f.field.second) % 16, 0u);
    // 16 samples of 2 bytes each.
    EXPECT_EQ(f.field.secondAllocSize, 32);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(f.field.second[i], i % 2 ? 0x012 : 0x011) << i;
}

TEST(UnpackField, OutputSizeFollowsTheModeState) {
    struct Case {
        const char* what;
        int32_t family;
        uint32_t columns, lines, sensorWidth, sensorHeight;
        int32_t skipY, rdo;
        uint64_t bytes;
    };
    // A row skip of zero must give size 0 instead of a division by zero. The last case needs
    // 64-bit arithmetic: 65536 * 65536 * 2 is 2 to the power of 33.
    const Case cases[] = {
        {"16-bit", FAMILY_ZG, 100, 10, 0, 0, 0, 0, 2000},
        {"8-bit", FAMILY_ZG, 100, 10, 0, 0, 0, kRdo8Bit, 1000},
        // ze: 2 bytes x w x h, w the readout width and h the readout line count, each divided
        // by twice the row skip, rounded up and doubled: skip 1 gives 100 x 10; skip 3 gives
        // 2 x ceil(100 / 6) = 34 and 2 x ceil(10 / 6) = 4. The camera's own line is one of them.
        {"ze sensor, skip 1", FAMILY_ZE, 0, 0, 100, 10, 1, 0, 2 * 100 * 10},
        {"ze sensor, skip 3", FAMILY_ZE, 0, 0, 100, 10, 3, 0, 2 * 34 * 4},
        {"ze without y skip", FAMILY_ZE, 0, 0, 100, 10, 0, 0, 0},
        {"4 G samples", FAMILY_ZD, 65536, 65536, 0, 0, 0, 0, uint64_t{1} << 33},
    };
    for (const Case& c : cases) {
        tXMODE state{};
        state.columns = c.columns;
        state.lines = c.lines;
        state.sensorWidth = c.sensorWidth;
        state.sensorHeight = c.sensorHeight;
        state.mode.dwSkpY = c.skipY;
        state.mode.dwRDO = c.rdo;
        EXPECT_EQ(UnpackedFieldBytes(c.family, state), c.bytes) << c.what;
    }
}

// Both fields must be refused before any sample is read or memory is allocated, so the second
// buffer stays null.
TEST(UnpackField, RefusesWhatGivesNoSizeOrTooMuch) {
    PackedField zeroSkip(FAMILY_ZE, 10);
    zeroSkip.field.xmode.sensorWidth = 64;
    zeroSkip.field.xmode.sensorHeight = 4;
    EXPECT_EQ(UnpackDataGrouped(zeroSkip.cam.get(), &zeroSkip.field), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(zeroSkip.field.second, nullptr);

    PackedField huge(FAMILY_ZD, 10);
    huge.field.xmode.columns = 65536;
    huge.field.xmode.lines = 65536;
    EXPECT_EQ(UnpackDataGrouped(huge.cam.get(), &huge.field), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(huge.field.second, nullptr);
}

TEST(UnpackField, DepthsThatAreNotGroupedLeaveTheFieldAlone) {
    // A depth of 6 has no grouped layout; that counts as success with nothing to do, not as an
    // error.
    PackedField f(FAMILY_ZG, 6);
    f.field.xmode.columns = 16;
    f.field.xmode.lines = 1;
    f.field.fillCount = 24;
    EXPECT_EQ(UnpackDataGrouped(f.cam.get(), &f.field), ZA_OK);
    EXPECT_EQ(f.field.second, nullptr);
}

TEST(UnpackField, BufferCoversWholeGroupsAndReadsOnlyWhatArrived) {
    PackedField f(FAMILY_ZG, 10);
    // A 10-bit group packs 16 samples into 20 bytes and unpacks to 32, so 80 bytes of output need
    // three groups.
    f.field.xmode.columns = 40; // 80 bytes: three groups, 96 bytes written
    f.field.xmode.lines = 1;
    f.field.fillCount = 40; // two groups of 20 bytes arrived
    ASSERT_EQ(UnpackDataGrouped(f.cam.get(), &f.field), ZA_OK);
    EXPECT_EQ(uint64_t(f.field.secondAllocSize), UnpackedBufferBytes(80));
    EXPECT_EQ(f.field.secondAllocSize, 96);
    // Comparing the pointers shows that the second call did not allocate again.
    uint16_t* kept = f.field.second;
    ASSERT_EQ(UnpackDataGrouped(f.cam.get(), &f.field), ZA_OK);
    EXPECT_EQ(f.field.second, kept); // large enough: reused
}

} // namespace
