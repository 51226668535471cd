// A process killed in the middle of its work on a USB 3.0 camera (a flash file write, a
// parameter call, a stream) leaves the camera usable: after each kill a fresh process counts
// it, opens it, reads its flash and streams (process_death_user.cpp runs the trials under one
// simcam, so that the camera outlives every process, as a real one does).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/process.h"

namespace {

// 50 trials, each a second or two on a loaded machine.
constexpr int kRunMs = 900000;

TEST(ProcessDeath, EveryKillLeavesTheCameraToTheNextProcess) {
    const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    w5test::Child child = w5test::Spawn({"/bin/sh", "-c",
                                         std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM +
                                             " --usb30 serial=262210,model=U3E5 -- " + USER_PROGRAM + " trials 50 " +
                                             std::to_string(seed) + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << "seed " << seed << "\n" << output;
    EXPECT_TRUE(output.ends_with("\nok\n")) << "seed " << seed << "\n" << output;
}

} // namespace
