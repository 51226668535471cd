// FPGA register 9's data format code decides the samples on the wire, register 8 what each
// header reports: driven through the requests the sensor layer sends to an EV76C560 camera.
#include <numeric>

#include "sim/usb3_sensor_host.h"
#include "sim/usb3_stream_host.h"

namespace simtest {
namespace {

constexpr Sensor kSensor = Sensor::Ev76c560;

double mean(const std::vector<uint16_t>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

class SimUsb3DataFormat : public Usb3SensorBed {
  protected:
    // The EV76C560 at 114 MHz exposing 10 ms at gain 1 from its enable to its free run. At 114 MHz
    // and 1280 columns its line length is 200 / 114 + max(1280 * 57 / 114 + 20, 886) / 8 = 111
    // (register 4, with bit 15); a row lasts (111 * 128 + 28.5) / 57 = 249 sixteenths of a
    // microsecond, so 10 ms are (249 / 2 + 160000) / 249 = 643 rows (register 14). Gain 1 is
    // analog stage 0 and digital byte 0 (register 17).
    Camera& programmed(const Window& window) {
        Plugged& p = plugWindowed(kSensor, 114, window);
        EXPECT_TRUE(writeSensor(p.cam, kSensor, 4, 0x8000 | 111));
        EXPECT_TRUE(writeSensor(p.cam, kSensor, 14, 643));
        EXPECT_TRUE(writeSensor(p.cam, kSensor, 17, 0));
        return p.cam;
    }
};

// A field's payload is what the host expects of the mode: width x height samples of one byte
// for a mode of 8-bit samples (code 17), else of two bytes (codes 1, 2, 3); packed 10-bit data
// (code 34) takes 5/8 of the two-byte length, rounded up to whole groups of 20 bytes. The header
// carries register 8: its low byte the format, its high byte the mode slot.
TEST_F(SimUsb3DataFormat, RegisterNineDecidesThePayloadPerCode) {
    struct Case {
        const char* name;
        Window window;
        uint8_t format;
        uint16_t code;
        size_t payload;
        FieldLayout layout;
    } cases[] = {
        {"8-bit samples, full frame", {0, 0, 1280, 1024}, 8, 17, 1280 * 1024, {1280, 1024, 8}},
        // 1280 x 1024 x 2 = 2,621,440 bytes.
        {"8 data bits of a deeper mode, full frame",
         {0, 0, 1280, 1024},
         8,
         1,
         2621440,
         {1280, 1024, 8, false, true}},
        {"10 bits, full frame", {0, 0, 1280, 1024}, 10, 2, 2621440, {1280, 1024, 10}},
        // 2,621,440 x 5 / 8 = 1,638,400, a multiple of 20.
        {"10 bits packed, full frame", {0, 0, 1280, 1024}, 26, 34, 1638400, {1280, 1024, 10, true}},
        {"12 bits, full frame", {0, 0, 1280, 1024}, 12, 3, 2621440, {1280, 1024, 12}},
        // 1276 x 3 x 2 = 7,656 bytes; x 5 / 8 = 4,785, rounded up to a multiple of 20: 4,800.
        {"10 bits packed, last group partial", {0, 0, 1276, 3}, 26, 34, 4800, {1276, 3, 10, true}},
        {"8 data bits of a deeper mode, window",
         {0, 0, 1276, 3},
         8,
         1,
         1276 * 3 * 2,
         {1276, 3, 8, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera& cam = programmed(c.window);
        ASSERT_TRUE(programFormat(cam, 5, c.format, c.code));
        ASSERT_TRUE(startFreeRun(cam, kSensor));
        std::vector<uint8_t> block;
        ASSERT_EQ(readWholeField(cam, block), 0);
        ASSERT_EQ(block.size(), 16 + c.payload + 2);
        const Field field = parseField(block, c.layout);
        EXPECT_EQ(field.flags, c.format);
        EXPECT_EQ(field.slot, 5);
        EXPECT_EQ(field.trailer, 0xFFF0);
        const unsigned full = (1u << c.layout.bits) - 1;
        EXPECT_LE(*std::max_element(field.samples.begin(), field.samples.end()), full);
        EXPECT_GT(mean(field.samples), 0.05 * full) << "the scene is exposed";
    }
}

// The same scene in every code: a deeper mode's 8 data bits are the 8-bit mode's samples in the
// low byte of each word (the host widens 8-bit samples to words and scales by the header's
// depth); 10 and 12 bits span more of the same range, so their top 8 bits are the 8-bit sample
// (floor(1023 v) / 4 and floor(4095 v) / 16 lie within one of floor(255 v)); packing changes the
// travel, not the samples.
TEST_F(SimUsb3DataFormat, EveryCodeCarriesTheSameScene) {
    const Window window{0, 0, 1280, 64}; // the chart's top row of patches
    Camera& cam = programmed(window);
    ASSERT_TRUE(startFreeRun(cam, kSensor));
    auto samplesOf = [&](uint8_t format, uint16_t code, FieldLayout layout) {
        EXPECT_TRUE(programFormat(cam, 0, format, code));
        std::vector<uint8_t> block;
        EXPECT_EQ(readWholeField(cam, block), 0);
        EXPECT_EQ(block.size(), 18 + layout.payload());
        return block.size() == 18 + layout.payload() ? parseField(block, layout).samples
                                                     : std::vector<uint16_t>{};
    };
    const std::vector<uint16_t> bytes = samplesOf(8, 17, {1280, 64, 8});
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> block;
    ASSERT_TRUE(programFormat(cam, 0, 8, 1));
    ASSERT_EQ(readWholeField(cam, block), 0);
    ASSERT_EQ(block.size(), 18 + 1280 * 64 * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(block[16 + 2 * i], bytes[i]) << i; // little-endian: the low byte first
        ASSERT_EQ(block[16 + 2 * i + 1], 0) << i;
    }
    const std::vector<uint16_t> ten = samplesOf(10, 2, {1280, 64, 10});
    EXPECT_EQ(samplesOf(26, 34, {1280, 64, 10, true}), ten);
    const std::vector<uint16_t> twelve = samplesOf(12, 3, {1280, 64, 12});
    ASSERT_EQ(ten.size(), bytes.size());
    ASSERT_EQ(twelve.size(), bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_NEAR(ten[i] >> 2, bytes[i], 1) << i;
        ASSERT_NEAR(twelve[i] >> 4, bytes[i], 1) << i;
    }
    EXPECT_GT(mean(bytes), 20) << "the scene is exposed";
}

// Register 8 only tags the header: with code 17 a field carries one byte a sample whatever
// format register 8 reports. A code the FPGA does not know (0, which the sensor layer writes for
// no known depth) forms no fields until a known one comes.
TEST_F(SimUsb3DataFormat, RegisterEightTagsAndAnUnknownCodeSendsNothing) {
    Camera& cam = programmed({0, 0, 64, 16});
    ASSERT_TRUE(programFormat(cam, 9, 12, 17));
    ASSERT_TRUE(startFreeRun(cam, kSensor));
    std::vector<uint8_t> block;
    ASSERT_EQ(readWholeField(cam, block), 0);
    EXPECT_EQ(block.size(), 18u + 64 * 16);
    EXPECT_EQ(block[8], 12);
    EXPECT_EQ(block[9], 9);

    // Frames come every 10 ms (the exposure): 300 ms are thirty of them.
    for (uint16_t code : {0, 4, 18, 33}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(programFormat(cam, 9, 8, code));
        EXPECT_TRUE(quietFor(cam, 300));
    }
    ASSERT_TRUE(programFormat(cam, 9, 8, 17));
    ASSERT_EQ(readWholeField(cam, block), 0);
    EXPECT_EQ(block.size(), 18u + 64 * 16);
}

} // namespace
} // namespace simtest
