// I2C devices (EEPROM with the user id record, temperature sensor) and the
// microcontroller programming requests.
#include <cstring>

#include "sim/usb3_fixture.h"

namespace simtest {
namespace {

class SimUsb3I2cMcu : public Usb3Bed {
  protected:
    // The base must run first, since it plugs the cameras and makes the context openBoth() uses. A
    // failed open is a fatal failure, so the test body is then not run. `older` takes control
    // transfers and `newer` the tunnel, so the tests cover both paths.
    void SetUp() override {
        Usb3Bed::SetUp();
        openBoth();
    }
};

constexpr uint16_t kEeprom = 0xA002; // device 0xA0, two address bytes

TEST_F(SimUsb3I2cMcu, UserIdRecordReadsFromTheEeprom) {
    std::vector<uint8_t> in;
    ASSERT_TRUE(requestIn(older, 0xB5, kEeprom, 0x200, in, 64));
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[0] | in[1] << 8, 2013);
    EXPECT_EQ(in[2] | in[3] << 8, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&in[8]), "left");
    // The camera without a user id has an erased EEPROM there.
    ASSERT_TRUE(requestIn(newer, 0xB5, kEeprom, 0x200, in, 64));
    EXPECT_EQ(in, std::vector<uint8_t>(64, 0xFF));
}

TEST_F(SimUsb3I2cMcu, EepromWritesWrapInsideTheirPage) {
    std::vector<uint8_t> record(64);
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = uint8_t(i);
    ASSERT_TRUE(request(newer, 0xB4, kEeprom, 0x200, record));
    EXPECT_EQ(bed.eeprom(newCam, 0x200, 64), record);
    const uint8_t across[] = {0xA1, 0xA2, 0xA3, 0xA4};
    // Pages are 64 bytes, so this one spans 0x200 to 0x23F. Two bytes land at 0x23E and 0x23F, and
    // the other two wrap to 0x200 and 0x201, leaving 0x240 erased.
    ASSERT_TRUE(request(newer, 0xB4, kEeprom, 0x23E, across));
    EXPECT_EQ(bed.eeprom(newCam, 0x23E, 2), (std::vector<uint8_t>{0xA1, 0xA2}));
    EXPECT_EQ(bed.eeprom(newCam, 0x200, 2), (std::vector<uint8_t>{0xA3, 0xA4}));
    EXPECT_EQ(bed.eeprom(newCam, 0x240, 1), std::vector<uint8_t>{0xFF});
    // One address byte is not how this EEPROM is addressed; an absent device does not answer.
    EXPECT_FALSE(request(newer, 0xB4, 0xA001, 0x20, across));
    EXPECT_FALSE(request(newer, 0xB4, 0x5002, 0x20, across));
}

TEST_F(SimUsb3I2cMcu, TemperatureSensorGivesTwelveBitsBigEndian) {
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.config.temperature = 31.25; });
    std::vector<uint8_t> in;
    ASSERT_TRUE(requestIn(newer, 0xB5, 0x9201, 0, in, 2));
    ASSERT_EQ(in.size(), 2u);
    // The reading sits in the upper 12 bits in steps of 1/16 degree: 31.25 is 500 steps, 0x1F4,
    // sent as 1F 40. Sixteenths are exact in a double, so equality holds.
    EXPECT_EQ(((in[0] << 8 | in[1]) >> 4) * 0.0625, 31.25);
}

// Both words are copied in the host's byte order. The tests here pass 0 as the second word ahead
// of writes and erases, and 8 ahead of reads.
std::vector<uint8_t> addressBlock(uint32_t address, uint32_t second) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &address, 4);
    std::memcpy(b.data() + 4, &second, 4);
    return b;
}

TEST_F(SimUsb3I2cMcu, C2MemoryIsProgrammedReadAndErasedBySector) {
    std::vector<uint8_t> in;
    EXPECT_FALSE(request(newer, 0xEB, 0, 0, std::vector<uint8_t>{1})); // not in programming access
    ASSERT_TRUE(requestIn(newer, 0xEA, 0, 0, in, 1));
    std::vector<uint8_t> data(300);
    // The pattern repeats only after 256 bytes, and the second chunk starts with 249 where the
    // first starts with 0, so a chunk written to the wrong place shows.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    ASSERT_TRUE(request(newer, 0xE4, 0, 0, addressBlock(0x600, 0)));
    ASSERT_TRUE(request(newer, 0xEB, 0, 0, std::span(data).first(255)));
    ASSERT_TRUE(request(newer, 0xEB, 0, 0, std::span(data).subspan(255))); // the address moves on
    // The writes have moved the address on to 0x600 + 300 = 0x72C, so it is set again before
    // reading.
    ASSERT_TRUE(request(newer, 0xE4, 0, 0, addressBlock(0x600, 8)));
    ASSERT_TRUE(requestIn(newer, 0xEC, 0, 0, in, 300));
    EXPECT_EQ(in, data);
    // Sector 3 starts at 3 * 512 = 0x600, where the data was written, and ends before 0x800.
    ASSERT_TRUE(request(newer, 0xE4, 0, 0, addressBlock(3 * 512, 0)));
    ASSERT_TRUE(request(newer, 0xEE, 0, 0, {}));
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) {
        EXPECT_EQ(std::vector<uint8_t>(c.c2Memory.begin() + 0x600, c.c2Memory.begin() + 0x800),
                  std::vector<uint8_t>(512, 0xFF));
    });
}

TEST_F(SimUsb3I2cMcu, Stm32IsErasedProgrammedAndRestarted) {
    ASSERT_TRUE(request(older, 0xEA, 0, 0, {}));
    ASSERT_TRUE(request(older, 0xED, 0, 0, {}));
    const uint8_t first[] = {0x0F, 0xF0}, second[] = {0xFF, 0x3C};
    ASSERT_TRUE(request(older, 0xE4, 0, 0, addressBlock(0x08004000, 0)));
    ASSERT_TRUE(request(older, 0xEB, 0, 0, first));
    // Without setting the address again the second write would follow the first and not overlay
    // it.
    ASSERT_TRUE(request(older, 0xE4, 0, 0, addressBlock(0x08004000, 0)));
    ASSERT_TRUE(request(older, 0xEB, 0, 0, second)); // flash: programming only clears bits
    std::vector<uint8_t> in;
    ASSERT_TRUE(request(older, 0xE4, 0, 0, addressBlock(0x08004000, 8)));
    ASSERT_TRUE(requestIn(older, 0xEC, 0, 0, in, 2));
    // Each byte is the AND of both writes: 0x0F & 0xFF = 0x0F and 0xF0 & 0x3C = 0x30.
    EXPECT_EQ(in, (std::vector<uint8_t>{0x0F, 0x30}));
    ASSERT_TRUE(request(older, 0xE4, 0, 0, addressBlock(0x08005000, 0)));
    ASSERT_TRUE(request(older, 0xEE, 0, 0, {})); // erases the 16 KB sector holding the address
    ASSERT_TRUE(request(older, 0xF2, 0, 0, {}));
    bed.withCamera(oldCam, [](w5sim::Usb3Camera& c) {
        // Index 0x4000 is address 0x08004000, which held 0x0F. The erase named 0x08005000, in the
        // same sector (0x08004000 to 0x08007FFF), so 0xFF here shows that the whole sector goes.
        EXPECT_EQ(c.stmMemory[0x4000], 0xFF);
        EXPECT_EQ(c.stmResets, 1u);
    });
    EXPECT_FALSE(request(older, 0xEB, 0, 0, first)); // the restart ends programming access
}

} // namespace
} // namespace simtest
