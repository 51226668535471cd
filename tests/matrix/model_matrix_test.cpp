// The model matrix: every catalogue model a user reaches through the high-level interface, on
// its simulated bus, driven by matrix_probe in a process of its own under simcam, as a user
// runs an application (`simcam <camera> -- program`). The virtual camera (serial 81) is not a
// row: the high-level interface never asks for it.
//
// A check a family fault still breaks is marked in its row with the fault; the row then ends
// as skipped and names it, and fails once the check passes, so the mark is removed with the
// fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model_catalogue.h"
#include "support/process.h"

namespace {

struct KnownFault {
    const char* checks; // the checks it breaks, separated by spaces
    const char* fault;
    bool intermittent = false; // some runs pass
};

struct Row {
    const char* name;
    const char* bus;    // simcam's option
    const char* camera; // its keys
    bool chart;         // the camera looks at the colour chart
    std::vector<KnownFault> faults;
};

// The checks of matrix_probe, in its order.
const char* const kChecks[] = {"open",     "images", "formats", "raw",  "converted",      "colour",
                               "exposure", "gain",   "roi",     "mode", "mode_streaming", "gentl"};

// Faults of the families and simulators, each marked on the checks it breaks.
constexpr const char* kMt9j003NoImage =
    "usb2 MT9J003: under AddressSanitizer with three cameras at once, and once in 30 runs at load 20, the qv "
    "stream gives no image after a good open (qvGetImage 10): the simulated link then carries about 3 MB/s, and the "
    "first 16 MB field after a start (drawn anew when the settings changed) takes longer than the probe's 5 s";
constexpr const char* kCcdLoadedMachine =
    "ieee1394 F1ZF, F1ZJ: on a heavily loaded machine an image sometimes does not come within the probe's 5 s "
    "(status 10): the simulated camera's fields (6 and 16 MB) then come slower than the bus pace, and a field "
    "where the host fell a lap behind its receive ring of 1000 packets is dropped, not delivered";
constexpr const char* kImageChecks = "images formats raw converted exposure gain roi mode mode_streaming gentl";
const Row kRows[] = {
    // USB 3.0: one row per model code, the colour and monochrome EV76C560 models, and a camera
    // on a high-speed port.
    {"U3V1", "--usb30", "serial=262209,model=U3V1", true, {}},
    {"U3E5", "--usb30", "serial=262210,model=U3E5", true, {}},
    {"U3E5Colour", "--usb30", "serial=262211,model=U3E5,colour=1", true, {}},
    {"U3E7", "--usb30", "serial=262212,model=U3E7", true, {}},
    {"U3C2Colour", "--usb30", "serial=262213,model=U3C2,colour=1", true, {}},
    {"U3C4", "--usb30", "serial=262214,model=U3C4", true, {}},
    {"U3C3", "--usb30", "serial=262215,model=U3C3", true, {}},
    {"U3E5HighSpeed", "--usb30", "serial=262210,model=U3E5,speed=high", true, {}},
    // USB 2.0: the MT9P031 model on both of its boards, the MT9J003 colour model.
    {"U2P5Zek1", "--usb20", "serial=131105,board=zek1", false, {}},
    {"U2P5Zek3", "--usb20", "serial=131105,board=zek3", false, {}},
    {"U2J3Colour", "--usb20", "serial=131106,board=mt9j003", false,
     {{"images formats raw converted colour exposure gain roi mode mode_streaming", kMt9j003NoImage, true}}},
    // PCI Express.
    {"PXP5", "--pcie", "serial=196657,model=PXP5", false, {}},
    {"PXE5", "--pcie", "serial=196658,model=PXE5", false, {}},
    {"PXV3", "--pcie", "serial=196659,model=PXV3", false, {}},
    // IEEE 1394.
    {"F1ZF", "--ieee1394", "serial=65553,model=F1ZF", false, {{kImageChecks, kCcdLoadedMachine, true}}},
    {"F1ZB", "--ieee1394", "serial=65554,model=F1ZB", false, {}},
    {"F1ZJColour", "--ieee1394", "serial=65555,model=F1ZJ", false,
     {{"images formats raw converted colour exposure gain roi mode mode_streaming gentl", kCcdLoadedMachine, true}}},
    {"F1ZA", "--ieee1394", "serial=65556,model=F1ZA", false, {}},
};

// Each catalogue model but the virtual camera's has a row, with its serial number's key.
TEST(ModelMatrix, EveryCatalogueModelHasARow) {
    for (const w5data::ModelRow& model : w5data::kModels) {
        if (model.key == (w5data::kVirtualSerialNumber & w5data::kModelKeyMask)) continue;
        bool found = false;
        for (const Row& row : kRows) {
            const std::string camera = row.camera;
            const uint32_t serial = uint32_t(std::strtoul(camera.c_str() + camera.find("serial=") + 7, nullptr, 10));
            found = found || (serial & w5data::kModelKeyMask) == model.key;
        }
        EXPECT_TRUE(found) << model.name;
    }
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << " (" << row.bus << " " << row.camera << ")"; }

class ModelMatrix : public ::testing::TestWithParam<Row> {};

bool Breaks(const KnownFault& fault, const std::string& check) {
    std::istringstream checks(fault.checks);
    for (std::string c; checks >> c;)
        if (c == check) return true;
    return false;
}

// "<check> ok|FAIL <why>|none <why>" lines of the probe, by check.
std::map<std::string, std::string> Outcomes(const std::string& output) {
    std::map<std::string, std::string> outcomes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) outcomes[line.substr(0, space)] = line.substr(space + 1);
    }
    return outcomes;
}

TEST_P(ModelMatrix, ThroughTheExportedCalls) {
    const Row& row = GetParam();
    setenv("W5_GENTL_PRODUCER", W5_GENTL_PRODUCER, 1);
    w5test::Child probe = w5test::Spawn({SIMCAM, row.bus, row.camera, "--", MATRIX_PROBE, row.chart ? "chart" : "-"});
    // Every image wait of the probe is bounded (5 s per field); this bounds the whole run.
    const std::string output = w5test::ReadAll(probe, 600000);
    w5test::Finish(probe);
    const std::map<std::string, std::string> outcomes = Outcomes(output);

    std::string known;
    for (const char* check : kChecks) {
        const auto found = outcomes.find(check);
        const std::string outcome = found == outcomes.end() ? "FAIL no answer" : found->second;
        const KnownFault* fault = nullptr;
        for (const KnownFault& f : row.faults)
            if (Breaks(f, check)) fault = &f;
        const bool passed = outcome == "ok" || outcome.rfind("none", 0) == 0;
        RecordProperty(check, outcome);
        if (fault == nullptr) {
            EXPECT_TRUE(passed) << row.name << " " << check << ": " << outcome;
        } else if (passed && !fault->intermittent) {
            ADD_FAILURE() << row.name << " " << check << " passes: remove the mark \"" << fault->fault << "\"";
        } else if (!passed) {
            known += std::string(check) + " (" + fault->fault + "): " + outcome + "\n";
        }
    }
    if (!known.empty() && !HasFailure()) GTEST_SKIP() << row.name << " fails by known faults:\n" << known;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ModelMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
