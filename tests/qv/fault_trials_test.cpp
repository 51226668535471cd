// A camera that goes through a fault while a program streams it (its cable pulled and plugged
// in again, a stalled stream, an overflow, a failed request) streams again in the same process
// after a close and an open, and in the next process (fault_trials_user.cpp runs the trials
// under one simcam, which injects the faults through its control channel), through the
// low-level and through the high-level calls, on one camera of each bus.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/control_directory.h"
#include "support/process.h"

namespace {

// 24 trials, each two opens and a fault, on a loaded machine.
constexpr int kRunMs = 600000;
constexpr int kTrials = 24;

struct Row {
    std::string name;
    std::string camera; // simcam's option for it
    std::string fault;
    std::string api;
};

struct Camera {
    const char* name;
    const char* option;
};

// A PCI Express board's DMA engine that stalled stayed stalled through the stop's abort and the
// next start (the camera never streamed again until unplugged).
const Camera kCameras[] = {
    {"U3E5", "--usb30 serial=262210,model=U3E5"},
    {"U2P5", "--usb20 serial=131105"},
    {"PXE5", "--pcie serial=196658,model=PXE5"},
    {"F1ZB", "--ieee1394 serial=65554,model=F1ZB"},
};
const char* const kFaults[] = {"unplug", "stall", "overflow", "fail"};
const char* const kApis[] = {"za", "qv"};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const Camera& c : kCameras)
        for (const char* fault : kFaults)
            for (const char* api : kApis)
                rows.push_back({std::string(c.name) + "_" + fault + "_" + api, c.option, fault, api});
    return rows;
}

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class FaultTrials : public ::testing::TestWithParam<Row> {};

TEST_P(FaultTrials, TheCameraStreamsAgainAfterEachFault) {
    const Row& r = GetParam();
    w5test::ControlDirectory control;
    ASSERT_FALSE(control.path.empty());
    const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    w5test::Child child = w5test::Spawn(
        {"/bin/sh", "-c",
         std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + r.camera + " --control " +
             control.path + " -- " + USER_PROGRAM + " trials " + r.api + " " + r.fault + " " +
             std::to_string(kTrials) + " " + std::to_string(seed) + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << "seed " << seed << "\n" << output;
    EXPECT_TRUE(output.ends_with("\nok\n")) << "seed " << seed << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Cameras, FaultTrials, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
