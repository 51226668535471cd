// The zg worker's transfer step over a hand-made transfer ring: which fields it publishes,
// where it finds headers after a corrupt field, how a field that wraps the ring end is made
// contiguous, the trailer of packed fields, the ring's overrun policy and the new-mode event.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/device_handle.h"
#include "families/packet_header.h"
#include "families/transfer_ring_fixture.h"
#include "families/zg/zg_worker.h"
#include "transport/stream_area.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kS = 64;         // transfer size
constexpr uint32_t kTransfers = 8;  // of the ring
constexpr uint32_t kSpare = 4 * kS; // behind the last transfer
constexpr uint8_t kMono8 = 8;
constexpr uint8_t kPacked10 = 10 | kPacketPacked;

// What the camera sends as one field.
struct Field {
    uint32_t number;
    uint32_t width = 10, height = 10; // 100 bytes of 8-bit samples: two transfers, the last short
    uint8_t ring = 0;
    uint8_t flags = kMono8;
    uint16_t marker = kMarkerNormal;
    uint16_t firstWord = kZgFirstWord;
    bool goodTrailer = true;
    uint32_t cutAfter = UINT32_MAX; // bytes the camera sends of the block
};

uint8_t Sample(uint32_t field, uint64_t i) {
    return uint8_t(field * 7 + i * 3);
}

struct ZgFixture : TransferRingFixture {
    ZgStreamCursor at;
    uint32_t next = 0; // ring index of the next transfer

    explicit ZgFixture(uint32_t slots = 8, bool recentFrame = false)
        : TransferRingFixture(FAMILY_ZG, slots, recentFrame, kS, kTransfers, kSpare) {
        UseMode(0, 1, true);
        EXPECT_EQ(OpenFieldRing(link), ZA_OK);
        EXPECT_EQ(ZgStreamReady(h.get(), at), ZA_OK);
    }
    // A filled mode-ring entry of 8-bit samples and binning 1; sequence is its mode change.
    void UseMode(uint8_t ring, int32_t sequence, bool newest) {
        tXMODE& m = cam->modeRing[ring];
        m.mode.dwBinX = m.mode.dwBinY = 1;
        m.mode.dwRDO = 0x8;
        m.sequence = sequence;
        if (newest) cam->modeSequence = sequence;
    }
    void Geometry(const Field& f) {
        cam->modeRing[f.ring].windowWidth = f.width;
        cam->modeRing[f.ring].windowHeight = f.height;
    }
    static std::vector<uint8_t> Block(const Field& f, uint64_t payload) {
        std::vector<uint8_t> block(16);
        const uint16_t inputs = 0x5A;
        const uint32_t stamp = 1000 + f.number;
        std::memcpy(&block[0], &f.firstWord, 2);
        std::memcpy(&block[2], &inputs, 2);
        std::memcpy(&block[4], &stamp, 4);
        block[8] = f.flags;
        block[9] = f.ring;
        std::memcpy(&block[10], &f.marker, 2);
        std::memcpy(&block[12], &f.number, 4);
        for (uint64_t i = 0; i < payload; ++i)
            block.push_back(Sample(f.number, i));
        block.push_back(f.goodTrailer ? 0xF0 : 0xF1);
        block.push_back(0xFF);
        if (f.cutAfter < block.size()) block.resize(f.cutAfter);
        return block;
    }
    // One transfer of up to kS bytes into the next ring place.
    int32_t Transfer(const uint8_t* bytes, uint32_t length) {
        uint8_t* place = memory.data() + uint64_t(next) * kS;
        std::memset(place, 0xEE, kS); // what the buffer held before
        std::memcpy(place, bytes, length);
        next = (next + 1) % kTransfers;
        return ZgTakeTransfer(h.get(), at, place, length);
    }
    // A field as the camera sends it: a fresh transfer, as many as it needs, the last short.
    void Send(const Field& f) {
        Geometry(f);
        const std::vector<uint8_t> block = Block(f, ZgPayloadLength(cam->modeRing[f.ring], f.flags));
        for (size_t offset = 0; offset < block.size(); offset += kS)
            ASSERT_EQ(Transfer(block.data() + offset, uint32_t(std::min<size_t>(kS, block.size() - offset))),
                      ZA_OK);
    }
    // Numbers of the queued fields, oldest first, each checked against what the camera sent.
    std::vector<uint32_t> Queued() {
        std::vector<uint32_t> numbers;
        FLD* field = nullptr;
        while (TakeField(link, field) == ZA_OK) {
            const uint32_t number = uint32_t(field->fieldNumber);
            numbers.push_back(number);
            const auto* data = reinterpret_cast<const uint8_t*>(field->data);
            const uint64_t bytes = uint64_t(field->xmode.windowWidth) * field->xmode.windowHeight;
            for (uint64_t i = 0; i < bytes && (field->flags & kPacketPacked) == 0; ++i)
                EXPECT_EQ(data[i], Sample(number, i)) << "field " << number << " byte " << i;
            EXPECT_EQ(field->timeStamp, 1000.0 + number);
            EXPECT_EQ(field->inputLevels, 0xAu);
        }
        return numbers;
    }
};

using Numbers = std::vector<uint32_t>;

TEST(ZgWorker, PublishesWholeFieldsInPlace) {
    ZgFixture f;
    f.Send({1});
    f.Send({2});
    FLD* field = nullptr;
    ASSERT_EQ(TakeField(f.link, field), ZA_OK);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(field->data), f.memory.data() + 16); // no copy
    EXPECT_EQ(ZgFrameBlockLength(*field), 116u);
    EXPECT_EQ(field->fillCount, 100u) << "the payload's bytes, which the unpacker reads";
    EXPECT_EQ(f.Queued(), (Numbers{2}));
    EXPECT_EQ(f.memory[116], 0); // the trailer is cleared once seen
}

TEST(ZgWorker, ACorruptFieldIsDroppedAndAHeaderInItsTransfersIsStillFound) {
    ZgFixture f;
    // Field 1 announces 236 bytes (four transfers) but the camera stops after two full
    // ones; field 2 follows and is read as field 1's data until field 1's trailer is due.
    f.Send({.number = 1, .width = 20, .height = 11, .cutAfter = 2 * kS});
    f.Send({2, 20, 11}); // its second transfer completes field 1's count: the trailer is wrong
    f.Send({.number = 3, .goodTrailer = false});
    f.Send({4});
    EXPECT_EQ(f.Queued(), (Numbers{2, 4}));
}

TEST(ZgWorker, HeadersThatDoNotStartAFieldAreSkipped) {
    struct Case {
        const char* name;
        Field refused;
        uint32_t capability;
    };
    const Case cases[] = {
        {"repeated header", {1}, 0},
        {"format 14", {.number = 5, .flags = 14}, 0},
        {"marker", {.number = 5, .marker = 0xBEBE}, 0},
        {"first word with the capability", {.number = 5, .firstWord = 0xFE02}, kZgCapFirstWord},
        {"mode entry never filled", {.number = 5, .ring = 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZgFixture f;
        f.cam->sensor.capability = c.capability;
        f.Send({1});
        f.Send(c.refused);
        f.Send({.number = 6, .marker = kMarkerFifoOverflow}); // an overflow marker is a field like any other
        EXPECT_EQ(f.Queued(), (Numbers{1, 6}));
    }
    ZgFixture f; // without the capability the first word is not looked at
    f.Send({.number = 7, .firstWord = 0});
    EXPECT_EQ(f.Queued(), (Numbers{7}));
}

TEST(ZgWorker, FieldsEndingAtATransferBoundaryAreKept) {
    struct Case {
        const char* name;
        uint32_t width;
    };
    const Case cases[] = {
        {"trailer ends the last transfer", 2 * kS - 18},
        {"trailer alone in the last transfer", 2 * kS - 16},
        {"trailer split over two transfers", 2 * kS - 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZgFixture f;
        f.Send({1, c.width, 1});
        f.Send({2, c.width, 1});
        EXPECT_EQ(f.Queued(), (Numbers{1, 2}));
    }
}

TEST(ZgWorker, AFieldCutShortByAShortTransferIsDropped) {
    ZgFixture f;
    f.Send({.number = 1,
            .width = 20,
            .height = 11,
            .cutAfter = kS + 10}); // the short transfer ends the camera's block
    f.Send({2});
    EXPECT_EQ(f.Queued(), (Numbers{2}));
}

TEST(ZgWorker, AFieldThatWrapsTheRingEndIsMadeContiguousInTheSpareArea) {
    ZgFixture f;
    for (uint32_t n = 1; n <= 3; ++n)
        f.Send({n}); // transfers 0 to 5
    EXPECT_EQ(f.Queued(), (Numbers{1, 2, 3}));
    f.Send({4, 20, 11}); // transfers 6, 7, then 0 and 1 copied behind transfer 7
    f.Send({5});
    EXPECT_EQ(f.Queued(), (Numbers{4, 5}));
    EXPECT_EQ(f.memory[6 * kS + 16 + 220], 0); // field 4's trailer, in the spare area, cleared
}

TEST(ZgWorker, AFieldTooLongForTheSpareAreaOrTheRingOrMissingATransferIsDropped) {
    {
        ZgFixture f;
        for (uint32_t n = 1; n <= 3; ++n)
            f.Send({n});
        EXPECT_EQ(f.Queued(), (Numbers{1, 2, 3}));
        f.Send({4, 60, 7}); // seven transfers from transfer 6 on: five wrap, the spare holds four
        f.Send({5});
        EXPECT_EQ(f.Queued(), (Numbers{5}));
    }
    {
        ZgFixture f;
        f.Send({9, 60, 9}); // nine transfers: the ninth comes into the header's own transfer
        f.Send({10});
        EXPECT_EQ(f.Queued(), (Numbers{10}));
    }
    {
        ZgFixture f;
        f.Send({.number = 1, .width = 20, .height = 11, .cutAfter = kS});
        f.next += 1; // the transfer the camera sent next failed and was skipped
        f.Send({2});
        EXPECT_EQ(f.Queued(), (Numbers{2}));
    }
}

TEST(ZgWorker, APacked10BitFieldHasItsTrailerAtTheRoundedLength) {
    tXMODE mode{};
    mode.windowWidth = 3;
    mode.windowHeight = 3; // 18 bytes of 16-bit samples
    EXPECT_EQ(ZgPayloadLength(mode, 10), 18u);
    EXPECT_EQ(ZgPayloadLength(mode, kPacked10), 20u);          // 11.25 rounded up to a group
    EXPECT_EQ(ZgPayloadLength(mode, 12 | kPacketPacked), 24u); // 13.5 rounded up to a group
    EXPECT_EQ(ZgPayloadLength(mode, 8 | kPacketPacked), 18u);
    mode.windowWidth = 0x10000;
    mode.windowHeight = 0x10000; // 2^33 bytes: no 32-bit overflow
    EXPECT_EQ(ZgPayloadLength(mode, 10), uint64_t(1) << 33);

    ZgFixture f;
    f.cam->modeRing[0].mode.dwRDO = 0; // 16-bit samples
    f.Send({.number = 1,
            .width = 5,
            .height = 7,
            .flags = kPacked10}); // 70 bytes, 43.75 packed: the trailer at 60
    f.Send({.number = 2, .width = 5, .height = 7, .flags = kPacked10});
    FLD* field = nullptr;
    ASSERT_EQ(TakeField(f.link, field), ZA_OK);
    EXPECT_EQ(field->fieldNumber, 1);
    EXPECT_EQ(ZgFrameBlockLength(*field), 76u);
    ASSERT_NE(field->second, nullptr);
    EXPECT_GE(field->secondAllocSize, 70 + 128); // the unpacked window and slack
    EXPECT_EQ(f.Queued(), (Numbers{2}));
}

TEST(ZgWorker, AnUnreadRingOfFourKeepsTheThreeNewestOrWithRecentFrameTheNewest) {
    for (const bool recent : {false, true}) {
        SCOPED_TRACE(recent ? "recent frame" : "all frames");
        ZgFixture f(4, recent);
        for (uint32_t n = 1; n <= 6; ++n)
            f.Send({n});
        EXPECT_EQ(f.Queued(), recent ? (Numbers{6}) : (Numbers{4, 5, 6}));
    }
}

TEST(ZgWorker, TheNewModeEventComesWithTheFirstFieldOfTheNewestMode) {
    ZgFixture f;
    f.UseMode(1, 2, false);
    f.UseMode(2, 3, true); // requested last
    HANDLE event = f.link.runtime->field.newMode;
    struct Step {
        Field field;
        bool signalled;
    };
    const Step steps[] = {
        {{.number = 1, .ring = 0}, false}, // older modes
        {{.number = 2, .ring = 1}, false},
        {{.number = 3, .ring = 2}, true},
        {{.number = 4, .ring = 2}, false}, // not the first of its mode
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.field.number);
        ResetEvent(event);
        f.Send(s.field);
        EXPECT_EQ(WaitForSingleObject(event, 0), s.signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    }
    EXPECT_EQ(f.Queued(), (Numbers{1, 2, 3, 4}));
}

TEST(ZgWorker, AStreamWithoutATransferRingIsRefused) {
    ZgFixture f;
    ZgStreamCursor at;
    f.cam->transferCount = kTransfers + 5; // more transfers than the memory holds
    EXPECT_EQ(ZgStreamReady(f.h.get(), at), ZA_ERR_INVALID_ARGUMENT);
    f.cam->transferCount = kTransfers;
    f.cam->m_maxBufferSize = 0;
    EXPECT_EQ(ZgStreamReady(f.h.get(), at), ZA_ERR_INVALID_ARGUMENT);
}

} // namespace
