// A process killed in the middle of its work on a camera (a flash file write, a parameter call,
// a stream) leaves the camera usable: after each kill a fresh process counts it, opens it,
// reads its flash and streams (process_death_user.cpp runs the trials under one simcam, so
// that the camera outlives every process, as a real one does). On a USB 3.0 camera, a PCI
// Express board and a USB 2.0 camera, which has no flash file system: there the kills land in
// parameter calls and streams. Then a program restarted at once after it was killed while
// streaming, as a supervisor restarts a program that crashed, on every bus: each restarted
// process counts, opens, starts and streams, each call once (no retry), while the killed one is
// still going or an unreaped zombie; how long that takes is a figure of bench/restart_bench. And
// a program of the previous build killed while streaming, after which this build's program opens
// and streams.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/process.h"

namespace {

// 50 trials, each a second or two on a loaded machine.
constexpr int kRunMs = 900000;

// Runs the user program with `args` under simcam with `camera` (simcam's option for it): it must
// end with "ok". `about` leads what a failure prints.
void ExpectOkUnderSimcam(const std::string& camera, const std::string& args, const std::string& about = "") {
    w5test::Child child =
        w5test::Spawn({"/bin/sh", "-c",
                       std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " + camera + " -- " +
                           USER_PROGRAM + " " + args + " 2>/dev/null"});
    const std::string output = w5test::ReadAll(child, kRunMs);
    EXPECT_EQ(w5test::Finish(child, kRunMs), 0) << about << output;
    EXPECT_TRUE(output.ends_with("\nok\n")) << about << output;
}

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

void PrintTo(const Target& t, std::ostream* os) {
    *os << t.name;
}

class ProcessDeath : public ::testing::TestWithParam<Target> {};

TEST_P(ProcessDeath, EveryKillLeavesTheCameraToTheNextProcess) {
    const Target& t = GetParam();
    const unsigned seed = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    ExpectOkUnderSimcam(t.camera, "trials 50 " + std::to_string(seed) + (t.volume ? "" : " no-volume"),
                        "seed " + std::to_string(seed) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cameras, ProcessDeath, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

struct Restarted {
    const char* name;
    std::string camera; // simcam's option for it
    int restarts;
};

// The killed owner of the camera context, still found by kill(pid, 0) while it goes and as a
// zombie, was taken to own the camera (52 from every setting); a USB camera's claim, which the
// killed process holds until its descriptors close, hid the camera from the count; an IEEE 1394
// channel that a killed process allocated stayed allocated, and the 17th process got a channel
// the camera's 4-bit channel register cannot name. 20 restarts on one model of each bus, 50 on
// every IEEE 1394 model and on a PCI Express and a USB 2.0 camera.
const Restarted kRestarted[] = {
    {"U3E5", "--usb30 serial=262210,model=U3E5", 20},   {"U2P5", "--usb20 serial=131105", 50},
    {"PXV3", "--pcie serial=196659,model=PXV3", 50},    {"F1ZF", "--ieee1394 serial=65553,model=F1ZF", 50},
    {"F1ZB", "--ieee1394 serial=65554,model=F1ZB", 50}, {"F1ZJ", "--ieee1394 serial=65555,model=F1ZJ", 50},
    {"F1ZA", "--ieee1394 serial=65556,model=F1ZA", 50},
};

void PrintTo(const Restarted& r, std::ostream* os) {
    *os << r.name;
}

class ProcessRestart : public ::testing::TestWithParam<Restarted> {};

TEST_P(ProcessRestart, AProgramRestartedAtOnceAfterAKillStreams) {
    const Restarted& r = GetParam();
    ExpectOkUnderSimcam(r.camera, "restarts " + std::to_string(r.restarts));
}

INSTANTIATE_TEST_SUITE_P(Cameras, ProcessRestart, ::testing::ValuesIn(kRestarted),
                         [](const ::testing::TestParamInfo<Restarted>& info) {
                             return std::string(info.param.name);
                         });

struct Upgraded {
    const char* name;
    std::string camera; // simcam's option for it
    const char* serial; // its camera context's name
};

// A program of the previous build (camera context layout 21) killed while streaming left its
// context behind, and every open of this build answered 16 until the object was deleted by hand.
// The bound is no latency: a program restarted after a kill streams within 3 s on these buses
// (above), and its open waits at most 2 s for the killed owner to end.
constexpr int kUpgradeBoundMs = 30000;
const Upgraded kUpgraded[] = {
    {"U2P5", "--usb20 serial=131105", "131105"},
    {"PXV3", "--pcie serial=196659,model=PXV3", "196659"},
};

void PrintTo(const Upgraded& u, std::ostream* os) {
    *os << u.name;
}

class ProcessUpgrade : public ::testing::TestWithParam<Upgraded> {};

TEST_P(ProcessUpgrade, AProgramOfThePreviousBuildKilledWhileStreamingLeavesTheCameraToThisBuild) {
    const Upgraded& u = GetParam();
    ExpectOkUnderSimcam(u.camera, std::string("upgrade ") + u.serial + " " + std::to_string(kUpgradeBoundMs));
}

INSTANTIATE_TEST_SUITE_P(Cameras, ProcessUpgrade, ::testing::ValuesIn(kUpgraded),
                         [](const ::testing::TestParamInfo<Upgraded>& info) { return std::string(info.param.name); });

} // namespace
