// The SPI devices behind the controller: NOR flash semantics and layout, FPGA
// and sensor registers by framing, by the generic requests of firmware 2.6 and
// the command words of 2.7.
#include <cstring>

#include "sim/usb3_fixture.h"

namespace simtest {
namespace {

class SimUsb3Spi : public Usb3Bed {
  protected:
    // The base fixture is set up before the cameras are opened, so each test below starts with
    // older and newer ready for requests.
    void SetUp() override {
        Usb3Bed::SetUp();
        openBoth();
    }
    // Both cameras: 2.6 by control transfers, 2.7 through the tunnel.
    std::vector<std::pair<Camera*, int>> both() { return {{&older, oldCam}, {&newer, newCam}}; }
};

// The copy takes the host's byte order, so the result is right on a little-endian host. Four bytes
// must be there from `at` on, as nothing is checked here.
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    uint32_t x = 0;
    std::memcpy(&x, v.data() + at, 4);
    return x;
}

TEST_F(SimUsb3Spi, FlashHoldsDescriptorAndDeviceInfoPage) {
    std::vector<uint8_t> descriptor = flashReadCommand(newer, 0x40000, 96);
    ASSERT_EQ(descriptor.size(), 96u);
    EXPECT_EQ(le32(descriptor, 0), 1u);
    // The second word of both the descriptor and the page repeats its own length, 96 and 304.
    EXPECT_EQ(le32(descriptor, 4), 96u);
    EXPECT_EQ(le32(descriptor, 12), 8u * 1024 * 1024);
    EXPECT_EQ(le32(descriptor, 48), 0x100000u);

    std::vector<uint8_t> page = flashReadCommand(newer, 0x50000, 304);
    ASSERT_EQ(page.size(), 304u);
    EXPECT_EQ(le32(page, 0), 1u);
    EXPECT_EQ(le32(page, 4), 304u);
    EXPECT_EQ(std::string(page.begin() + 8, page.begin() + 12), "ZG05");
    EXPECT_EQ(le32(page, 0x0C), 2700u);
    EXPECT_EQ(page[0x11E] | page[0x11F] << 8, 0x0203);
    // The same bytes by the generic requests.
    EXPECT_EQ(flashReadGeneric(newer, 0x50000, 304), page);
    // 0x5000C is offset 0x0C of the same page, where the 2.6 camera holds 2600 in place of 2700.
    EXPECT_EQ(le32(flashReadGeneric(older, 0x5000C, 4), 0), 2600u);
}

TEST_F(SimUsb3Spi, PageProgramWrapsInsideItsPage) {
    for (auto [cam, index] : both()) {
        std::vector<uint8_t> data(16);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i + 1);
        // Pages are 256 bytes, and 0x200F8 is 8 bytes before the end of its page. Bytes 1 to 8
        // fill 0x200F8 to 0x200FF, bytes 9 to 16 go on at 0x20000, and the next page at 0x20100
        // stays erased.
        ASSERT_GT(flashProgram(*cam, 0x200F8, data), 0);
        EXPECT_EQ(bed.flash(index, 0x200F8, 8), std::vector<uint8_t>(data.begin(), data.begin() + 8));
        EXPECT_EQ(bed.flash(index, 0x20000, 8), std::vector<uint8_t>(data.begin() + 8, data.end()));
        EXPECT_EQ(bed.flash(index, 0x20100, 8), std::vector<uint8_t>(8, 0xFF));
    }
}

TEST_F(SimUsb3Spi, ProgrammingOnlyClearsBitsAndEraseSetsTheSector) {
    for (auto [cam, index] : both()) {
        // Programming ANDs new data into old: 0xF0 & 0x0F is 0x00, and 0x3C & 0xFF stays 0x3C.
        const uint8_t first[] = {0xF0, 0x3C}, second[] = {0x0F, 0xFF};
        ASSERT_GT(flashProgram(*cam, 0x30010, first), 0);
        ASSERT_GT(flashProgram(*cam, 0x30010, second), 0);
        EXPECT_EQ(flashReadGeneric(*cam, 0x30010, 2), (std::vector<uint8_t>{0x00, 0x3C}));
        const uint8_t neighbour[] = {0x55};
        // 0x3FFFF is the last byte of the 64 KiB sector at 0x30000, so the erase has to reach the
        // sector's very end to clear it.
        ASSERT_GT(flashProgram(*cam, 0x40000 - 1, neighbour), 0);
        // An address anywhere in the sector selects the whole of it: 0x3ABCD erases 0x30000 to
        // 0x3FFFF.
        ASSERT_GT(flashEraseSector(*cam, 0x3ABCD), 0);
        EXPECT_EQ(bed.flash(index, 0x30000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
        EXPECT_EQ(bed.flash(index, 0x40000, 4),
                  (std::vector<uint8_t>{1, 0, 0, 0})); // the next sector keeps its data
    }
}

TEST_F(SimUsb3Spi, WriteInProgressLastsSomePollsAndBlocksOtherCommands) {
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.flash.programBusyPolls = 3; });
    const uint8_t writeEnable[] = {0x06};
    // Opcode 0x02, the 24-bit address 0x020000 with its high byte first, then the one data byte
    // 0x12.
    const uint8_t program[] = {0x02, 0x02, 0x00, 0x00, 0x12};
    ASSERT_TRUE(flashCommand(newer, writeEnable));
    EXPECT_EQ(flashStatus(newer), 0x02); // write enable latch
    ASSERT_TRUE(flashCommand(newer, program));
    EXPECT_EQ(flashStatus(newer) & 1, 1);
    // A second program while busy is ignored.
    const uint8_t again[] = {0x02, 0x02, 0x00, 0x01, 0x00};
    // The write enable is also sent while the flash is busy. The final status of 0x00 shows that
    // it left no latch set.
    ASSERT_TRUE(flashCommand(newer, writeEnable));
    ASSERT_TRUE(flashCommand(newer, again));
    EXPECT_EQ(flashStatus(newer) & 1, 1);
    EXPECT_EQ(flashStatus(newer) & 1, 1); // three polls in all
    EXPECT_EQ(flashStatus(newer), 0x00);  // done, the latch is cleared
    // Had the second program run, 0x20001 would read 0x00 and not the erased 0xFF.
    EXPECT_EQ(bed.flash(newCam, 0x20000, 2), (std::vector<uint8_t>{0x12, 0xFF}));
}

TEST_F(SimUsb3Spi, ProgramWithoutWriteEnableChangesNothing) {
    const uint8_t program[] = {0x02, 0x02, 0x00, 0x00, 0x12};
    ASSERT_TRUE(flashCommand(newer, program));
    // Without the latch no write begins, so even the first poll shows the flash idle.
    EXPECT_EQ(flashStatus(newer), 0x00);
    EXPECT_EQ(bed.flash(newCam, 0x20000, 1), std::vector<uint8_t>{0xFF});
}

TEST_F(SimUsb3Spi, OnlyOneChipSelectAtATime) {
    // 0xBA and 0xBC each select a chip, and 0xB9 releases the one taken by 0xBA. The second select
    // is refused until then.
    EXPECT_TRUE(request(newer, 0xBA, 0, 0, {}));
    EXPECT_FALSE(request(newer, 0xBC, 0, 0, {}));
    EXPECT_TRUE(request(newer, 0xB9, 0, 0, {}));
    EXPECT_FALSE(request(newer, 0xB9, 0, 0, {})); // nothing selected
}

TEST_F(SimUsb3Spi, FpgaRegistersByFrameCommandWordAndGenericRead) {
    // Bit 7 of the first byte marks a write and the low seven bits are the address; the value
    // follows with its high byte first.
    const uint8_t frame[] = {0x80 | 5, 0x12, 0x34};
    ASSERT_TRUE(request(newer, 0xE3, 0, 0, frame));
    EXPECT_EQ(bed.fpgaRegister(newCam, 5), 0x1234);
    // The fourth byte is the register address, sent without the write flag, and the 8 is its
    // length in bits. 0xE7 then fetches the value.
    const uint8_t command[] = {0, 0, 0, 5, 8, 0, 0, 0};
    std::vector<uint8_t> in;
    ASSERT_TRUE(request(newer, 0xE4, 0, 0, command));
    ASSERT_TRUE(requestIn(newer, 0xE7, 0, 0, in, 2));
    EXPECT_EQ(in, (std::vector<uint8_t>{0x34, 0x12})); // little-endian answer

    bed.setFpgaRegister(oldCam, 1, 0xABCD);
    const uint8_t address[] = {1};
    // The generic read takes four steps in this order: select the FPGA, send the address, read two
    // bytes, release. The select has to last from the address to the answer, which belongs to that
    // address.
    ASSERT_TRUE(request(older, 0xBC, 0, 0, {}));
    ASSERT_TRUE(request(older, 0xB0, 0, 0, address));
    ASSERT_TRUE(requestIn(older, 0xB1, 0, 0, in, 2));
    ASSERT_TRUE(request(older, 0xBB, 0, 0, {}));
    EXPECT_EQ(in, (std::vector<uint8_t>{0xAB, 0xCD})); // most significant byte first on the wire

    // The first frame lacks bit 7, and the second has the bit but is four bytes long where a write
    // takes three.
    const uint8_t noWriteFlag[] = {5, 0, 0}, tooLong[] = {0x85, 0, 0, 0};
    EXPECT_FALSE(request(newer, 0xE3, 0, 0, noWriteFlag));
    EXPECT_FALSE(request(newer, 0xE3, 0, 0, tooLong));
}

TEST_F(SimUsb3Spi, SensorRegistersFollowTheSensorsFraming) {
    struct Case {
        int framing;
        std::vector<uint8_t> frame;
        unsigned address;
        uint16_t value;
        std::vector<uint8_t> command;
        uint16_t answerLength;
        std::vector<uint8_t> answer;
    } cases[] = {
        {0, {0x80 | 9, 0x01, 0x02}, 9, 0x0102, {0, 0, 0, 9, 8, 0, 0, 0}, 2, {0x02, 0x01}},
        {1, {0x80 | 9, 0x5A}, 9, 0x5A, {0, 0, 0, 9, 8, 0, 0, 0}, 1, {0x5A}},
        {3, {0x80 | 127, 0xA5}, 127, 0xA5, {0, 0, 0, 127, 8, 0, 0, 0}, 1, {0xA5}},
        {2,
         {(300 >> 7) & 3, ((300 & 0x7F) << 1) | 1, 0x0A, 0x0B},
         300,
         0x0A0B,
         {0, 0, (300 >> 7) & 3, (300 & 0x7F) << 1, 10, 0, 0, 0},
         2,
         {0x0B, 0x0A}},
    };
    // Framings 0, 1 and 3 put a 7-bit address in one byte; framing 2 spreads nine bits over two.
    // Address 300 is 2 * 128 + 44, so its write starts with 2 and 44 * 2 + 1 = 89, and its read
    // command holds 2 and 88, ten bits in all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        // The framing is changed on the open camera, so one camera serves all the cases.
        bed.withCamera(newCam, [&](w5sim::Usb3Camera& cam) { cam.config.sensorFraming = c.framing; });
        ASSERT_TRUE(request(newer, 0xE2, 0, 0, c.frame));
        EXPECT_EQ(bed.sensorRegister(newCam, c.address), c.value);
        std::vector<uint8_t> in;
        ASSERT_TRUE(request(newer, 0xE4, 0, 0, c.command));
        ASSERT_TRUE(requestIn(newer, 0xE5, 0, 0, in, c.answerLength));
        EXPECT_EQ(in, c.answer);
        // A frame of another length is not this sensor's.
        std::vector<uint8_t> wrong = c.frame;
        // One byte more gives a framing 1 frame the three bytes of framing 0, so the length has to
        // be checked against the framing now set.
        wrong.push_back(0);
        EXPECT_FALSE(request(newer, 0xE2, 0, 0, wrong));
    }
}

TEST_F(SimUsb3Spi, RawStreamIsLoggedAndReadsTheStatusBitReversed) {
    const uint8_t packet[] = {0x00, 0x12, 0x00, 0x34, 0x02, 0x55};
    ASSERT_TRUE(request(newer, 0xEF, 0, 0, packet));
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.rawStatus = 0x01; });
    std::vector<uint8_t> in;
    ASSERT_TRUE(requestIn(newer, 0xE9, 0, 0, in, 1));
    // Status 0x01 arrives as 0x80: bit 0 has become bit 7.
    EXPECT_EQ(in, std::vector<uint8_t>{0x80});
    bed.withCamera(newCam, [&](w5sim::Usb3Camera& c) {
        EXPECT_EQ(c.rawStreamWritten, std::vector<uint8_t>(packet, packet + sizeof packet));
    });
}

} // namespace
} // namespace simtest
