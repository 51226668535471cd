// The model matrix: every catalogue model a user reaches through the high-level interface, on
// its simulated bus, driven by matrix_probe in a process of its own under simcam, as a user
// runs an application (`simcam <camera> -- program`), and triggered by trigger_probe. The
// virtual camera (serial 81) is not a row: the high-level interface never asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model_catalogue.h"
#include "support/control_directory.h"
#include "support/process.h"

namespace {

struct Row {
    const char* name;
    const char* bus;    // simcam's option
    const char* camera; // its keys
    bool chart;         // the camera looks at the colour chart
    // trigger_probe's arguments: what the camera's family and sensor class take beyond the
    // software and line triggers (the trigger delay, the selector values, a static output level,
    // a strobe and the output mode that routes it).
    const char* trigger;
};

// The checks of matrix_probe, in its order.
const char* const kChecks[] = {"open",     "images", "formats", "raw",  "converted",      "colour",
                               "exposure", "gain",   "roi",     "mode", "mode_streaming", "gentl"};

const Row kRows[] = {
    // USB 3.0: one row per model code, the colour and monochrome EV76C560 models, and a camera
    // on a high-speed port. Selector values by sensor class: the VITA and CMV sensors refuse 4,
    // the EV76C560 1 and 4, the EV76C570 1; each class's values on one model of it. Output 1
    // takes the exposure with "gpo_mode" 2 (output code 3). The EV76C560's line time at the
    // 110 MHz clock it gets when the full frame fits the bandwidth: L = int(1280 * 57 / 110 + 20)
    // = 683, LL = int(200 / 110) + (max(L, 886) >> 3) = 111, T = int((111 * 128 + 28.5) / 57) =
    // 249 sixteenths: 15.6 us, taken as 16 us.
    {"U3V1", "--usb30", "serial=262209,model=U3V1", true, "gpo selectors=0,1,2,3"},
    {"U3E5", "--usb30", "serial=262210,model=U3E5", true, "gpo selectors=0,2,3 strobe=2:16"},
    {"U3E5Colour", "--usb30", "serial=262211,model=U3E5,colour=1", true, "gpo"},
    {"U3E7", "--usb30", "serial=262212,model=U3E7", true, "gpo selectors=0,2,3,4"},
    {"U3C2Colour", "--usb30", "serial=262213,model=U3C2,colour=1", true, "gpo"},
    {"U3C4", "--usb30", "serial=262214,model=U3C4", true, "gpo selectors=0,1,2,3"},
    {"U3C3", "--usb30", "serial=262215,model=U3C3", true, "gpo"},
    {"U3E5HighSpeed", "--usb30", "serial=262210,model=U3E5,speed=high", true, "gpo"},
    // USB 2.0: the MT9P031 model on both of its boards, the MT9J003 colour model; the family
    // with the trigger delay and the strobe, which the MT9P031 driver programs (the MT9J003's
    // does neither); "gpo_mode" 2 (output code 3) puts the strobe on output 1, by which the
    // delay is judged on the camera's clock. The MT9P031's row time at its full 2592 columns
    // (t = 2592) and 40 MHz (48 lowered without "usb20pktsize", E = 25 ns) is 2E * (t / 2 +
    // max(HB + 1, 450)), HB the blanking the measured bandwidth asks for, at most 4095: at most
    // 2E * (1296 + 4096) = 269.6 us, taken as 270 us.
    {"U2P5Zek1", "--usb20", "serial=131105,board=zek1", false, "delay gpo strobe=2:270"},
    {"U2P5Zek3", "--usb20", "serial=131105,board=zek3", false, "delay gpo strobe=2:270"},
    {"U2J3Colour", "--usb20", "serial=131106,board=mt9j003", false, "gpo"},
    // PCI Express: output 1 takes the exposure with "gpo_mode" 2 (output code 3).
    {"PXP5", "--pcie", "serial=196657,model=PXP5", false, "gpo strobe=2"},
    {"PXE5", "--pcie", "serial=196658,model=PXE5", false, "gpo"},
    {"PXV3", "--pcie", "serial=196659,model=PXV3", false, "gpo"},
    // IEEE 1394: the cooled cameras' output takes only signal modes, "gpo_mode" 3 (output code
    // 5) high while the exposing program runs; the interline camera's family has no output
    // modes, and its fields carry no time stamp.
    {"F1ZF", "--ieee1394", "serial=65553,model=F1ZF", false, "strobe=3"},
    {"F1ZB", "--ieee1394", "serial=65554,model=F1ZB", false, ""},
    {"F1ZJColour", "--ieee1394", "serial=65555,model=F1ZJ", false, ""},
    {"F1ZA", "--ieee1394", "serial=65556,model=F1ZA", false, "nostamp"},
};

// Each catalogue model but the virtual camera's has a row, with its serial number's key.
TEST(ModelMatrix, EveryCatalogueModelHasARow) {
    for (const w5data::ModelRow& model : w5data::kModels) {
        if (model.key == (w5data::kVirtualSerialNumber & w5data::kModelKeyMask)) continue;
        bool found = false;
        for (const Row& row : kRows) {
            const std::string camera = row.camera;
            const uint32_t serial =
                uint32_t(std::strtoul(camera.c_str() + camera.find("serial=") + 7, nullptr, 10));
            found = found || (serial & w5data::kModelKeyMask) == model.key;
        }
        EXPECT_TRUE(found) << model.name;
    }
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name << " (" << row.bus << " " << row.camera << ")";
}

class ModelMatrix : public ::testing::TestWithParam<Row> {};

// The names of docs/qv_parameters.md's camera columns that the row's camera answers to: its bus
// (on IEEE 1394 the interline F1ZA apart from the cooled models) and, on USB 3.0, a CMV sensor.
std::string CameraNames(const Row& row) {
    const std::string bus = row.bus, camera = row.camera;
    if (bus == "--usb20") return "USB 2.0";
    if (bus == "--pcie") return "PCIe";
    if (bus == "--ieee1394")
        return camera.find("model=F1ZA") != std::string::npos ? "1394 interline" : "1394 cooled";
    return camera.find("model=U3C") != std::string::npos ? "USB 3.0,USB 3.0 CMV" : "USB 3.0";
}

// Every parameter of docs/qv_parameters.md as the document has it on this camera (the probe
// says what it checks), in a process of its own under simcam.
TEST_P(ModelMatrix, EveryParameterAsDocumented) {
    const Row& row = GetParam();
    w5test::Child probe =
        w5test::Spawn({SIMCAM, row.bus, row.camera, "--", PARAM_WALK_PROBE, PARAM_DOC, CameraNames(row)});
    const std::string output = w5test::ReadAll(probe, 600000);
    const int exit = w5test::Finish(probe);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find(" FAIL "), std::string::npos) << row.name << ": " << line;
        if (line.find(" kept ") != std::string::npos) RecordProperty(line.substr(0, line.find(' ')), line);
    }
    EXPECT_EQ(exit, 0) << output;
    EXPECT_NE(output.find("stream ok"), std::string::npos) << output;
    EXPECT_NE(output.find("live ok"), std::string::npos) << output;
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
    const std::string bus = row.bus;
    const bool ownLine = bus == "--usb20" || bus == "--pcie";
    w5test::Child probe = w5test::Spawn(
        {SIMCAM, row.bus, row.camera, "--", MATRIX_PROBE, row.chart ? "chart" : "-", ownLine ? "ownline" : "-"});
    // Every image wait of the probe is bounded (30 s per image); this bounds the whole run.
    const std::string output = w5test::ReadAll(probe, 600000);
    w5test::Finish(probe);
    const std::map<std::string, std::string> outcomes = Outcomes(output);

    for (const char* check : kChecks) {
        const auto found = outcomes.find(check);
        const std::string outcome = found == outcomes.end() ? "FAIL no answer" : found->second;
        RecordProperty(check, outcome);
        EXPECT_TRUE(outcome == "ok" || outcome.rfind("none", 0) == 0)
            << row.name << " " << check << ": " << outcome;
    }
}

// The trigger checks of trigger_probe that every row makes; the others come with its arguments.
const char* const kTriggerChecks[] = {"open", "software", "line_rising", "line_falling", "free_run"};

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The camera triggered as a user's program triggers it, its lines driven and read through
// simcam's control channel.
TEST_P(ModelMatrix, Triggers) {
    const Row& row = GetParam();
    w5test::ControlDirectory control;
    ASSERT_FALSE(control.path.empty());
    std::vector<std::string> argv = {SIMCAM,       row.bus, row.camera,   "--control",
                                     control.path, "--",    TRIGGER_PROBE};
    const std::vector<std::string> arguments = Words(row.trigger);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    w5test::Child probe = w5test::Spawn(argv);
    // Every wait of the probe is bounded (30 s per image); this bounds the whole run.
    const std::string output = w5test::ReadAll(probe, 600000);
    w5test::Finish(probe);
    const std::map<std::string, std::string> outcomes = Outcomes(output);

    std::vector<std::string> checks(std::begin(kTriggerChecks), std::end(kTriggerChecks));
    for (const std::string& argument : arguments) {
        if (argument == "delay") checks.push_back("delay");
        if (argument == "gpo") checks.push_back("gpo_level");
        if (argument.rfind("strobe=", 0) == 0) checks.push_back("strobe");
        if (argument.rfind("selectors=", 0) == 0) {
            std::istringstream values(argument.substr(10));
            for (std::string value; std::getline(values, value, ',');)
                checks.push_back("selector_" + value);
        }
    }
    for (const std::string& check : checks) {
        const auto found = outcomes.find(check);
        const std::string outcome = found == outcomes.end() ? "FAIL no answer" : found->second;
        RecordProperty(check, outcome);
        EXPECT_EQ(outcome, "ok") << row.name << " " << check;
    }
    for (const auto& [check, outcome] : outcomes)
        EXPECT_NE(outcome.rfind("FAIL", 0), 0u) << row.name << " " << check << ": " << outcome;
}

// The light 6 dB more gain gives where a sensor's gain register takes 6 dB (1.9953) coarsely,
// worked from the register each driver writes; elsewhere 1.9953, to within the probe's 5 %.
// - EV76C560 on USB 3.0: register g = a / 1.337 + 0.264 of the linear gain a, an analog stage
//   (x1.5 from g = 1.5) times a digital 1 + n / 64: 0 dB gives g = 1.0119, stage 1, n = 0, so 1;
//   6 dB gives g = 1.7563, x1.5 and n = int((1.7563 / 1.5 - 1) x 64) = 10, so 1.5 x 74 / 64 =
//   1.7344.
// - MT9P031 (USB 2.0 and PCI Express): register int(8a) / 8: 8 / 8 and int(15.96) / 8 = 1.875.
// - MT9V034: register int(16a) / 16: 16 / 16 and int(31.92) / 16 = 1.9375.
const std::map<std::string, std::string> kGainOf6Db = {
    {"U3E5", "gain=1.7344"},    {"U3E5Colour", "gain=1.7344"}, {"U3E5HighSpeed", "gain=1.7344"},
    {"U2P5Zek1", "gain=1.875"}, {"U2P5Zek3", "gain=1.875"},    {"PXP5", "gain=1.875"},
    {"PXV3", "gain=1.9375"},
};

// Acquiring in software-trigger mode, an exposure, gain or region write and at once a trigger,
// twelve times: each image shows the settings in force at its trigger (write_trigger_probe).
TEST_P(ModelMatrix, EachTriggerShowsTheSettingWrittenJustBefore) {
    const Row& row = GetParam();
    std::vector<std::string> argv = {SIMCAM, row.bus, row.camera, "--", WRITE_TRIGGER_PROBE};
    if (const auto gain = kGainOf6Db.find(row.name); gain != kGainOf6Db.end()) argv.push_back(gain->second);
    w5test::Child probe = w5test::Spawn(argv);
    // Every image wait of the probe is bounded (30 s per image); this bounds the whole run.
    const std::string output = w5test::ReadAll(probe, 600000);
    const int exit = w5test::Finish(probe);
    const std::map<std::string, std::string> outcomes = Outcomes(output);
    std::vector<std::string> checks = {"open", "setup"};
    for (int k = 1; k <= 12; ++k)
        checks.push_back("trigger_" + std::to_string(k));
    for (const std::string& check : checks) {
        const auto found = outcomes.find(check);
        const std::string outcome = found == outcomes.end() ? "FAIL no answer" : found->second;
        RecordProperty(check, outcome);
        EXPECT_EQ(outcome, "ok") << row.name << " " << check;
    }
    EXPECT_EQ(exit, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ModelMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The models whose cameras open every field with a line of their own, the first of the lines
// the sensor reads: the USB 2.0 and PCI Express rows.
std::vector<Row> OwnLineRows() {
    std::vector<Row> rows;
    for (const Row& row : kRows)
        if (std::string(row.bus) == "--usb20" || std::string(row.bus) == "--pcie") rows.push_back(row);
    return rows;
}

class WindowRows : public ::testing::TestWithParam<Row> {};

// The sensor row of a full frame's first row, the profile's VactvStart, where it is not 0: the
// MT9V034's window registers address its image rows from row 4.
const std::map<std::string, std::string> kFirstSensorRow = {{"PXV3", "4"}};

// Which sensor row each image row is, with the camera's sensor showing each row's number
// (pattern=rows): the whole frame and a window, each from its first row to its last, through
// the exported calls (the probe's check "rows" says how the rows are numbered and why image row
// i is the window's row i).
TEST_P(WindowRows, TheImageHoldsTheWindowsRowsFromItsFirstToItsLast) {
    const Row& row = GetParam();
    const auto first = kFirstSensorRow.find(row.name);
    w5test::Child probe = w5test::Spawn({SIMCAM, row.bus, std::string(row.camera) + ",pattern=rows", "--", MATRIX_PROBE,
                                         "rows", first == kFirstSensorRow.end() ? "0" : first->second});
    const std::string output = w5test::ReadAll(probe, 300000);
    const int exit = w5test::Finish(probe);
    const std::map<std::string, std::string> outcomes = Outcomes(output);
    const auto found = outcomes.find("rows");
    EXPECT_EQ(found == outcomes.end() ? "FAIL no answer" : found->second, "ok") << row.name << ": " << output;
    EXPECT_EQ(exit, 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, WindowRows, ::testing::ValuesIn(OwnLineRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
