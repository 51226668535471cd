// The za packet stream: 12-bit groups into the two halves of each line, packets into the fields
// of the ring by their field and packet numbers and bank bit.
#include <gtest/gtest.h>

#include <vector>

#include "device/camera_context.h"
#include "families/field_ring.h"
#include "families/za/za_stream.h"
#include "w5api/w5status.h"
#include "za_fixture.h"

using namespace zatest;

namespace {

uint16_t Ramp(uint64_t i) {
    return uint16_t((i * 7 + i / 61) & 0xFFF);
}

TEST(ZaUnpack, TheGroupsNibblesCompleteTheEvenAndOddPixels) {
    alignas(64) uint16_t field[64] = {};
    uint8_t payload[96] = {};
    for (int i = 0; i < 16; ++i) payload[i] = uint8_t(0x12 + 0x22 * i);
    payload[16] = 0xAB;
    EXPECT_EQ(UnpackZaPayload(field, Record(64, 1, 1), 6144, 0, payload), 1); // the whole field
    EXPECT_EQ(field[0], 0x12B);  // even pixel 0: byte 0 and the low nibble of byte 16
    EXPECT_EQ(field[32], 0x34A); // odd pixel 0, first of the second half: byte 1 and the high nibble
    EXPECT_EQ(field[1], 0x560);  // even pixel 1: byte 2, byte 17's low nibble 0
}

// Every packet of a field unpacked in order: the samples are the scene in two halves per line,
// and only the packet that writes the field's last step reports it complete.
TEST(ZaUnpack, PacketsFillWholeLinesAcrossRowsAndTheLastOneCompletes) {
    struct Case {
        int32_t L, M;
    } cases[] = {
        {64, 96},    // exactly two packets
        {128, 60},   // two and a half
        {2624, 10},  // a packet ends 448 samples into the second line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "L=" << c.L << " M=" << c.M);
        const ZaModeRecord r = Record(c.L, c.M, 1);
        const uint64_t bytes = ZaFieldBytes(r);
        std::vector<uint16_t> storage(bytes / 2 + 32);
        uint16_t* field = reinterpret_cast<uint16_t*>((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
        const uint32_t packets = uint32_t((bytes + 6143) / 6144);
        for (uint32_t n = 0; n < packets; ++n) {
            const auto p = Packet(n, 0, 0, Ramp);
            EXPECT_EQ(UnpackZaPayload(field, r, 6144, n, p.data() + kHeaderBytes), n + 1 == packets ? 1 : 0) << n;
        }
        for (uint32_t l = 0; l < uint32_t(c.M); ++l)
            for (uint32_t col = 0; col < uint32_t(c.L); ++col)
                ASSERT_EQ(At(field, uint32_t(c.L), l, col), Ramp(uint64_t{l} * c.L + col)) << l << "," << col;
    }
}

TEST(ZaUnpack, LineLengthsThatAreNoWholeStepsHoldNoField) {
    EXPECT_EQ(ZaFieldBytes(Record(100, 10, 1)), 0u);
    EXPECT_EQ(ZaFieldBytes(Record(0, 10, 1)), 0u);
    EXPECT_EQ(ZaFieldBytes(Record(64, 0, 1)), 0u);
    EXPECT_EQ(ZaFieldBytes(Record(128, 3, 1)), 768u);
}

struct PacketFixture : ZaFixture {
    ZaCursor at;
    PacketFixture() {
        EXPECT_EQ(OpenFieldRing(link), ZA_OK);
        cam->za.record[0] = Record(128, 60, 2); // fields of two and a half packets
        cam->za.record[1] = Record(64, 96, 1);  // two packets
    }
    void Send(uint32_t n, uint16_t field, uint8_t flags = 0) {
        auto p = Packet(n, field, flags, [field](uint64_t i) { return uint16_t((i + field * 100) & 0xFFF); });
        TakeZaPacket(link, at, p.data());
    }
    // The queued fields' numbers, taken in order.
    std::vector<int32_t> Queued() {
        std::vector<int32_t> numbers;
        FLD* f = nullptr;
        while (TakeField(link, f) == ZA_OK) numbers.push_back(f->fieldNumber);
        return numbers;
    }
};

TEST(ZaPackets, AFieldIsQueuedOnceWithItsSamplesRecordAndNumber) {
    PacketFixture f;
    for (uint32_t n = 0; n < 4; ++n) f.Send(n, 9); // packet 3 lies beyond the field
    FLD* field = nullptr;
    ASSERT_EQ(TakeField(f.link, field), ZA_OK);
    EXPECT_EQ(field->fieldNumber, 9);
    EXPECT_EQ(field->fillCount, 3u);
    const ZaModeRecord r = FieldRecord(*field);
    EXPECT_EQ(r.fieldNumber, 9);
    EXPECT_EQ(r.lineLength, 128);
    EXPECT_EQ(r.lines, 60);
    for (uint32_t l = 0; l < 60; ++l)
        for (uint32_t c = 0; c < 128; ++c)
            ASSERT_EQ(At(field->data, 128, l, c), uint16_t((l * 128 + c + 900) & 0xFFF));
    EXPECT_TRUE(f.Queued().empty());
    EXPECT_EQ(f.cam->za.dataRecord, 0u);
}

TEST(ZaPackets, AFieldStartsAtItsFirstPacketOnlyAndEndsAtItsLast) {
    PacketFixture f;
    f.Send(1, 3); // no start seen: dropped
    f.Send(0, 4);
    f.Send(1, 5); // a new number but not a first packet: the current field's packet 1
    f.Send(2, 4); // completes field 4
    f.Send(1, 6); // a completed field takes nothing until a field starts
    f.Send(2, 6);
    f.Send(0, 4); // the same number starts no field
    f.Send(0, 7);
    f.Send(1, 7);
    f.Send(2, 7);
    EXPECT_EQ(f.Queued(), (std::vector<int32_t>{4, 7}));
}

TEST(ZaPackets, TheBankBitSelectsTheRecordOfTheData) {
    PacketFixture f;
    f.Send(0, 1, kZaBankBit);
    EXPECT_EQ(f.cam->za.dataRecord, 1u);
    f.Send(1, 1, kZaBankBit);
    FLD* field = nullptr;
    ASSERT_EQ(TakeField(f.link, field), ZA_OK);
    EXPECT_EQ(FieldRecord(*field).lineLength, 64);
    EXPECT_EQ(field->flags, kZaBankBit);
    f.Send(0, 2);
    EXPECT_EQ(f.cam->za.dataRecord, 0u);
}

TEST(ZaPackets, AFullRingRefillsItsLastSlot) {
    PacketFixture f;
    for (uint16_t number = 10; number < 16; ++number)
        for (uint32_t n = 0; n < 2; ++n) f.Send(n, number, kZaBankBit);
    // Three of four slots queue; the fourth takes every later field until a reader comes.
    EXPECT_EQ(f.Queued(), (std::vector<int32_t>{10, 11, 12}));
    for (uint32_t n = 0; n < 2; ++n) f.Send(n, 16, kZaBankBit);
    EXPECT_EQ(f.Queued(), (std::vector<int32_t>{16}));
}

TEST(ZaPackets, AnUnusableGeometryOrPacketSizeQueuesNothing) {
    PacketFixture f;
    f.cam->za.record[0].lineLength = 100;
    for (uint32_t n = 0; n < 3; ++n) f.Send(n, 1);
    EXPECT_TRUE(f.Queued().empty());
    f.cam->za.record[0].lineLength = 128;
    f.cam->za.headerBytes = kPacketBytes;
    for (uint32_t n = 0; n < 3; ++n) f.Send(n, 2);
    EXPECT_TRUE(f.Queued().empty());
}

TEST(ZaPackets, FieldInfoDescribesTheFieldAtTheReadIndex) {
    PacketFixture f;
    FIELDINFO info{};
    info.version = 3;
    info.size = sizeof info;
    EXPECT_EQ(za_GetFieldInfo(f.h, f.cam.get(), &info), ZA_ERR_NO_IMAGE);
    f.cam->za.record[1].x = 8;
    f.cam->za.record[1].y = 6;
    f.cam->za.record[1].exposure = 0.25;
    f.cam->sensor.userGainDb = 12.5;
    f.Send(0, 5, kZaBankBit);
    f.Send(1, 5, kZaBankBit);
    ASSERT_EQ(za_GetFieldInfo(f.h, f.cam.get(), &info), ZA_OK);
    EXPECT_EQ(info.fieldNumber, 5u);
    EXPECT_EQ(info.modeIndex, 1u);
    EXPECT_EQ(info.windowX, 8);
    EXPECT_EQ(info.windowY, 6);
    EXPECT_EQ(info.windowWidth, 64);
    EXPECT_EQ(info.windowHeight, 96);
    EXPECT_EQ(info.exposureUs, 250000u);
    EXPECT_FLOAT_EQ(info.gainDb, 12.5f);

    FIELDINFO small{};
    small.version = 3;
    small.size = 12; // the mode index only
    ASSERT_EQ(za_GetFieldInfo(f.h, f.cam.get(), &small), ZA_OK);
    EXPECT_EQ(small.modeIndex, 1u);
    EXPECT_EQ(small.windowWidth, 0);
    EXPECT_EQ(small.exposureUs, 0u);
}

} // namespace
