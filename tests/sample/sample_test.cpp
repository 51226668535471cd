// qvSample as a user runs it: its own process, the shared library, a simulated camera on the bus
// of this test (the test bed lives in this process; the sample reaches it through umockdev).
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/context_object.h"
#include "ieee1394/fire_bus.h"
#include "ieee1394/fire_config.h"
#include "ieee1394/fire_factory.h"
#include "ieee1394/fire_remote.h"
#include "support/child_buses.h"
#include "support/process.h"
#include "usb/usb_testbed.h"

namespace {

// The catalogue's colour EV76C560 camera (serial key 0x40043) and its full frame.
constexpr uint32_t kColourSerial = 0x40043;
constexpr const char* kFullFrame = "1280x1024";

w5sim::Usb3CameraConfig ColourCamera() {
    w5sim::Usb3CameraConfig c;
    c.serialNumber = kColourSerial;
    c.modelCode = "U3E5";
    c.colour = true;
    return c;
}

struct Outcome {
    std::string output;
    int status = -1;
};

class Sample : public ::testing::Test {
  protected:
    // Runs qvSample to its end: 5 s per image at most, so ten images and the set-up fit inside
    // the bound, also for the largest frames under a sanitizer on a loaded machine.
    Outcome RunSample() {
        w5test::Child sample = w5test::Spawn({QV_SAMPLE});
        Outcome run;
        run.output = w5test::ReadAll(sample, 300000);
        run.status = w5test::Finish(sample);
        return run;
    }

    w5sim::UsbTestbed bed;
    w5test::ChildBuses buses{FIRE_PRELOAD};
};

TEST_F(Sample, WithoutACameraSaysSoAndEnds) {
    const Outcome run = RunSample();
    EXPECT_EQ(run.output, "No camera found\nDone\n");
    EXPECT_EQ(run.status, 0);
}

// The sample closes the camera at the end of every road: its context is removed with the last
// handle, where a process that ends without closing would leave it behind.
TEST_F(Sample, ReceivesTenImagesAndClosesTheCamera) {
    bed.addUsb3Camera(ColourCamera());
    const Outcome run = RunSample();
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "Image " + std::to_string(i) + " (" + kFullFrame + ") received from camera\n";
    EXPECT_EQ(run.output, expected + "Done\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(ContextObjectExists(kColourSerial));
    EXPECT_GE(bed.streamStatus(0).fieldsSent, 10u);
}

// The IEEE 1394 models as simcam attaches them (from the factory, streaming on their own, on
// the bus this process serves): ten images each, of the mode the open chose; sizes from the
// profiles (the za camera's full frame is its Hrecord x 2 Vrecord).
struct FireModel {
    const char* camera; // simcam's --ieee1394 keys
    const char* size;
};
class SampleOnIeee1394 : public Sample, public ::testing::WithParamInterface<FireModel> {};

TEST_P(SampleOnIeee1394, ReceivesTenImages) {
    w5sim::FireCameraConfig config;
    ASSERT_TRUE(w5sim::ParseFireCamera(GetParam().camera, config, nullptr));
    w5sim::FireBus::instance().clear();
    w5sim::AttachFactoryCamera(config);
    w5sim::FireBusServer server;
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    setenv(w5sim::kFireBusVariable, server.name().c_str(), 1);
    const Outcome run = RunSample();
    unsetenv(w5sim::kFireBusVariable);
    w5sim::FireBus::instance().clear();
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "Image " + std::to_string(i) + " (" + GetParam().size + ") received from camera\n";
    EXPECT_EQ(run.output, expected + "Done\n");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SampleOnIeee1394,
                         ::testing::Values(FireModel{"serial=65553,model=F1ZF", "2048x2048"},
                                           FireModel{"serial=65554,model=F1ZB", "1024x1024"},
                                           FireModel{"serial=65555,model=F1ZJ", "4008x2672"},
                                           FireModel{"serial=65556,model=F1ZA", "600x464"}),
                         [](const ::testing::TestParamInfo<FireModel>& info) {
                             return std::string(info.param.camera).substr(20);
                         });

TEST_F(Sample, AnImageTimeOutEndsTheLoopWithTheErrorAndStillCloses) {
    const int camera = bed.addUsb3Camera(ColourCamera());
    // Fields fall due on this test's clock, which never moves: the camera sends none.
    ASSERT_TRUE(bed.setStreamPace(camera, w5sim::StreamPace::VirtualTime, 1));
    const Outcome run = RunSample();
    EXPECT_EQ(run.output, "Error after qvGetImage (10)\nDone\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(ContextObjectExists(kColourSerial));
}

// --- Every USB 3.0 catalogue configuration, as simcam attaches it ------------------------------

struct Usb3Configuration {
    const char* name;
    uint32_t serial;
    const char* model;
    bool colour;
    bool superSpeed;
    const char* fullFrame;
};

void PrintTo(const Usb3Configuration& c, std::ostream* os) {
    *os << c.name;
}

constexpr Usb3Configuration kUsb3Configurations[] = {
    {"U3V1", 262209, "U3V1", false, true, "1280x1024"},
    {"U3E5", 262210, "U3E5", false, true, "1280x1024"},
    {"U3E5Colour", 262211, "U3E5", true, true, "1280x1024"},
    {"U3E7", 262212, "U3E7", false, true, "1600x1200"},
    {"U3E5HighSpeed", 262210, "U3E5", false, false, "1280x1024"},
    {"U3C2Colour", 262213, "U3C2", true, true, "2048x1088"},
    {"U3C4", 262214, "U3C4", false, true, "2048x2048"},
    {"U3C3", 262215, "U3C3", false, true, "640x480"},
};

w5sim::Usb3CameraConfig CameraOf(const Usb3Configuration& p) {
    w5sim::Usb3CameraConfig c;
    c.serialNumber = p.serial;
    c.modelCode = p.model;
    c.colour = p.colour;
    c.superSpeed = p.superSpeed;
    return c;
}

// The sample's whole output for ten images of the given size, and its status.
void ExpectTenImages(const Outcome& run, const std::string& size) {
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "Image " + std::to_string(i) + " (" + size + ") received from camera\n";
    EXPECT_EQ(run.output, expected + "Done\n");
    EXPECT_EQ(run.status, 0);
}

class Usb3Sample : public Sample, public ::testing::WithParamInterface<Usb3Configuration> {};

// The first mode of every model is its full frame: the CMV models stream theirs too.
TEST_P(Usb3Sample, ReceivesTenFullFrames) {
    bed.addUsb3Camera(CameraOf(GetParam()));
    ExpectTenImages(RunSample(), GetParam().fullFrame);
}

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, Usb3Sample, ::testing::ValuesIn(kUsb3Configurations),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Colour: the chart's hues in an RGB24 image ------------------------------------------------

struct Patch {
    double r, g, b;
};

struct Chart {
    std::string header; // "WxH cfa N"
    std::vector<Patch> patches;
};

Chart ReadChart(const std::string& output) {
    Chart chart;
    std::istringstream in(output);
    std::getline(in, chart.header);
    Patch p;
    while (in >> p.r >> p.g >> p.b)
        chart.patches.push_back(p);
    return chart;
}

class ColourChart : public Sample, public ::testing::WithParamInterface<Usb3Configuration> {
  protected:
    Chart Probe() {
        bed.addUsb3Camera(CameraOf(GetParam()));
        w5test::Child probe = w5test::Spawn({QV_CHART_PROBE});
        Chart chart = ReadChart(w5test::ReadAll(probe, 60000));
        EXPECT_EQ(w5test::Finish(probe), 0) << chart.header;
        return chart;
    }
};

// The chart's first row holds six greys (white down to 3 %), its second row red, green, blue,
// yellow, magenta and cyan (sim/usb/usb3_scene.cpp). Hue test: a primary's own channel is more
// than twice each other one; a grey's channels lie within a tenth of their mean (and 4 levels).
TEST_P(ColourChart, PatchesHaveTheirHues) {
    const Chart chart = Probe();
    ASSERT_EQ(chart.patches.size(), 24u) << chart.header;
    EXPECT_NE(chart.header.find("cfa 1"), std::string::npos) << chart.header; // RGGB
    for (int i = 0; i < 5; ++i) {
        const Patch& p = chart.patches[size_t(i)];
        const double mean = (p.r + p.g + p.b) / 3, tolerance = std::max(4.0, 0.1 * mean);
        EXPECT_NEAR(p.r, mean, tolerance) << "grey patch " << i;
        EXPECT_NEAR(p.g, mean, tolerance) << "grey patch " << i;
        EXPECT_NEAR(p.b, mean, tolerance) << "grey patch " << i;
    }
    EXPECT_GT(chart.patches[0].g, chart.patches[2].g); // white brighter than a darker grey
    const Patch red = chart.patches[6], green = chart.patches[7], blue = chart.patches[8];
    EXPECT_GT(red.r, 2 * red.g);
    EXPECT_GT(red.r, 2 * red.b);
    EXPECT_GT(green.g, 2 * green.r);
    EXPECT_GT(green.g, 2 * green.b);
    EXPECT_GT(blue.b, 2 * blue.r);
    EXPECT_GT(blue.b, 2 * blue.g);
    const Patch yellow = chart.patches[9];
    EXPECT_GT(yellow.r, 2 * yellow.b);
    EXPECT_GT(yellow.g, 2 * yellow.b);
}

INSTANTIATE_TEST_SUITE_P(ColourModels, ColourChart,
                         ::testing::Values(kUsb3Configurations[2], kUsb3Configurations[5]),
                         [](const auto& info) { return std::string(info.param.name); });

// A monochrome model's RGB24 image is grey, its "cfa" 0.
TEST_F(Sample, MonochromeChartIsGrey) {
    bed.addUsb3Camera(CameraOf(kUsb3Configurations[1]));
    w5test::Child probe = w5test::Spawn({QV_CHART_PROBE});
    const Chart chart = ReadChart(w5test::ReadAll(probe, 60000));
    EXPECT_EQ(w5test::Finish(probe), 0) << chart.header;
    ASSERT_EQ(chart.patches.size(), 24u) << chart.header;
    EXPECT_NE(chart.header.find("cfa 0"), std::string::npos) << chart.header;
    const Patch red = chart.patches[6];
    EXPECT_NEAR(red.r, red.g, 1.0);
    EXPECT_NEAR(red.b, red.g, 1.0);
}

// Each USB 2.0 catalogue model, on a board of its sensor: ten images of its full frame, the
// mode the open chooses.
struct Usb20Model {
    const char* name;
    uint32_t serial;
    w5sim::Usb2Board board;
    const char* fullFrame;
};

void PrintTo(const Usb20Model& m, std::ostream* os) {
    *os << m.name;
}

class SampleUsb20 : public Sample, public ::testing::WithParamInterface<Usb20Model> {};

TEST_P(SampleUsb20, ReceivesTenImagesOfTheFullFrame) {
    w5sim::Usb2CameraConfig c;
    c.serialNumber = GetParam().serial;
    c.board = GetParam().board;
    ASSERT_GE(bed.addUsb2Camera(c), 0);
    ExpectTenImages(RunSample(), GetParam().fullFrame);
    EXPECT_FALSE(ContextObjectExists(GetParam().serial));
}

INSTANTIATE_TEST_SUITE_P(Models, SampleUsb20,
                         // The full frame: the chip's active rows (1944, 2764) less the two dummy rows the
                         // sensor reads below the window, within those rows.
                         ::testing::Values(Usb20Model{"U2P5_zek3", 0x00020021, w5sim::Usb2Board::Zek3, "2592x1942"},
                                           Usb20Model{"U2P5_zek1", 0x00020021, w5sim::Usb2Board::Zek1, "2592x1942"},
                                           Usb20Model{"U2J3_mt9j003", 0x00020022, w5sim::Usb2Board::Mt9j003,
                                                      "3856x2762"}),
                         [](const testing::TestParamInfo<Usb20Model>& info) { return std::string(info.param.name); });

} // namespace
