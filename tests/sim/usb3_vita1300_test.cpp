// The VITA1300 camera as the sensor layer drives it: the sequencer's run bit starts every
// exposure, and the exposure registers count in the unit register 199 gives.
#include <functional>
#include <numeric>

#include "sim/usb3_sensor_host.h"
#include "sim/usb3_stream_host.h"

namespace simtest {
namespace {

constexpr Sensor kVita = Sensor::Vita1300;
constexpr unsigned kClockMHz = 62;
constexpr uint16_t kSequencer = 192;
constexpr uint16_t kRun = 0x841, kStand = 0x840; // bit 0 runs; 0x840 rides along in every write
constexpr uint16_t kTriggered = 0x10;            // frames start on the FPGA's triggers

class SimUsb3Vita1300 : public Usb3SensorBed {
  protected:
    // Clock 62 MHz; a 64 x 16 window at the top left (the chart's white patch); 8-bit samples;
    // gain 1 (analog code 0x1E2 and digital factor 128 / 128); an exposure of 1 ms in the unit of
    // 62 clocks (register 199 = f * 1, register 201 = 1000).
    Plugged& programmed() {
        Plugged& p = plugWindowed(kVita, kClockMHz, {0, 0, 64, 16});
        Camera& cam = p.cam;
        EXPECT_TRUE(writeSensor(cam, kVita, 204, 0x1E2) && writeSensor(cam, kVita, 205, 128));
        EXPECT_TRUE(exposeFor(cam, 1000));
        EXPECT_TRUE(programFormat(cam, 0, 8, 17));
        return p;
    }
    // The exposure of E microseconds: the unit u is 1 up to 65534 us, 4 up to 262139 and 16 up to
    // 1048559; register 199 = f * u clocks, register 201 = E / u.
    static bool exposeFor(Camera& cam, uint32_t us) {
        const uint32_t unit = us <= 65534 ? 1 : us <= 262139 ? 4 : 16;
        return writeSensor(cam, kVita, 199, uint16_t(kClockMHz * unit)) &&
               writeSensor(cam, kVita, 201, uint16_t(us / unit));
    }
    static bool fieldArrives(Camera& cam) {
        std::vector<uint8_t> block;
        return readWholeField(cam, block) == 0 && block.size() == 18u + 64 * 16;
    }
};

// The frame period here is 1 ms of exposure and 7100 / 62 us of overhead: 300 ms without a field
// are over 250 periods without a frame.
constexpr unsigned kQuietMs = 300;

TEST_F(SimUsb3Vita1300, NoExposureWhileTheSequencerStandsRunningFree) {
    Camera& cam = programmed().cam;
    ASSERT_TRUE(startFreeRun(cam, kVita));
    ASSERT_TRUE(fieldArrives(cam));
    ASSERT_TRUE(writeSensor(cam, kVita, kSequencer, kStand));
    EXPECT_TRUE(quietFor(cam, kQuietMs));
    ASSERT_TRUE(writeSensor(cam, kVita, kSequencer, kRun));
    EXPECT_TRUE(fieldArrives(cam));
    EXPECT_TRUE(fieldArrives(cam));
}

// Triggered (FPGA register 4 clear, the sequencer in triggered mode): a trigger while the
// sequencer stands starts nothing and is not kept; once it runs, each trigger gives a frame.
TEST_F(SimUsb3Vita1300, NoExposureWhileTheSequencerStandsTriggered) {
    struct Case {
        const char* name;
        uint16_t io; // FPGA register 3: 0 the software trigger, bits 13 and 15 the input's edges
        std::function<void(Plugged&)> trigger;
    } cases[] = {
        {"software", 0, [](Plugged& p) { EXPECT_TRUE(writeFpgaFrame(p.cam, 4, 1)); }},
        {"input edge", 0xA000,
         [this](Plugged& p) {
             for (bool high : {true, false}) // a pulse on the wire: its rising edge triggers
                 bed.withCamera(p.id, [&](w5sim::Usb3Camera& c) {
                     w5sim::triggerDriveInput(c, high);
                     w5sim::cameraStreamUpdate(c);
                 });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Plugged& p = programmed();
        Camera& cam = p.cam;
        ASSERT_TRUE(startFreeRun(cam, kVita));
        ASSERT_TRUE(writeFpgaFrame(cam, 4, 0));
        ASSERT_TRUE(writeFpgaFrame(cam, 3, c.io));
        ASSERT_TRUE(writeSensor(cam, kVita, kSequencer, kStand | kTriggered));
        // A field under way when the sensor left free run may still come.
        std::vector<uint8_t> block;
        readWholeField(cam, block, 4 << 20, kQuietMs);
        c.trigger(p);
        EXPECT_TRUE(quietFor(cam, kQuietMs)) << "a trigger while the sequencer stands";
        ASSERT_TRUE(writeSensor(cam, kVita, kSequencer, kRun | kTriggered));
        EXPECT_TRUE(quietFor(cam, kQuietMs)) << "a trigger lost while it stood";
        for (int i = 0; i < 2; ++i) {
            c.trigger(p);
            EXPECT_TRUE(fieldArrives(cam)) << i;
        }
        EXPECT_TRUE(quietFor(cam, kQuietMs));
    }
}

// Above 65.5 ms the unit grows (4 then 16 clocks' worth per count): a field's light follows the
// time the registers give, so 100 and 400 ms show 2 and 8 times the light of 50 ms, and 25000
// counts in the unit of 1 (a unit left behind) a quarter of 100 ms and a sixteenth of 400 ms. The light on
// the scene is dimmed so that 400 ms stay below full scale.
TEST_F(SimUsb3Vita1300, BrightnessFollowsTheExposureAcrossTheUnitChange) {
    Plugged& p = programmed();
    Camera& cam = p.cam;
    bed.withCamera(p.id, [](w5sim::Usb3Camera& c) { c.sceneLight = {0.02, 0.02, 0.02}; });
    ASSERT_TRUE(bed.setStreamPace(p.id, w5sim::StreamPace::HostReads));
    ASSERT_TRUE(programFormat(cam, 0, 12, 3));
    ASSERT_TRUE(startFreeRun(cam, kVita));
    auto brightness = [&] {
        std::vector<uint8_t> block;
        EXPECT_EQ(readWholeField(cam, block), 0);
        const FieldLayout layout{64, 16, 12};
        if (block.size() != 18 + layout.payload()) return -1.0;
        const std::vector<uint16_t> v = parseField(block, layout).samples;
        return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    };
    auto at = [&](uint32_t us) {
        EXPECT_TRUE(exposeFor(cam, us));
        return brightness();
    };
    const double b50 = at(50000), b100 = at(100000), b400 = at(400000);
    ASSERT_TRUE(writeSensor(cam, kVita, 199, kClockMHz) && writeSensor(cam, kVita, 201, 25000));
    const double wrongUnit = brightness();
    ASSERT_GT(b50, 100) << "well above the sample's step";
    ASSERT_LT(b400, 0.9 * 4095) << "within the scene's range";
    EXPECT_NEAR(b100 / b50, 2, 0.04);
    EXPECT_NEAR(b400 / b50, 8, 0.16);
    EXPECT_NEAR(wrongUnit / b100, 0.25, 0.005);
    EXPECT_NEAR(wrongUnit / b400, 0.0625, 0.002);
}

} // namespace
} // namespace simtest
