// The worker's packet step: where fields start, which packets it skips, the new-mode event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "families/field_worker.h"
#include "families/ring_fixture.h"
#include "w5api/w5status.h"
#include "families/family_runtime.h"

namespace {

constexpr uint32_t kPayload = 16;
constexpr uint32_t kPacketSize = sizeof(IH) + kPayload;

// Rows in the stream table give these by position: {5, 0, 2} is packet 0 of field 5 under mode
// ring entry 2.
struct Packet {
    int32_t field;
    uint32_t index;
    uint8_t ring = 0;
    uint8_t depth = 8; // 16 bytes of 8-bit samples: 32 bytes once unpacked
};

// The unpack callback has no parameter for test state, so the count is global and each
// WorkerFixture sets it back to 0.
int unpackCalls = 0;
// Two packets per field: the one with index 1 completes it.
int32_t CountUnpack(_CAMERA*, FLD*&, IH* header) {
    ++unpackCalls;
    return header->packetIndex == 1;
}

struct WorkerFixture : RingFixture {
    // Carries the worker's place in the stream from one packet to the next, so the order of Send
    // calls matters.
    PacketCursor at;
    WorkerFixture() : RingFixture(FAMILY_ZE, 8) {
        // 8 x 8 samples of two bytes are 128 bytes and a packet unpacks to 32, so index 4 would
        // start right at the end.
        cam->profile.params.Hfield = 8; // 128 bytes of samples: packet indexes 0 to 3
        cam->profile.params.Vfield = 8;
        // Entry 1 is empty, so packets naming it are no data. Entry 2 has the camera's own
        // modeSequence, which makes it the newest mode.
        cam->modeRing[1].sequence = kEmptyModeEntry;
        cam->modeRing[2].sequence = 7;
        cam->modeSequence = 7;
        unpackCalls = 0;
    }
    bool Send(const Packet& p) {
        alignas(IH) uint8_t packet[kPacketSize] = {};
        const IH header{p.index, 0, p.depth, p.ring, kMarkerNormal, p.field};
        std::memcpy(packet, &header, sizeof header);
        // A skipped packet returns true as well; false means that the worker has to end.
        return TakePacket(link, at, CountUnpack, reinterpret_cast<IH*>(packet), kPacketSize);
    }
    std::vector<int32_t> Queued() {
        std::vector<int32_t> numbers;
        FLD* field = nullptr;
        while (TakeField(link, field) == ZA_OK)
            numbers.push_back(field->fieldNumber);
        return numbers;
    }
};

struct StreamCase {
    const char* name;
    std::vector<Packet> packets;
    std::vector<int32_t> queued;
    int unpacked;
};

class PacketStep : public testing::TestWithParam<StreamCase> {};

TEST_P(PacketStep, FieldsStartAtTheirFirstPacket) {
    WorkerFixture f;
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    for (const Packet& p : GetParam().packets)
        ASSERT_TRUE(f.Send(p));
    EXPECT_EQ(f.Queued(), GetParam().queued);
    EXPECT_EQ(unpackCalls, GetParam().unpacked);
}

// The unpack count shows which packets were skipped. Joining at {5, 1} skips it, as no field is
// open; {6, 2} after the completed field 5 is skipped too, leaving 4 of 5. With {5, 0}, {6, 1} the
// second packet goes into the open field, which keeps number 5.
INSTANTIATE_TEST_SUITE_P(
    Streams, PacketStep,
    testing::Values(
        StreamCase{"whole_field", {{5, 0}, {5, 1}}, {5}, 2},
        StreamCase{"joined_mid_field", {{5, 1}, {6, 0}, {6, 1}}, {6}, 2},
        StreamCase{"no_start_behind_a_completed_field", {{5, 0}, {5, 1}, {6, 2}, {7, 0}, {7, 1}}, {5, 7}, 4},
        StreamCase{"a_new_number_mid_field_goes_on", {{5, 0}, {6, 1}}, {5}, 2},
        StreamCase{"beyond_the_field", {{5, 0}, {5, 4}, {5, 1}}, {5}, 2},
        StreamCase{"not_data", {{5, 0, 0, 0}, {-1, 0}, {5, 0, 1}, {5, 0}, {5, 1}}, {5}, 2},
        StreamCase{"a_new_mode_starts_a_field", {{5, 0}, {5, 0, 2}, {5, 1, 2}}, {5}, 3}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(PacketStep, TheFirstFieldOfTheNewestModeSetsTheNewModeEvent) {
    WorkerFixture f;
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    ASSERT_TRUE(f.Send({5, 0, 0}));
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.newMode, 0), WAIT_TIMEOUT); // ring 0 is older
    ASSERT_TRUE(f.Send({6, 0, 2}));
    EXPECT_EQ(WaitForSingleObject(f.link.runtime->field.newMode, 0), WAIT_OBJECT_0);
}

TEST(PacketStep, AFieldTooLargeToAllocateEndsTheWorker) {
    WorkerFixture f;
    // The size, 2 x (2^31 - 1)^2 bytes, still fits in 64 bits, but cut to 32 bits it would be 2
    // and the allocation would succeed.
    f.cam->profile.params.Hfield = 0x7FFFFFFF;
    f.cam->profile.params.Vfield = 0x7FFFFFFF;
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    EXPECT_FALSE(f.Send({5, 0}));
    EXPECT_EQ(unpackCalls, 0);
}

// A field of 600 bytes holding 560 bytes of data, in packets of 128 bytes of 8-bit samples
// (256 bytes once widened): the third packet starts inside the field, runs past its end and
// completes it.
constexpr uint32_t kEdgeRaw = 128;
constexpr uint32_t kEdgePacketSize = sizeof(IH) + kEdgeRaw;
constexpr uint32_t kEdgeFieldData = 560;

// The room is in widened bytes, two per sample. Packet 2 starts at sample 256, byte 512, and gets
// 600 - 512 = 88 bytes, so 44 samples end at sample 299.
int32_t WidenIntoRoom(_CAMERA* cam, FLD*& field, IH* header) {
    const uint64_t room = FieldRoomOfPacket(cam, *header, kEdgePacketSize);
    const auto* payload = reinterpret_cast<const uint8_t*>(header) + sizeof(IH);
    for (uint64_t i = 0; i < room / 2; ++i)
        field->data[header->packetIndex * kEdgeRaw + i] = payload[i];
    field->fillCount += static_cast<uint32_t>(room);
    // Two packets give 512 bytes, below 560; the third brings 600 and completes the field.
    return field->fillCount >= kEdgeFieldData;
}

TEST(PacketStep, APacketRunningPastTheFieldsEndIsCutThereAndCompletesTheField) {
    WorkerFixture f;
    f.cam->profile.params.Hfield = 300; // 600 bytes
    f.cam->profile.params.Vfield = 1;
    ASSERT_EQ(OpenFieldRing(f.link), ZA_OK);
    for (int32_t number = 5; number < 8; ++number) {
        for (uint32_t index = 0; index < 3; ++index) {
            alignas(IH) uint8_t packet[kEdgePacketSize];
            // Each payload byte names its field and packet, at most 7 x 16 + 2 = 114, so it fits
            // in a byte.
            std::memset(packet, int(number * 16 + index), sizeof packet);
            const IH header{index, 0, 8, 0, kMarkerNormal, number};
            std::memcpy(packet, &header, sizeof header);
            ASSERT_TRUE(TakePacket(f.link, f.at, WidenIntoRoom, reinterpret_cast<IH*>(packet), kEdgePacketSize));
        }
    }
    std::vector<int32_t> numbers;
    FLD* field = nullptr;
    while (TakeField(f.link, field) == ZA_OK) {
        numbers.push_back(field->fieldNumber);
        EXPECT_EQ(field->fillCount, 600u); // the third packet cut at the field's end
        // The last sample of the field must come from packet 2: for field 5 it is 82.
        EXPECT_EQ(field->data[299], field->fieldNumber * 16 + 2);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{5, 6, 7}));
}

} // namespace
