// The simulated PCI Express camera's trigger, from the device side: the sensor's own trigger
// programming and the FPGA's trigger enable (register 140) must both ask for triggers, the
// software trigger (register 56) and the trigger input routed by register 180 on its edge give
// the frames per trigger of register 108, busy (register 176 bit 20) lasts until the last of
// them is read out and a trigger meanwhile is lost, and the outputs show levels, the exposure or
// the readout by the camera's clock. Driven as the drivers write the registers, on a camera
// from the factory whose DMA engine does not run (the frames go nowhere; their timing shows).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "pcie/pcie_camera.h"
#include "support/wait.h"

namespace {

using w5sim::PcieSensorChip;

constexpr uint32_t kSoftwareTrigger = 56, kFramesPerTrigger = 108, kTriggerEnable = 140, kIo = 176,
                   kIoFunctions = 180;
constexpr uint32_t kOneFrame = 0x10000; // register 108: one frame per trigger
// The camera's readout, long beside the exposures used here (the MT9P031's with its registers
// from power-on, PLL bypassed at 24 MHz, 1-column window: a row of 2 / 24 MHz x max(1 / 2 + 450,
// 140 + 346) = 40.5 us, and a shutter width of 1 gives 40.5 - 2 / 24 x (208 + 5) = 22.75 us).
constexpr uint32_t kReadoutUs = 30000;

class PcieTriggerDevice : public ::testing::Test {
  protected:
    void SetUp() override { attach(PcieSensorChip::Mt9p031); }
    void TearDown() override { w5sim::pcieDetachAll(); }

    void attach(PcieSensorChip chip) {
        w5sim::pcieDetachAll();
        camera = &w5sim::pcieAttachCamera(0, chip, {});
        board = camera->board;
        std::lock_guard guard(w5sim::pcieBed().lock);
        camera->frameIntervalUs = kReadoutUs;
    }
    void sensor(uint16_t reg, uint16_t value) {
        std::lock_guard guard(w5sim::pcieBed().lock);
        camera->sensor.registers[reg] = value;
    }
    void write(uint32_t offset, uint32_t value) { w5sim::pcieWriteRegister(*board, offset, value); }
    uint32_t triggersTaken() {
        std::lock_guard guard(w5sim::pcieBed().lock);
        return board->triggers;
    }
    bool busyIn(uint32_t io) { return (io & (1u << 20)) != 0; }
    // Busy ends within a bounded time.
    bool settles() {
        return w5test::WaitUntil([&] { return !w5sim::pcieBusy(*board); });
    }

    w5sim::PcieCamera* camera = nullptr;
    w5sim::PcieBoard* board = nullptr;
};

// Each sensor's trigger words as its driver writes them for a trigger mode and for running free,
// against the FPGA's trigger enable: only both together let a software trigger expose a frame.
TEST_F(PcieTriggerDevice, TheSensorAndTheFpgaMustBothWaitForTheTrigger) {
    struct Chip {
        PcieSensorChip chip;
        uint16_t reg, triggered, free;
    };
    // MT9P031 read mode 1: 0x4392 in trigger modes, 0x4002 running free; MT9V034 chip control
    // while acquiring: 0x398 and 0x388; EV76C560 control configuration: 0x140 and 6.
    const Chip chips[] = {{PcieSensorChip::Mt9p031, 30, 0x4392, 0x4002},
                          {PcieSensorChip::Mt9v034, 7, 0x398, 0x388},
                          {PcieSensorChip::Ev76c560, 11, 0x140, 6}};
    for (const Chip& c : chips)
        for (const bool sensorWaits : {true, false})
            for (const uint32_t enable : {1u, 0u}) {
                SCOPED_TRACE(testing::Message() << "chip " << int(c.chip) << " sensor waits " << sensorWaits
                                                << " register 140 " << enable);
                attach(c.chip);
                sensor(c.reg, sensorWaits ? c.triggered : c.free);
                write(kFramesPerTrigger, kOneFrame);
                write(kTriggerEnable, enable);
                write(kSoftwareTrigger, 1);
                const bool exposes = sensorWaits && enable == 1;
                EXPECT_EQ(triggersTaken(), exposes ? 1u : 0u);
                EXPECT_EQ(busyIn(w5sim::pcieRegister(*board, kIo)) || w5sim::pcieBusy(*board), exposes);
            }
}

// Register 180's trigger input (bit 0 on, bits 1-2 the input, bit 3 the rising edge) takes the
// edge of its input and polarity only; without it, as in the software trigger mode, no edge
// triggers. Edges are driven in both orders.
TEST_F(PcieTriggerDevice, TheTriggerInputTakesItsEdgeOnly) {
    struct Case {
        const char* name;
        uint32_t routing;
        unsigned line;
        bool startHigh; // the line's level before the two edges
        int taken;      // triggers of the two edges
    };
    const Case cases[] = {
        {"input 1 rising, rise then fall", 0x19, 0, false, 1},
        {"input 1 rising, fall then rise", 0x19, 0, true, 1},
        {"input 1 falling, rise then fall", 0x11, 0, false, 1},
        {"input 1 falling, fall then rise", 0x11, 0, true, 1},
        {"input 3 rising, on input 1", 0x1D, 0, false, 0},
        {"input 3 rising, on input 3", 0x1D, 2, false, 1},
        {"no trigger input (software mode)", 0, 0, false, 0},
        {"no trigger input, other edge order", 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach(PcieSensorChip::Mt9p031);
        sensor(30, 0x4392);
        write(kFramesPerTrigger, kOneFrame);
        write(kTriggerEnable, 1);
        w5sim::pcieDriveInput(*board, c.line, c.startHigh);
        write(kIoFunctions, c.routing);
        w5sim::pcieDriveInput(*board, c.line, !c.startHigh);
        ASSERT_TRUE(settles());
        w5sim::pcieDriveInput(*board, c.line, c.startHigh);
        EXPECT_EQ(triggersTaken(), uint32_t(c.taken));
    }
}

// Register 108 gives the frames one trigger exposes, one after the other: the readout output
// pulses once for each, busy lasts until the last is read out, and 0 exposes nothing. A trigger
// while busy is lost.
TEST_F(PcieTriggerDevice, ATriggerGivesItsFramesPerTriggerAndOneWhileBusyIsLost) {
    constexpr uint32_t kReadoutOnOutput1 = 2u << 16 | 1u << 24;
    for (const uint32_t frames : {0u, 1u, 3u}) {
        SCOPED_TRACE(frames);
        attach(PcieSensorChip::Mt9p031);
        sensor(30, 0x4392);
        write(kIoFunctions, kReadoutOnOutput1);
        write(kFramesPerTrigger, frames << 16);
        write(kTriggerEnable, 1);
        const uint64_t pulses = w5sim::pcieOutput(*board, 0).pulses;
        const auto start = std::chrono::steady_clock::now();
        write(kSoftwareTrigger, 1);
        EXPECT_EQ(w5sim::pcieBusy(*board), frames > 0);
        write(kSoftwareTrigger, 1); // lost while busy; taken when there is nothing to do
        ASSERT_TRUE(settles());
        if (frames > 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - start,
                      std::chrono::microseconds(frames * kReadoutUs));
        }
        const w5sim::OutputLine readout = w5sim::pcieOutput(*board, 0);
        EXPECT_EQ(readout.pulses - pulses, frames);
        if (frames > 0) {
            EXPECT_EQ(readout.lastWidth, kReadoutUs);
        }
        EXPECT_EQ(triggersTaken(), frames > 0 ? 1u : 2u);
    }
}

// Register 180 gives each output its source (bits 16 + 2i: 1 the level of register 176 bit
// 4 + i, 3 the exposure, 2 the readout) and bit 24 + i drives it as is, else inverted. One
// triggered frame with a shutter width of 500 rows: 500 x 40.5 - 17.75 = 20232.25 us of
// exposure, then the readout.
TEST_F(PcieTriggerDevice, TheOutputsShowTheirSourcesByTheCamerasClock) {
    struct Case {
        const char* name;
        uint32_t source, asIs, levelBit;
        bool rest;       // the level before and after the frame
        uint64_t pulses; // high pulses the frame gives
        uint64_t width;  // the last one's length (0: not judged, the pulse began before the frame)
    };
    constexpr uint64_t kExposureUs = 20232;
    const Case cases[] = {
        {"level on", 1, 1, 1, true, 0, 0},           {"level off", 1, 1, 0, false, 0, 0},
        {"level on inverted", 1, 0, 1, false, 0, 0}, {"exposure", 3, 1, 0, false, 1, kExposureUs},
        {"exposure inverted", 3, 0, 0, true, 1, 0},  {"readout", 2, 1, 0, false, 1, kReadoutUs},
        {"nothing", 0, 1, 1, false, 0, 0},           {"nothing inverted", 0, 0, 1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach(PcieSensorChip::Mt9p031);
        sensor(30, 0x4392);
        sensor(9, 500);
        write(kFramesPerTrigger, kOneFrame);
        write(kTriggerEnable, 1);
        constexpr unsigned kLine = 2;
        write(kIoFunctions, c.source << (16 + 2 * kLine) | c.asIs << (24 + kLine));
        write(kIo, c.levelBit << (4 + kLine));
        const w5sim::OutputLine before = w5sim::pcieOutput(*board, kLine);
        EXPECT_EQ(before.level, c.rest);
        write(kSoftwareTrigger, 1);
        ASSERT_TRUE(settles());
        const w5sim::OutputLine after = w5sim::pcieOutput(*board, kLine);
        EXPECT_EQ(after.level, c.rest);
        EXPECT_EQ(after.pulses - before.pulses, c.pulses);
        if (c.width > 0) {
            EXPECT_EQ(after.lastWidth, c.width);
        }
    }
}

} // namespace
