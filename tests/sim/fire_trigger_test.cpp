// The 1394 cameras' trigger on the simulated bus, from the device side. The cooled CCD camera:
// control bit 4 enables it, field 0 of the bit command register chooses the software pulse (bit
// 3) or input line 1 and its edge (bit 2: rising), and the camera holds before a field only while
// its timing generator runs a program with a wait point (value word 0x7000 | n). The interline
// camera: the trigger word of its control register. Driven as the host does, with libraw1394
// writes to a factory-fresh camera.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "ieee1394/fire_bus.h"
#include "ieee1394/fire_factory.h"
#include "ieee1394/raw1394_calls.h"
#include "ieee1394/za_camera.h"
#include "tg/tg_run.h"

namespace {

using w5sim::FireBus;
constexpr uint16_t kNode0 = 0xFFC0;

class FireTriggerDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        FireBus::instance().clear();
        w5sim::FireCameraConfig c;
        c.modelCode = "F1ZF";
        port = w5sim::AttachFactoryCamera(c);
        h = raw1394_new_handle_on_port(port);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        raw1394_destroy_handle(h);
        FireBus::instance().clear();
    }
    void command(uint8_t byte) {
        uint32_t word = byte;
        ASSERT_EQ(raw1394_write(h, kNode0, w5sim::firecam::kBitCommand, 1, &word), 0);
    }
    // One program of two entries; the second ends it (end mark) and carries `value`.
    void program(uint32_t value) {
        std::array<uint32_t, 8> entries{1, 0, 1, 0, 2, 0, 0, value | 0x20000};
        ASSERT_EQ(raw1394_write(h, kNode0, w5sim::firecam::kTgMemory, sizeof entries, entries.data()), 0);
    }
    bool waits() const { return FireBus::instance().waitsForTrigger(port); }

    int port = -1;
    raw1394_handle* h = nullptr;
};

TEST_F(FireTriggerDevice, FieldWritesAreNotBitWrites) {
    command(0x96); // field 4 := 6
    command(0x16); // field 0 := 6
    EXPECT_EQ(FireBus::instance().controlField(port, 0), 6);
    EXPECT_EQ(FireBus::instance().controlField(port, 4), 6);
    EXPECT_FALSE(FireBus::instance().controlBit(port, 22));
    command(0x84);
    EXPECT_TRUE(FireBus::instance().controlBit(port, 4));
}

// Free run unless the trigger is enabled and the program waits.
TEST_F(FireTriggerDevice, TheCameraWaitsOnlyWithTheTriggerOnAndAWaitingProgram) {
    command(0x1A); // software source
    command(0x84);
    EXPECT_FALSE(waits()) << "no program with a wait point yet";
    program(0x5001); // an exposing program only
    EXPECT_FALSE(waits());
    program(0x7000);
    EXPECT_TRUE(waits());
    command(0x04); // trigger off
    EXPECT_FALSE(waits());
}

// Each source takes its own trigger only: the software pulse's rising edge of bit 5, or the
// input's active edge.
TEST_F(FireTriggerDevice, EachSourceTriggersOnItsOwnEdge) {
    struct Case {
        const char* name;
        uint8_t source;         // field 0
        std::vector<int> steps; // 5: pulse bit 5; 1 / 0: drive the input high / low
        bool triggered;
    };
    const Case cases[] = {
        {"software pulse", 0x1A, {5}, true},
        {"input edge on the software source", 0x1A, {1, 0}, false},
        {"rising edge", 0x16, {1}, true},
        {"falling edge on the rising source", 0x16, {1, 0}, true}, // the rise triggered
        {"falling edge", 0x12, {1}, false},
        {"falling edge after a rise", 0x12, {1, 0}, true},
        {"software pulse on the input source", 0x16, {5}, false},
    };
    for (const Case& c : cases) {
        TearDown(); // a factory-fresh camera for each case
        SetUp();
        command(c.source);
        command(0x84);
        program(0x5001);
        program(0x7000);
        ASSERT_TRUE(waits()) << c.name;
        for (int step : c.steps) {
            if (step == 5) {
                command(0x85);
                command(0x05);
            } else {
                ASSERT_TRUE(FireBus::instance().driveInput(port, 1, step == 1));
            }
        }
        EXPECT_EQ(!waits(), c.triggered) << c.name;
    }
}

TEST_F(FireTriggerDevice, TheCameraHasOneInputLine) {
    EXPECT_TRUE(FireBus::instance().driveInput(port, 1, true));
    EXPECT_FALSE(FireBus::instance().driveInput(port, 2, true));
}

// The interline camera (F1ZA): its control register (0x48C0) starts the timing generator with
// the trigger word of the mode, and a program held in its wait loop starts again only for a
// trigger the word takes: the trigger unit on (0x04) and its gate open (0x08), and the source
// it chooses, the software pulse (0x20 set, a rising bit 0x40) or the input's edge (0x20 clear)
// of the polarity bit (0x10 rising). The words the modes write: 28 (input, rising), 12 (input,
// falling), 44 (software), 6 (running free) and 0.
TEST(ZaTriggerDevice, TheControlWordChoosesTheTriggersTaken) {
    struct Case {
        const char* name;
        uint32_t word;
        std::vector<int> steps; // 5: the software pulse; 1 / 0: drive the input high / low
        uint64_t taken;
    };
    const Case cases[] = {
        {"software: the pulse", 44, {5}, 1},
        {"software: no input edge", 44, {1, 0}, 0},
        {"input rising: rise then fall", 28, {1, 0}, 1},
        {"input rising: fall then rise", 28, {0, 1}, 1},
        {"input rising: no pulse", 28, {5}, 0},
        {"input falling: rise then fall", 12, {1, 0}, 1},
        {"input falling: fall then rise", 12, {0, 1}, 1},
        {"software without the trigger unit", 40, {5, 1, 0}, 0},
        {"software without the gate", 36, {5, 1, 0}, 0},
        {"input without the trigger unit", 24, {1, 0, 5}, 0},
        {"input without the gate", 20, {1, 0, 5}, 0},
        {"running free", 6, {5, 1, 0}, 0},
        {"no trigger word", 0, {5, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FireBus::instance().clear();
        w5sim::FireCameraConfig config;
        config.modelCode = "F1ZA";
        const int port = FireBus::instance().addCamera(config);
        w5sim::ZaCamera camera(port, {}, [](uint32_t, uint32_t) { return uint16_t(0); });
        raw1394_handle* h = raw1394_new_handle_on_port(port);
        ASSERT_NE(h, nullptr);
        const bool start = c.steps.front() == 0; // a fall first: the line rests high
        if (start) camera.setTriggerInput(true);
        // A program that waits at once: entry 0 leads to entry 1, which loops on itself.
        std::array<uint32_t, 8> program{0, 0, 1, 0, 0, 0, 1, 0};
        ASSERT_EQ(raw1394_write(h, kNode0, w5sim::firecam::kRegisterSpace + w5sim::zacam::kTgWindow,
                                sizeof program, program.data()),
                  0);
        auto control = [&](uint32_t word) {
            ASSERT_EQ(
                raw1394_write(h, kNode0, w5sim::firecam::kRegisterSpace + w5sim::zacam::kControl, 4, &word),
                0);
        };
        control(c.word);
        ASSERT_TRUE(camera.waiting());
        for (int step : c.steps) {
            if (step == 5) {
                control(c.word | w5sim::zacam::kSoftTrigger);
                control(c.word);
            } else {
                camera.setTriggerInput(step == 1);
            }
        }
        EXPECT_EQ(camera.triggersTaken(), c.taken);
        raw1394_destroy_handle(h);
    }
    FireBus::instance().clear();
}

// The output flag is taken at each section's head (an entry whose flags restart the count) and
// held through the section. Pattern n lasts n ms; the flags of an entry sit in the one before:
//   entry 0: pattern 1, end count 2, no flags of its own     -> 2 x 1 ms, clear    (0 .. 2 ms)
//   entry 1: pattern 1, restart, output (0x8800), count 3     -> 3 x 1 ms, set      (2 .. 5 ms)
//   entry 2: pattern 2, no flags, count 5 - 3 = 2             -> 2 x 2 ms, held set (5 .. 9 ms)
//   entry 3: pattern 1, restart without output, count 1       -> 1 x 1 ms, clear    (9 .. 10 ms)
// and entry 3 links back to entry 1: one pass ends there. So one run, 2 to 9 ms, in 10 ms.
TEST(TgSectionFlags, TheOutputIsTakenAtSectionHeadsForOnePass) {
    const w5sim::TgWords program[] = {
        {{2 | 1u << 12, 0, 1 | 0x8800, 0}},
        {{3 | 2u << 12, 0, 2, 0}},
        {{5 | 1u << 12, 0, 3 | 0x8000, 0}},
        {{1 | 1u << 12, 0, 1, 0}},
    };
    w5sim::TgPatternSet patterns;
    patterns.seconds = [](uint32_t code) { return code * 0.001; };
    patterns.transfers = [](uint32_t) { return false; };
    const w5sim::TgFlagTimeline t =
        w5sim::TgSectionFlagRuns(w5sim::TgFormat::CooledCcd, program, patterns, 1, 0x800);
    ASSERT_EQ(t.runs.size(), 1u);
    EXPECT_NEAR(t.runs[0].start, 0.002, 1e-9);
    EXPECT_NEAR(t.runs[0].end, 0.009, 1e-9);
    EXPECT_NEAR(t.length, 0.010, 1e-9);
}

} // namespace
