// Triggers of the PCI Express catalogue models through the high-level interface, the simulated
// camera's lines read as simcam's control channel reads them ("outputs"), judged by the camera's
// own clock: its line record and its time stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "model_catalogue.h"
#include "pcie/pcie_camera.h"
#include "pcie/pcie_controlled_camera.h"
#include "platform/driver_port.h"
#include "simcam_control.h"
#include "support/stamped_image.h"
#include "w5api/qv.h"

namespace {

constexpr DWORD kWaitMs = 5000;
constexpr DWORD kQuietMs = 300; // no image may come in this time when none is asked for

struct Model {
    const char* name;
    w5sim::PcieSensorChip chip;
    uint32_t model;
    uint32_t serial; // its model key names the model
};
const Model kModels[] = {{"PXP5", w5sim::PcieSensorChip::Mt9p031, w5data::ModelCode("PXP5"), 0x00030031},
                         {"PXE5", w5sim::PcieSensorChip::Ev76c560, w5data::ModelCode("PXE5"), 0x00030032},
                         {"PXV3", w5sim::PcieSensorChip::Mt9v034, w5data::ModelCode("PXV3"), 0x00030033}};
void PrintTo(const Model& model, std::ostream* out) {
    *out << model.name;
}

// The output line as simcam's "outputs" answers it.
struct Output {
    int level = -1;
    unsigned long long pulses = 0, width = 0;
};

class PcieTrigger : public ::testing::TestWithParam<Model> {
  protected:
    void SetUp() override {
        SetDriverPort(&w5sim::PcieBoardPort());
        w5sim::PcieBoardConfig config;
        config.info.modelCode = GetParam().model;
        config.info.serialNumber = GetParam().serial;
        w5sim::pcieAttachCamera(0, GetParam().chip, config);
        std::vector<std::unique_ptr<w5sim::ControlledCamera>> cameras;
        cameras.push_back(std::make_unique<w5sim::PcieControlledCamera>(server, 0));
        control = std::make_unique<w5sim::SimcamControl>(std::move(cameras));
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(qvCloseDevice(handle), QV_OK);
        }
        control.reset();
        w5sim::pcieDetachAll();
        SetDriverPort(nullptr);
    }

    // An image within `ms`: its status and camera time stamp in microseconds.
    std::pair<int32_t, uint64_t> Image(DWORD ms = kWaitMs) { return w5test::StampedImage(handle, ms); }
    void ExpectNoImage(const char* why) { EXPECT_EQ(Image(kQuietMs).first, QV_TIMEOUT) << why; }
    void Set(const char* name, int32_t value) {
        ASSERT_EQ(qvSetParamInt(handle, name, value), QV_OK) << name;
    }
    void Start(int32_t source) {
        Set("trigger_source", source);
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    }
    // Output line `line` (from 1), through the control channel.
    Output Outputs(int line) {
        Output o;
        const std::string answer = control->run("outputs 0");
        const std::string key = " " + std::to_string(line) + ":";
        const size_t at = answer.find(key);
        EXPECT_TRUE(answer.rfind("ok", 0) == 0 && at != std::string::npos) << answer;
        if (at != std::string::npos) {
            EXPECT_EQ(
                std::sscanf(answer.c_str() + at + key.size(), "%d:%llu:%llu", &o.level, &o.pulses, &o.width),
                3)
                << answer;
        }
        return o;
    }

    w5sim::PcieServer server; // not started: the boards of this process
    std::unique_ptr<w5sim::SimcamControl> control;
    HANDLE handle = nullptr;
};

// "gpo_mode" 2 (output code 3) routes the exposure to output 1: in software-trigger mode the line
// is high while the camera exposes (seen in the middle of a long exposure, before its image),
// and each exposure gives one pulse as long as it, by the camera's clock. The sensors integrate
// whole rows (the MT9P031's shutter width, the EV76C560's integration lines, the MT9V034's rows
// and a fine part): within a row of the exposure asked for and of the one the camera reports.
// The longest row of each model's modes:
// - MT9P031 at 96 MHz, its widest window (2592 columns, t / 2 = 1296): the slowest row time
//   2 / 96 MHz x max(1296 + 4096, 140 + 346) = 112.3 us;
// - EV76C560 at 114 MHz, 1280 columns: line length ll = max(896, 1280 / 2 + 20) / 8 = 112,
//   row time 16 x 112 / 114 MHz = 15.7 us;
// - MT9V034 at 27 MHz, 752 columns: horizontal blanking 61, row time (752 + 61) / 27 MHz =
//   30.1 us (a fine shutter part makes its exposure exact to a pixel clock besides).
TEST_P(PcieTrigger, TheStrobeIsHighWhileTheCameraExposes) {
    constexpr int32_t kExposureUs = 400000; // long beside any stall of the host between trigger and look
    constexpr double kLongestRowUs = 113;
    constexpr int kTriggers = 2;
    Set("gpo_selector", 1);
    Set("gpo_mode", 2);
    Set("exposure", kExposureUs);
    Start(3);
    ExpectNoImage("before the first trigger");
    const Output before = Outputs(1);
    EXPECT_EQ(before.level, 0);
    for (int i = 0; i < kTriggers; ++i) {
        SCOPED_TRACE(i);
        Set("trigger_software", 1);
        EXPECT_EQ(Outputs(1).level, 1) << "low while exposing";
        ASSERT_EQ(Image().first, QV_OK);
    }
    ExpectNoImage("after the last trigger");
    const Output after = Outputs(1);
    EXPECT_EQ(after.pulses - before.pulses, uint64_t(kTriggers));
    EXPECT_EQ(after.level, 0);
    EXPECT_NEAR(double(after.width), double(kExposureUs), kLongestRowUs);
    int32_t reported = 0;
    ASSERT_EQ(qvGetParamInt(handle, "exposure", &reported), QV_OK);
    EXPECT_NEAR(double(after.width), double(reported), kLongestRowUs) << "the exposure the camera reports";
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
}

// A software trigger waits while the camera is busy with the last one (its exposure and
// readout), for at most 20 reads 10 ms apart: a second trigger during a 100 ms exposure comes
// after it and brings its own image, exposed at least an exposure after the first began; one
// during the longest exposure (1 s, the family's limit: far beyond the 200 ms of reads, however
// slowly the host sleeps) gives up with 49 and brings none.
TEST_P(PcieTrigger, ASecondTriggerWaitsWhileTheCameraIsBusy) {
    Set("exposure", 100000);
    Start(3);
    Set("trigger_software", 1);
    Set("trigger_software", 1);
    const auto [first, firstStamp] = Image();
    const auto [second, secondStamp] = Image();
    ASSERT_EQ(first, QV_OK);
    ASSERT_EQ(second, QV_OK);
    EXPECT_GE(secondStamp - firstStamp, 100000u);
    ExpectNoImage("beyond the two triggers");
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);

    int32_t longest = 0;
    ASSERT_EQ(qvGetParamInt(handle, "exposure:max", &longest), QV_OK);
    Set("exposure", longest);
    Start(3);
    Set("trigger_software", 1);
    EXPECT_EQ(qvSetParamInt(handle, "trigger_software", 1), 49) << "a trigger that found the camera busy";
    EXPECT_EQ(Image().first, QV_OK);
    ExpectNoImage("for the trigger that gave up");
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, PcieTrigger, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
