// The ze worker's transfer step over a hand-made transfer ring (which headers start a field,
// the snapshot events, the trailer) and the ze frame updates on a hand-made field: the payload
// descrambled once, unpacked and placed from the field's second line on (its first line, one
// of the readout's, is the camera's own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <memory>
#include <vector>

#include "families/block_stream.h"
#include "families/packet_header.h"
#include "families/transfer_ring_fixture.h"
#include "families/unpack_grouped.h"
#include "families/ze/ze_scramble.h"
#include "families/ze/ze_update.h"
#include "families/ze/ze_worker.h"
#include "platform/stream_block.h"
#include "w5api/w5status.h"

namespace {

constexpr uint32_t kPacket = 64;
constexpr uint32_t kS = 4 * kPacket; // transfer size
constexpr uint32_t kTransfers = 8;
// 8-bit fields of a readout of 16 x 4 samples (its first line the camera's own): n = 16 x 4 =
// 64 samples, n + 2 = 66 payload bytes, one transfer.
constexpr uint32_t kWidth = 16, kLines = 4;

struct Header {
    uint32_t packets = 2;
    uint8_t flags = 8 | kPacketPacked;
    uint8_t ring = 0;
    uint16_t marker = kMarkerNormal;
    uint32_t number = 0;
    uint16_t trailer = kZeTrailer;
};

struct ZeStream : TransferRingFixture {
    BlockStreamCursor at;
    uint32_t next = 0;

    ZeStream() : TransferRingFixture(FAMILY_ZE, 8, false, kS, kTransfers, 4 * kS) {
        cam->m_maxBytesInPacket = kPacket;
        cam->profile.params.Hfield = 16; // field blocks of 512 bytes: at most 5 packets of 96 samples
        cam->profile.params.Vfield = 16;
        for (tXMODE& e : cam->modeRing)
            e.sequence = kEmptyModeEntry;
        tXMODE& m = cam->modeRing[0];
        m.sequence = 0;
        m.mode.dwSkpY = 1;
        m.sensorWidth = kWidth;
        m.sensorHeight = kLines;
        EXPECT_EQ(OpenFieldRing(link), ZA_OK);
        EXPECT_EQ(ZeStreamReady(h.get(), at), ZA_OK);
    }
    void Send(const Header& f) {
        std::vector<uint8_t> block(16);
        const uint32_t cycle = 0;
        std::memcpy(&block[0], &f.packets, 4);
        std::memcpy(&block[4], &cycle, 4);
        block[8] = f.flags;
        block[9] = f.ring;
        std::memcpy(&block[10], &f.marker, 2);
        std::memcpy(&block[12], &f.number, 4);
        block.resize(16 + ZePayloadLength(cam->modeRing[0], 8), uint8_t(f.number));
        block.push_back(uint8_t(f.trailer));
        block.push_back(uint8_t(f.trailer >> 8));
        uint8_t* place = memory.data() + uint64_t(next) * kS;
        std::memcpy(place, block.data(), block.size());
        next = (next + 1) % kTransfers;
        ASSERT_EQ(ZeTakeTransfer(h.get(), at, place, uint32_t(block.size())), ZA_OK);
    }
    std::vector<uint32_t> Queued() {
        std::vector<uint32_t> numbers;
        FLD* field = nullptr;
        while (TakeField(link, field) == ZA_OK) {
            numbers.push_back(uint32_t(field->fieldNumber));
            EXPECT_EQ(field->fillCount, 66u) << "the payload, for the unpacking";
            EXPECT_EQ(BlockFieldLength(*field), 66u + 16);
            EXPECT_EQ(*reinterpret_cast<uint8_t*>(field->data), uint8_t(field->fieldNumber));
        }
        return numbers;
    }
    bool Signalled(int event) { return WaitForSingleObject(runtime.field.snapshot[event], 0) == WAIT_OBJECT_0; }
};

using Numbers = std::vector<uint32_t>;

// The payload a field of the mode state carries: w = 2 x ceil(readout width / (2 x skip)) and
// h = 2 x ceil(readout lines / (2 x skip)) give n = w x h samples; 8 bits take n + 2 bytes, 10
// bits 2n x 5 / 8 rounded up to a multiple of 20, 12 bits 2n x 3 / 4 rounded up to a multiple
// of 24, 14 bits 2n. The catalogue's modes all give n in multiples of 16, where no rounding
// shows: these sizes make it show.
TEST(ZePayload, TheLengthFollowsTheReadoutTheSkipAndTheDepth) {
    struct Case {
        uint32_t width, lines;
        int32_t skip;
        uint64_t bytes8, bytes10, bytes12, bytes14;
    };
    const Case cases[] = {
        // w 12, h 2, n 24: 26; 30 up to 40; 36 up to 48; 48.
        {12, 2, 1, 26, 40, 48, 48},
        // w 14, h 4, n 56: 58; 70 up to 80; 84 up to 96; 112.
        {13, 3, 1, 58, 80, 96, 112},
        // w 2 x ceil(13 / 4) = 8, h 2 x ceil(3 / 4) = 2, n 16: 18; 20; 24; 32.
        {13, 3, 2, 18, 20, 24, 32},
        // w 16, h 4, n 64: 66; 80; 96; 128.
        {16, 4, 1, 66, 80, 96, 128},
    };
    for (const Case& c : cases) {
        tXMODE m{};
        m.sensorWidth = c.width;
        m.sensorHeight = c.lines;
        m.mode.dwSkpY = c.skip;
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.lines << ", skip " << c.skip);
        EXPECT_EQ(ZePayloadLength(m, 8), c.bytes8);
        EXPECT_EQ(ZePayloadLength(m, 10), c.bytes10);
        EXPECT_EQ(ZePayloadLength(m, 12), c.bytes12);
        EXPECT_EQ(ZePayloadLength(m, 14), c.bytes14);
    }
}

TEST(ZeStreamHeaders, OnlyHeadersOfAKnownModeAndAPlausibleSizeStartAField) {
    struct Case {
        const char* what;
        Header header;
        bool delivered;
    };
    const Case cases[] = {
        {"a normal field", {}, true},
        {"after a camera FIFO overflow", {.marker = kMarkerFifoOverflow}, true},
        {"an unknown marker", {.marker = 0xDEDB}, false},
        {"no sample depth", {.flags = kPacketPacked}, false},
        {"a negative field number", {.number = 0x80000001}, false},
        {"a mode entry never filled", {.ring = 1}, false},
        {"more than 100000 packets", {.packets = 100001}, false},
        {"more packets than a field block holds", {.packets = 6}, false},
        {"a broken trailer", {.trailer = 0xF001}, false},
    };
    for (const Case& c : cases) {
        ZeStream s;
        Header h = c.header;
        h.number = c.header.number == 0 ? 7 : c.header.number;
        s.Send(h);
        s.Send({.number = 8}); // the next field is always found
        EXPECT_EQ(s.Queued(), c.delivered ? (Numbers{7, 8}) : (Numbers{8})) << c.what;
    }
}

// The stream goes on into the transfer memory while the fields wait in the queue: a queued
// field keeps its own payload.
TEST(ZeStreamHeaders, AQueuedFieldKeepsItsPayloadWhenTheStreamWritesOverItsTransfers) {
    ZeStream s;
    s.Send({.number = 7});
    std::memset(s.memory.data(), 0xEE, kS); // the transfer the field came in, written again
    EXPECT_EQ(s.Queued(), (Numbers{7}));
}

TEST(ZeStreamHeaders, SnapshotMarkersSetTheirEventAndStillDeliverTheField) {
    ZeStream s;
    s.Send({.marker = kMarkerSnapshot1, .number = 1});
    EXPECT_TRUE(s.Signalled(1));
    EXPECT_FALSE(s.Signalled(0));
    s.Send({.marker = kMarkerSnapshot0, .number = 2});
    EXPECT_TRUE(s.Signalled(0));
    s.Send({.number = 2}); // the field started last, sent again
    EXPECT_EQ(s.Queued(), (Numbers{1, 2}));
}

// A 12-bit field of a readout of six lines of 32 samples, the camera's own line (field line 0)
// and five of the window's rows, as the worker publishes it: the packed payload
// in the transfer memory (room to the end of its last packet), scrambled, and an unpack
// buffer in its slot.
constexpr uint32_t kFieldWidth = 32, kFieldLines = 6;

uint16_t Sample(uint32_t line, uint32_t x) {
    return uint16_t(line * 100 + x * 3);
}

struct ZeFrame {
    std::unique_ptr<_CAMERA> cam = std::make_unique<_CAMERA>();
    std::vector<uint8_t> transfer = std::vector<uint8_t>(1024);
    uint8_t* unpacked = static_cast<uint8_t*>(std::aligned_alloc(64, 1024));
    FLD field{};
    tFLW* frame = nullptr;

    explicit ZeFrame(bool scrambled = true) {
        cam->family = FAMILY_ZE;
        cam->m_maxBytesInPacket = 512;
        cam->usb20.scramblePrefix = 496;
        cam->usb20.lineRepair = 1;
        tXMODE& x = field.xmode;
        x.mode.dwCx = x.mode.Htotal = kFieldWidth;
        x.mode.dwCy = kFieldLines;
        x.mode.Vtotal = kFieldLines + 3;
        x.mode.dwFields = x.mode.dwSkpY = 1;
        x.mode.HgapL = x.mode.HgapR = 2; // no column repair
        x.mode.VdummyB = 1;
        x.sensorWidth = kFieldWidth;
        x.sensorHeight = x.totalLines = kFieldLines;
        x.lines = kFieldLines - 1; // the window's rows, the dummy row below them
        // Packed 12-bit groups: the high bytes, then the low nibbles in pairs.
        std::vector<uint8_t> packed;
        for (uint32_t i = 0; i < kFieldWidth * kFieldLines; i += 16) {
            for (uint32_t k = 0; k < 16; ++k)
                packed.push_back(uint8_t(Sample((i + k) / kFieldWidth, (i + k) % kFieldWidth) >> 4));
            for (uint32_t k = 0; k < 16; k += 2)
                packed.push_back(uint8_t((Sample((i + k) / kFieldWidth, (i + k) % kFieldWidth) & 15) |
                                         (Sample((i + k + 1) / kFieldWidth, (i + k + 1) % kFieldWidth) & 15) << 4));
        }
        std::memcpy(transfer.data(), packed.data(), packed.size());
        field.data = reinterpret_cast<uint16_t*>(transfer.data());
        field.fillCount = uint32_t(packed.size());
        BlockFieldLength(field) = uint32_t(packed.size() + 16);
        field.flags = 12 | (scrambled ? kPacketPacked : 0);
        if (scrambled) ze_Descramble(transfer, BlockFieldLength(field), 512, 496); // the same XOR scrambles
        field.second = reinterpret_cast<uint16_t*>(unpacked);
        field.secondAllocSize = 1024;
    }
    ~ZeFrame() {
        std::free(unpacked);
        StreamBlockFree(frame);
    }
    // Row r of the frame, back in column order.
    std::vector<uint16_t> Row(uint32_t r) const {
        const uint16_t* row = frame->data + r * frame->pitch / 2;
        std::vector<uint16_t> out;
        for (uint32_t x = 0; x < kFieldWidth; ++x)
            out.push_back(row[(x % 2) * frame->pitch / 4 + x / 2]);
        return out;
    }
    static std::vector<uint16_t> Line(uint32_t line) {
        std::vector<uint16_t> out;
        for (uint32_t x = 0; x < kFieldWidth; ++x)
            out.push_back(Sample(line, x));
        return out;
    }
};

// The field's first line is the camera's own: row r takes line r + 1, down to the window's last
// row; the dummy row below it, whose line the camera never sent, stays as it was. A second
// update of the same field (zaUpdateFrame, then
// zaUpdateFrameShading, say) must not scramble it again; a field the camera sent plain is
// unpacked as it came.
TEST(ZeFrameUpdate, RowsHoldTheDescrambledLinesFromTheSecondAlsoOnASecondUpdate) {
    for (bool scrambled : {true, false}) {
        ZeFrame f(scrambled);
        for (int update = 0; update < 2; ++update) {
            ASSERT_EQ(ze_UpdateFrameBuffer(f.cam.get(), f.frame, &f.field), ZA_OK);
            for (uint32_t r = 0; r + 1 < kFieldLines; ++r)
                ASSERT_EQ(f.Row(r), ZeFrame::Line(r + 1)) << "row " << r << " update " << update;
            EXPECT_EQ(f.Row(kFieldLines - 1), std::vector<uint16_t>(kFieldWidth, 0)) << "the dummy row";
        }
        EXPECT_EQ(f.frame->fieldNumber, 0);
        EXPECT_EQ(f.cam->frame.bayerFrame, 0u);
    }
}

TEST(ZeFrameUpdate, BayerRowsStayInSensorOrderAndShadingRefusesRawModes) {
    ZeFrame f;
    ASSERT_EQ(ze_UpdateBayerFrameBuffer(f.cam.get(), f.frame, &f.field), ZA_OK);
    EXPECT_EQ(f.cam->frame.bayerFrame, 1u);
    EXPECT_EQ(std::vector<uint16_t>(f.frame->data, f.frame->data + kFieldWidth), ZeFrame::Line(1));

    std::vector<uint8_t> table(16 * 1024);
    f.field.xmode.mode.dwRDO = 0x10;
    EXPECT_EQ(ze_UpdateFrameBufferShading(f.cam.get(), f.frame, &f.field, table.data(), table.data()),
              ZA_ERR_RAW_DATA);
    EXPECT_EQ(f.cam->frame.bayerFrame, 1u) << "the refused update changed nothing";
}

// An unpack buffer too small for the field's samples is never written, nor replaced: it
// belongs to the ring slot the field was copied from.
TEST(ZeFrameUpdate, AFieldWhoseUnpackBufferIsTooSmallIsRefused) {
    ZeFrame f;
    f.field.secondAllocSize = 256;
    std::memset(f.unpacked, 0x5A, 1024);
    EXPECT_EQ(ze_UpdateFrameBuffer(f.cam.get(), f.frame, &f.field), ZA_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f.frame, nullptr);
    EXPECT_EQ(f.field.second, reinterpret_cast<uint16_t*>(f.unpacked));
    EXPECT_EQ(f.unpacked[0], 0x5A);
}

// The packet step: each packet's payload descrambled on its own and unpacked at its place, a
// sample group split across packets joined, a packet of another field left alone.
TEST(ZePacketStep, PacketsOfTheFieldAreDescrambledAndUnpackedAtTheirPlace) {
    ZeFrame source(false); // its packed samples: 32 x 6 at 12 bits, 288 bytes
    auto cam = std::make_unique<_CAMERA>();
    cam->family = FAMILY_ZE;
    cam->m_maxBytesInPacket = 256;
    cam->usb20.scramblePrefix = 240; // 288 bytes: a whole packet and 48 bytes
    FLD* field = nullptr;
    ASSERT_TRUE(ProvideFieldBlock(field, 1024));
    field->xmode = source.field.xmode;
    field->fieldNumber = 3;
    auto packet = [&](uint32_t index, int32_t number) {
        std::vector<uint8_t> p(256);
        IH header{index, 0, 12 | kPacketPacked, 0, kMarkerNormal, number};
        std::memcpy(p.data(), &header, sizeof header);
        const size_t from = size_t(index) * 240;
        std::memcpy(p.data() + 16, source.transfer.data() + from, std::min<size_t>(240, 288 - from));
        ze_Descramble(std::span(p).subspan(16), 0, 256, 240); // scrambled as the camera sends it
        return p;
    };
    auto other = packet(1, 4);
    EXPECT_EQ(ze_U12_16(cam.get(), field, reinterpret_cast<IH*>(other.data())), 0);
    auto first = packet(0, 3), second = packet(1, 3);
    EXPECT_EQ(ze_U12_16(cam.get(), field, reinterpret_cast<IH*>(first.data())), 0);
    EXPECT_EQ(ze_U12_16(cam.get(), field, reinterpret_cast<IH*>(second.data())), 1) << "the field is complete";
    for (uint32_t i = 0; i < kFieldWidth * kFieldLines; ++i)
        ASSERT_EQ(field->data[i], Sample(i / kFieldWidth, i % kFieldWidth)) << "sample " << i;
    EXPECT_EQ(field->lostPackets, 0u);
    FreeFieldBlock(field);
}

} // namespace
