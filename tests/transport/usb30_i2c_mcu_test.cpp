// I2C requests and the microcontroller programming sequences on both request paths.
#include "platform/pal.h"
#include "transport/usb30/usb30_i2c.h"
#include "transport/usb30/usb30_mcu.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30_fixture.h"

namespace usb30test {
namespace {

using Usb30I2cMcu = Usb30Bed;

// The fixture runs on a virtual clock, so the 160 ms expected for these 16 bytes can be measured
// with timeGetTime without really being spent.
TEST_F(Usb30I2cMcu, EepromWriteTakesItsWriteTimeAndReadsBack) {
    for (int cam : {oldCam, newCam}) {
        Usb30Device* d = open(cam);
        ASSERT_NE(d, nullptr);
        uint8_t data[16];
        for (int i = 0; i < 16; ++i)
            data[i] = uint8_t(0x40 + i);
        const DWORD start = timeGetTime();
        ASSERT_EQ(u3WriteI2C(*d, usb30::kI2cEeprom, 0x400, 2, data, 16), 0);
        EXPECT_GE(timeGetTime() - start, 160u);
        // Zeroed first, so the comparison with 0x40 to 0x4F cannot pass unless the read really
        // fills the buffer.
        uint8_t back[16] = {};
        ASSERT_EQ(u3ReadI2C(*d, usb30::kI2cEeprom, 0x400, 2, back, 16), 0);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(data, data + 16));
        EXPECT_EQ(u3ReadI2C(*d, 0x50, 0, 1, back, 1), 1); // nobody answers that address
    }
}

// The write time is waited for bytes that went out only: a refused or failed write returns at once.
TEST_F(Usb30I2cMcu, EepromWriteThatFailsWaitsNoWriteTime) {
    for (int cam : {oldCam, newCam}) {
        Usb30Device* d = open(cam);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> data(70000, 0x5A);
        bed.failRequests(cam, usb30::kI2cWrite);
        // Three ways to fail: no data, a length of 70000 that does not fit 16 bits, and a valid
        // write whose request the camera fails. A good 16-byte write takes at least 160 ms, so the
        // 100 ms bound below tells a skipped wait from a served one.
        struct Case {
            const uint8_t* data;
            int length;
        } cases[] = {{nullptr, 1000}, {data.data(), int(data.size())}, {data.data(), 16}};
        for (const Case& c : cases) {
            const DWORD start = timeGetTime();
            EXPECT_EQ(u3WriteI2C(*d, usb30::kI2cEeprom, 0x400, 2, c.data, c.length), 1);
            EXPECT_LT(timeGetTime() - start, 100u) << c.length;
        }
    }
}

TEST_F(Usb30I2cMcu, C2MemoryInChunksOfThePath) {
    struct Case {
        int camera;
        int chunks;
    } cases[] = {{newCam, 3}, {oldCam, 10}}; // 600 bytes: 255+255+90, or 9 x 64 + 24
    for (const Case& c : cases) {
        Usb30Device* d = open(c.camera);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> data(600);
        // The step of 7 makes neighbouring chunks differ: 64 bytes further on the value has moved
        // by 448, which is 192 modulo 256, so a repeated or misplaced chunk shows up in the
        // comparison.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        // Bytes 1024 to 1623 span two 512-byte sectors, 2 and 3, and both have to be blank before
        // they are programmed.
        ASSERT_EQ(SectorEraseC2I(*d, 2), 0);
        ASSERT_EQ(SectorEraseC2I(*d, 3), 0);
        ASSERT_EQ(WriteC2I(*d, 1024, data.data(), 600, 1), 0);
        // Drops the requests of the open, the erases and the write, so the counts below belong to
        // the read alone.
        bed.clearRequests(c.camera);
        std::vector<uint8_t> back(600);
        ASSERT_EQ(ReadC2I(*d, 1024, back.data(), 600, 0), 0);
        EXPECT_EQ(back, data);
        EXPECT_EQ(countRequests(c.camera, usb30::kMcuRead), c.chunks);
        EXPECT_EQ(countRequests(c.camera, usb30::kMcuEnter), 0); // start flag 0

        // Offset 512 of the buffer is address 1536, so the first 512 bytes must survive and the
        // last 88 must read as erased.
        ASSERT_EQ(SectorEraseC2I(*d, 3), 0); // bytes 1536-2047
        ASSERT_EQ(ReadC2I(*d, 1024, back.data(), 600, 1), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + 512, data.begin()));
        EXPECT_TRUE(std::all_of(back.begin() + 512, back.end(), [](uint8_t b) { return b == 0xFF; }));
    }
}

TEST_F(Usb30I2cMcu, Stm32ProgramEraseAndRestart) {
    for (int cam : {oldCam, newCam}) {
        Usb30Device* d = open(cam);
        ASSERT_NE(d, nullptr);
        const uint32_t base = 0x08000000;
        std::vector<uint8_t> data(300, 0x5A);
        ASSERT_EQ(GlobalEraseSTM32F4XX(*d), 0);
        ASSERT_EQ(WriteSTM32F4XX(*d, base + 0x100, data.data(), 300, 1), 0);
        std::vector<uint8_t> back(300);
        ASSERT_EQ(ReadSTM32F4XX(*d, base + 0x100, back.data(), 300, 1), 0);
        EXPECT_EQ(back, data);
        // The data starts 0x100 into the page at base and ends at 0x22B, so erasing that one page
        // must blank all 300 bytes.
        ASSERT_EQ(PageEraseSTM32F4XX(*d, base, 1), 0);
        ASSERT_EQ(ReadSTM32F4XX(*d, base + 0x100, back.data(), 300, 1), 0);
        EXPECT_EQ(back, std::vector<uint8_t>(300, 0xFF));
        ASSERT_EQ(ResetStartSTM32F4XX(*d), 0);
        // The count covers the whole sequence, so 1 also shows that the erases, the write and the
        // reads before it did not restart the controller.
        EXPECT_EQ(bed.withCamera(cam, [](w5sim::Usb3Camera& c) { return c.stmResets; }), 1u);
    }
}

TEST_F(Usb30I2cMcu, AFailedStepEndsTheSequence) {
    Usb30Device* d = open(newCam);
    ASSERT_NE(d, nullptr);
    bed.failRequests(newCam, usb30::kLoadCommand);
    bed.clearRequests(newCam);
    EXPECT_EQ(SectorEraseC2I(*d, 1), 1);
    EXPECT_EQ(countRequests(newCam, usb30::kMcuErase), 0); // never erases at a stale address
    // Start flag 1 makes the read enter programming mode first; when that fails, no read request
    // may follow.
    bed.failRequests(newCam, usb30::kMcuEnter);
    uint8_t b[4];
    EXPECT_EQ(ReadC2I(*d, 0, b, 4, 1), 1);
    EXPECT_EQ(countRequests(newCam, usb30::kMcuRead), 0);
}

} // namespace
} // namespace usb30test
