// A process killed in the middle of its work on a camera (a flash file write, a parameter call,
// a stream) leaves the camera usable: after each kill a fresh process counts it, opens it,
// reads its flash and streams (process_death_user.cpp runs the trials under one simcam, so
// that the camera outlives every process, as a real one does). On a USB 3.0 camera, a PCI
// Express board and a USB 2.0 camera, which has no flash file system: there the kills land in
// parameter calls and streams.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace {

// 50 trials, each a second or two on a loaded machine.
constexpr int kRunMs = 900000;

struct Target {
    const char* name;
    std::string camera;  // simcam's option for it
    bool volume = true; // the camera has a flash file system
};

const Target kTargets[] = {
    {"U3E5", "--usb30 serial=262210,model=U3E5"},
    // A kill in the middle of a flash sequence left the chip selected or busy, and the next
    // process read no serial number.
    {"PXE5", "--pcie serial=0x30032,model=PXE5"},
    {"U2P5", "--usb20 serial=131105", false},
};

class ProcessDeath : public ::testing::TestWithParam<Target> {};

TEST_P(ProcessDeath, EveryKillLeavesTheCameraToTheNextProcess) {
    const Target& t = GetParam();
    const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    w5test::Child child = w5test::Spawn(
        {"/bin/sh", "-c",
         std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + t.camera + " -- " + USER_PROGRAM +
             " trials 50 " + std::to_string(seed) + (t.volume ? "" : " no-volume") + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << "seed " << seed << "\n" << output;
    EXPECT_TRUE(output.ends_with("\nok\n")) << "seed " << seed << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Cameras, ProcessDeath, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

} // namespace
