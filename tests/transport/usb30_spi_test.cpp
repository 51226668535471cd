// SPI access on both firmware generations: flash read, program, sector and chip erase, FPGA
// and sensor registers, busy polls, failed commands and an unplug in the middle of a flash
// program.
#include <numeric>

#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30_fixture.h"

namespace usb30test {
namespace {

// Runs the driver's SPI calls against one simulated camera of each firmware generation. Most tests
// loop over both cameras, so one set of expectations covers both request paths. What a call wrote
// or returned is compared with the simulated chip's own contents, read through the bed, so a write
// and a read that share a mistake can't hide it.
class Usb30Spi : public Usb30Bed {
  protected:
    void SetUp() override {
        Usb30Bed::SetUp();
        cams = {{oldCam, open(oldCam)}, {newCam, open(newCam)}};
        for (const Cam& c : cams)
            ASSERT_NE(c.d, nullptr);
    }
    // The bed addresses a camera by its index and the driver by its open record, so a test needs
    // both.
    struct Cam {
        int index;
        Usb30Device* d;
    };
    // Old camera first, new camera second: tests for one generation rely on cams[1] being the new
    // one.
    std::vector<Cam> cams;
};

// Counts up from the seed and wraps at 256: Pattern(300, 1) ends 255, 0, 1 and so on up to 44.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

TEST_F(Usb30Spi, FlashReadsInPiecesOfThePath) {
    for (const Cam& c : cams) {
        // Drops the requests made by opening, so the counts below belong to this read alone.
        bed.clearRequests(c.index);
        std::vector<uint8_t> in(300);
        ASSERT_EQ(ReadSPI(*c.d, 0x50000, in.data(), 300, kSpiFlash, 0), 0);
        EXPECT_EQ(in, bed.flash(c.index, 0x50000, 300));
        if (c.d->bulkCommands)
            EXPECT_EQ(countRequests(c.index, usb30::kFlashAnswer), 2); // 256 + 44
        else
            EXPECT_EQ(countRequests(c.index, usb30::kSpiRead), 5); // 4 x 64 + 44
    }
}

TEST_F(Usb30Spi, ProgramAcrossPageBoundariesKeepsItsDataAndEraseSetsOnes) {
    for (const Cam& c : cams) {
        SCOPED_TRACE(c.index);
        // Programming flash can only clear bits, so the sector must hold ones first. Sector 0x02
        // is the 64 KB from 0x20000.
        ASSERT_EQ(SectorEraseSPI(*c.d, 0x02), 0);
        EXPECT_EQ(bed.flash(c.index, 0x20000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
        // 0x200F0 + 300 crosses two page boundaries.
        std::vector<uint8_t> data = Pattern(300, 1);
        // Splits into 16 bytes up to 0x20100, 256 up to 0x20200 and 28 up to 0x2021C.
        ASSERT_EQ(WriteSPI(*c.d, 0x200F0, data.data(), 300, kSpiFlash, 0), 0);
        std::vector<uint8_t> back(300);
        ASSERT_EQ(ReadSPI(*c.d, 0x200F0, back.data(), 300, kSpiFlash, 0), 0);
        EXPECT_EQ(back, data);
        EXPECT_EQ(bed.flash(c.index, 0x200F0, 300), data);
        // A program that ran past its page's end would wrap to the page's start and put data[255],
        // which is 0, here.
        EXPECT_EQ(bed.flash(c.index, 0x200EF, 1)[0], 0xFF);

        ASSERT_EQ(SectorEraseSPI(*c.d, 0x02), 0);
        ASSERT_EQ(ReadSPI(*c.d, 0x200F0, back.data(), 300, kSpiFlash, 0), 0);
        EXPECT_EQ(back, std::vector<uint8_t>(300, 0xFF));
    }
}

TEST_F(Usb30Spi, FlashAddressesBeyondThreeBytesAreRefused) {
    uint8_t b[2] = {};
    // The range check covers the end of the access: two bytes from 0xFFFFFF would need address
    // 0x1000000, while the single last byte below is still readable.
    EXPECT_EQ(ReadSPI(*cams[1].d, 0xFFFFFF, b, 2, kSpiFlash, 0), 1);
    EXPECT_EQ(WriteSPI(*cams[1].d, 0x1000000, b, 1, kSpiFlash, 0), 1);
    EXPECT_EQ(ReadSPI(*cams[1].d, 0xFFFFFF, b, 1, kSpiFlash, 0), 0);
}

// The bound of the polls is tested against a scripted chip (flash_write_sequence_test.cpp).
TEST_F(Usb30Spi, ProgramAndErasesWaitForTheBusyChip) {
    for (const Cam& c : cams) {
        SCOPED_TRACE(c.index);
        // The chip now stays busy after each command, so a call that returned early would let the
        // next one meet a busy chip.
        bed.withCamera(c.index, [](w5sim::Usb3Camera& cam) {
            cam.flash.programBusyPolls = 5;
            cam.flash.eraseBusyPolls = 7;
        });
        ASSERT_EQ(SectorEraseSPI(*c.d, 0x03), 0);
        const uint8_t data[4] = {1, 2, 3, 4};
        ASSERT_EQ(WriteSPI(*c.d, 0x30000, data, 4, kSpiFlash, 0), 0);
        EXPECT_EQ(bed.flash(c.index, 0x30000, 4), std::vector<uint8_t>(data, data + 4));
        ASSERT_EQ(BulkEraseSPI(*c.d), 0);
        // One chip erase is expected, not a run of sector erases.
        EXPECT_EQ(bed.withCamera(c.index, [](w5sim::Usb3Camera& cam) { return cam.flash.chipErases; }), 1u);
        EXPECT_EQ(bed.flash(c.index, 0, 8 * 1024 * 1024), std::vector<uint8_t>(8 * 1024 * 1024, 0xFF));
    }
}

TEST_F(Usb30Spi, AFailedFlashCommandStillEndsWriteDisabled) {
    for (const Cam& c : cams) {
        SCOPED_TRACE(c.index);
        // Write enable takes three requests (select, write, deselect); the command's write fails.
        bed.failAfterRequests(c.index, 4);
        const uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_EQ(WriteSPI(*c.d, 0x30000, data, 4, kSpiFlash, 0), 1);
        // The chip had already accepted the write enable when the program failed, so the flag is
        // clear here because the error path still sent a write disable.
        bed.withCamera(c.index, [](w5sim::Usb3Camera& cam) {
            EXPECT_FALSE(cam.flash.writeEnabled);
            EXPECT_EQ(cam.flash.pagePrograms, 0u);
        });
    }
}

TEST_F(Usb30Spi, FpgaAndSensorRegistersRoundTrip) {
    struct Case {
        int type, framing;
        uint32_t address;
        uint16_t value;
    } cases[] = {{kSpiFpga, 255, 5, 0xBEEF}, {kSpiSensor, kFraming7x16, 7, 0x1234}};
    bed.withCamera(newCam, [](w5sim::Usb3Camera& cam) { cam.config.sensorFraming = 2; });
    for (const Cam& c : cams) {
        // Taken by value, so the new camera's framing and address don't alter the table.
        for (Case k : cases) {
            if (k.type == kSpiSensor && c.index == newCam) {
                k.framing = kFraming9x16;
                // 300 doesn't fit in 7 address bits (at most 127) but does in 9 (at most 511), so
                // a truncated address would show.
                k.address = 300;
            }
            // Registers travel low byte first: 0xBEEF goes out as EF, BE.
            uint8_t out[2] = {uint8_t(k.value), uint8_t(k.value >> 8)};
            ASSERT_EQ(WriteSPI(*c.d, k.address, out, 2, k.type, k.framing), 0);
            uint16_t stored = k.type == kSpiFpga ? bed.fpgaRegister(c.index, k.address)
                                                 : bed.sensorRegister(c.index, k.address);
            EXPECT_EQ(stored, k.value);
            uint8_t in[2] = {};
            ASSERT_EQ(ReadSPI(*c.d, k.address, in, 2, k.type, k.framing), 0);
            EXPECT_EQ(in[0] | in[1] << 8, k.value);
        }
    }
}

// Sensor writes go through the FPGA's gate (register 0x60); one that fails stops the write.
TEST_F(Usb30Spi, SensorWritesOpenTheGateFirstAndStopWhenItFails) {
    Usb30Device& d = *cams[1].d;
    const uint8_t value[2] = {0x34, 0x12};
    // Starts from a value other than 0, so the 0 read back proves that the gate was written.
    bed.setFpgaRegister(newCam, 0x60, 0xFFFF);
    ASSERT_EQ(WriteSPIDevice(d, 300, value, 2, kSpiSensor, kFraming9x16), 0);
    EXPECT_EQ(bed.fpgaRegister(newCam, 0x60), 0);
    EXPECT_EQ(bed.sensorRegister(newCam, 300), 0x1234);

    bed.clearRequests(newCam);
    // The very next request fails, and that is the gate's. The sensor must keep 0x1234 and see no
    // frame.
    bed.failAfterRequests(newCam, 0);
    const uint8_t other[2] = {0x78, 0x56};
    EXPECT_EQ(WriteSPIDevice(d, 300, other, 2, kSpiSensor, kFraming9x16), 1);
    EXPECT_EQ(bed.sensorRegister(newCam, 300), 0x1234);
    EXPECT_EQ(countRequests(newCam, usb30::kSensorFrame), 0);
}

TEST_F(Usb30Spi, OutOfRangeAccessesFailWithoutTrafficAndUnknownFramingsDoNothing) {
    Usb30Device& d = *cams[1].d;
    bed.clearRequests(newCam);
    uint8_t b[2] = {0x11, 0x22};
    // Registers are two bytes wide, so a length of 1 is refused; the next three calls each go one
    // past the last address, 127 or 511.
    EXPECT_EQ(ReadSPI(d, 1, b, 1, kSpiFpga, 255), 1);
    EXPECT_EQ(WriteSPI(d, 128, b, 2, kSpiFpga, 255), 1);
    EXPECT_EQ(ReadSPI(d, 128, b, 2, kSpiSensor, kFraming7x16), 1);
    EXPECT_EQ(WriteSPI(d, 512, b, 2, kSpiSensor, kFraming9x16), 1);
    // An unknown framing, like the unknown type 9 below, counts as success and leaves the buffer
    // as it was.
    EXPECT_EQ(ReadSPI(d, 1, b, 2, kSpiSensor, 7), 0);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(WriteSPI(d, 1, b, 2, 9, 0), 0);
    EXPECT_TRUE(bed.requests(newCam).empty());
}

TEST_F(Usb30Spi, UnplugDuringAFlashProgramFailsIt) {
    for (const Cam& c : cams) {
        bed.unplugAfterRequests(c.index, 12);
        std::vector<uint8_t> data = Pattern(1000, 3);
        EXPECT_EQ(WriteSPI(*c.d, 0x20000, data.data(), 1000, kSpiFlash, 0), 1);
        // Confirms that the write got as far as the unplug, so its failure has the intended cause.
        EXPECT_TRUE(bed.unplugged(c.index));
        uint8_t b[2];
        EXPECT_EQ(ReadSPI(*c.d, 0x20000, b, 2, kSpiFlash, 0), 1);
    }
}

} // namespace
} // namespace usb30test
