// Every catalogue model's camera description, as an independent GenApi implementation
// (Aravis) evaluates it: genapi_probe runs in a process of its own under simcam with one
// camera of the model (the virtual camera is no row: no interface lists it), loads the
// producer and prints one line per check (one row runs at the verbose trace level, where the
// producer's lines must appear). Every check passes, or is marked below with its fault; a
// marked check that passes fails the row, so the mark goes with the fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model_catalogue.h"
#include "support/process.h"

namespace {

struct Row {
    const char* model; // the catalogue name, which the probe opens
    const char* bus;   // simcam's option
    const char* camera;
    const char* traceLevel = nullptr; // W5API_TRACE_LEVEL of the run; null: the default level
};

const Row kRows[] = {
    {"W5-F1-ZF10C", "--ieee1394", "serial=65553,model=F1ZF"},
    {"W5-F1-ZB10C", "--ieee1394", "serial=65554,model=F1ZB"},
    {"W5-F1-ZJ10C", "--ieee1394", "serial=65555,model=F1ZJ"},
    {"W5-F1-ZA10", "--ieee1394", "serial=65556,model=F1ZA"},
    {"W5-U2-P5M", "--usb20", "serial=131105,board=zek3"},
    {"W5-U2-J3C", "--usb20", "serial=131106,board=mt9j003"},
    {"W5-PX-P5M", "--pcie", "serial=196657,model=PXP5"},
    {"W5-PX-E5M", "--pcie", "serial=196658,model=PXE5"},
    {"W5-PX-V3M", "--pcie", "serial=196659,model=PXV3", "1"},
    {"W5-U3-V1M", "--usb30", "serial=262209,model=U3V1"},
    {"W5-U3-E5M", "--usb30", "serial=262210,model=U3E5"},
    {"W5-U3-E5C", "--usb30", "serial=262211,model=U3E5,colour=1"},
    {"W5-U3-E7M", "--usb30", "serial=262212,model=U3E7"},
    {"W5-U3-C2C", "--usb30", "serial=262213,model=U3C2,colour=1"},
    {"W5-U3-C4M", "--usb30", "serial=262214,model=U3C4"},
    {"W5-U3-C3M", "--usb30", "serial=262215,model=U3C3"},
};

// Each catalogue model has a row, but the virtual camera, which no interface lists.
TEST(GenApi, EveryCatalogueModelHasARow) {
    for (const w5data::ModelRow& model : w5data::kModels) {
        if (model.key == (w5data::kVirtualSerialNumber & w5data::kModelKeyMask)) continue;
        bool found = false;
        for (const Row& row : kRows) found = found || std::string(row.model) == model.name;
        EXPECT_TRUE(found) << model.name;
    }
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.model; }

class GenApi : public ::testing::TestWithParam<Row> {};

TEST_P(GenApi, EveryFeatureOfEveryDescription) {
    const Row& row = GetParam();
    setenv("W5_GENTL_PRODUCER", W5_GENTL_PRODUCER, 1);
    if (row.traceLevel)
        setenv("W5API_TRACE_LEVEL", row.traceLevel, 1);
    else
        unsetenv("W5API_TRACE_LEVEL");
    w5test::Child probe = w5test::Spawn({SIMCAM, row.bus, row.camera, "--", GENAPI_PROBE, row.model});
    // Every frame wait of the probe is bounded (30 s); this bounds the whole run.
    const std::string output = w5test::ReadAll(probe, 900000);
    EXPECT_EQ(w5test::Finish(probe), 0) << output;

    std::map<std::string, std::string> outcomes;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        outcomes[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    ASSERT_EQ(outcomes.count("done"), 1u) << "the probe did not finish:\n" << output;
    ASSERT_EQ(outcomes.count("open"), 1u) << output;
    const bool opened = outcomes["open"] == "ok";
    for (const char* required : {"System.description.parse", "Interface.description.parse",
                                 "DeviceModule.description.parse", "Stream.description.parse",
                                 "Device.description.parse", "Device.AcquisitionStart.execute",
                                 "Device.AcquisitionStop.execute", "Device.Width.limits", "Device.ExposureTime.limits",
                                 "Device.DeviceVersion.eval", "Device.BlackLevel.eval", "Device.TriggerSoftware.acquire",
                                 "trace"}) {
        if (opened) {
            EXPECT_EQ(outcomes.count(required), 1u) << row.model << " has no check " << required;
        }
    }
    // A colour camera's white balance also under the standard's names.
    for (const w5data::ModelRow& model : w5data::kModels) {
        if (!opened || !model.color || row.model != std::string(model.name)) continue;
        for (const char* required : {"Device.BalanceRatioSelector.write", "Device.BalanceRatio.write"})
            EXPECT_EQ(outcomes.count(required), 1u) << row.model << " has no check " << required;
    }

    for (const auto& [check, outcome] : outcomes) {
        if (check != "done") {
            EXPECT_EQ(outcome, "ok") << row.model << " " << check;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, GenApi, ::testing::ValuesIn(kRows), [](const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char c : std::string(info.param.model))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
});

} // namespace
