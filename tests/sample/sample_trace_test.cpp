// qvSample under simcam on every catalogue model, as the README runs it: at the default trace
// level the library shows warnings and errors only, and a run in which nothing fails shows
// none of them. Progress, a setting the open applies that the camera has no use for, the
// flash files of a camera that has them: none of it may read like a failure to the user.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/process.h"

namespace {

// A whole run of simcam and the sample; ten of the largest frames on a busy machine.
constexpr int kRunMs = 300000;

struct Model {
    const char* name;
    const char* camera; // simcam's option and keys, as in the README's table
};

void PrintTo(const Model& m, std::ostream* os) {
    *os << m.name;
}

const Model kModels[] = {
    {"F1ZF", "--ieee1394 serial=65553,model=F1ZF"},
    {"F1ZB", "--ieee1394 serial=65554,model=F1ZB"},
    {"F1ZJ", "--ieee1394 serial=65555,model=F1ZJ"},
    {"F1ZA", "--ieee1394 serial=65556,model=F1ZA"},
    {"U2P5_zek3", "--usb20 serial=131105,board=zek3"},
    {"U2P5_zek1", "--usb20 serial=131105,board=zek1"},
    {"U2J3", "--usb20 serial=131106,board=mt9j003"},
    {"PXP5", "--pcie serial=196657,model=PXP5"},
    {"PXE5", "--pcie serial=196658,model=PXE5"},
    {"PXV3", "--pcie serial=196659,model=PXV3"},
    {"U3V1", "--usb30 serial=262209,model=U3V1"},
    {"U3E5", "--usb30 serial=262210,model=U3E5"},
    {"U3E5C", "--usb30 serial=262211,model=U3E5,colour=1"},
    {"U3E7", "--usb30 serial=262212,model=U3E7"},
    {"U3C2C", "--usb30 serial=262213,model=U3C2,colour=1"},
    {"U3C4", "--usb30 serial=262214,model=U3C4"},
    {"U3C3", "--usb30 serial=262215,model=U3C3"},
};

class SampleTrace : public ::testing::TestWithParam<Model> {};

TEST_P(SampleTrace, ARunThatFailsNowhereShowsNoTraceLine) {
    // Both streams into one, in the order the user sees them.
    w5test::Child run = w5test::Spawn({"/bin/sh", "-c",
                                       std::string("env -u UMOCKDEV_DIR -u LD_PRELOAD ") + SIMCAM + " " +
                                           GetParam().camera + " -- " + QV_SAMPLE + " 2>&1"});
    const std::string output = w5test::ReadAll(run, kRunMs);
    EXPECT_EQ(w5test::Finish(run, kRunMs), 0) << output;
    EXPECT_NE(output.find("Image 9 ("), std::string::npos) << output;
    EXPECT_NE(output.find("\nDone\n"), std::string::npos) << output;
    // Anything but the sample's own lines came from the library (or a simulator) at the
    // default level.
    size_t at = 0;
    for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = output.substr(at, end - at);
        const bool own = line.rfind("Image ", 0) == 0 || line == "Done";
        EXPECT_TRUE(own) << "shown at the default trace level: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(CatalogueModels, SampleTrace, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.name); });

} // namespace
