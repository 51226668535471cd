// The trigger case table across buses: on one camera of each bus (on USB 3.0 one of each sensor
// class, on USB 2.0 one of each sensor), in a process of its own under simcam, trigger_probe's
// case table through the exported qv calls: input edges in both orders, each giving one image
// at its active edge only, falling before rising so that what one mode leaves set shows in the
// next; input edges on the software source giving nothing; free run afterwards.
//
// The simulated cameras take a trigger only when every word the trigger mode programs is as the
// mode needs it, the sensor's and the FPGA's (or board's) alike, so a library that leaves one
// out or sets it wrong fails a row.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "support/control_directory.h"
#include "support/process.h"

namespace {

struct Camera {
    const char* name;
    const char* bus;    // simcam's option
    const char* camera; // its keys
};

const Camera kCameras[] = {
    {"U3V1", "--usb30", "serial=262209,model=U3V1"},     {"U3E5", "--usb30", "serial=262210,model=U3E5"},
    {"U3E7", "--usb30", "serial=262212,model=U3E7"},     {"U3C2", "--usb30", "serial=262213,model=U3C2"},
    {"U2P5Zek3", "--usb20", "serial=131105,board=zek3"}, {"U2J3", "--usb20", "serial=131106,board=mt9j003"},
    {"PXP5", "--pcie", "serial=196657,model=PXP5"},      {"F1ZA", "--ieee1394", "serial=65556,model=F1ZA"},
};

void PrintTo(const Camera& camera, std::ostream* out) {
    *out << camera.name << " (" << camera.bus << " " << camera.camera << ")";
}

const char* const kCases[] = {"open", "falling_edges", "rising_edges", "software_ignores_input", "free_run"};

class TriggerCases : public ::testing::TestWithParam<Camera> {};

TEST_P(TriggerCases, EveryBusAlike) {
    const Camera& camera = GetParam();
    w5test::ControlDirectory control;
    ASSERT_FALSE(control.path.empty());
    w5test::Child probe = w5test::Spawn(
        {SIMCAM, camera.bus, camera.camera, "--control", control.path, "--", TRIGGER_PROBE, "cases"});
    // Every wait of the probe is bounded (30 s per image); this bounds the whole run.
    const std::string output = w5test::ReadAll(probe, 300000);
    w5test::Finish(probe);
    std::map<std::string, std::string> outcomes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) outcomes[line.substr(0, space)] = line.substr(space + 1);
    }
    for (const char* check : kCases) {
        const auto found = outcomes.find(check);
        EXPECT_EQ(found == outcomes.end() ? "FAIL no answer" : found->second, "ok")
            << camera.name << " " << check;
    }
}

INSTANTIATE_TEST_SUITE_P(Buses, TriggerCases, ::testing::ValuesIn(kCameras),
                         [](const ::testing::TestParamInfo<Camera>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
