// qvSample as a user runs it: its own process, the shared library, a simulated camera on the bus
// of this test (the test bed lives in this process; the sample reaches it through umockdev).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/context_object.h"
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
    // Runs qvSample to its end: 5 s per image at most, so ten images and the set-up fit well
    // inside the bound.
    Outcome RunSample() {
        w5test::Child sample = w5test::Spawn({QV_SAMPLE});
        Outcome run;
        run.output = w5test::ReadAll(sample, 90000);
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

TEST_F(Sample, AnImageTimeOutEndsTheLoopWithTheErrorAndStillCloses) {
    const int camera = bed.addUsb3Camera(ColourCamera());
    // Fields fall due on this test's clock, which never moves: the camera sends none.
    ASSERT_TRUE(bed.setStreamPace(camera, w5sim::StreamPace::VirtualTime, 1));
    const Outcome run = RunSample();
    EXPECT_EQ(run.output, "Error after qvGetImage (10)\nDone\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(ContextObjectExists(kColourSerial));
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
    const Outcome run = RunSample();
    std::string expected;
    for (int i = 0; i < 10; ++i)
        expected += "Image " + std::to_string(i) + " (" + GetParam().fullFrame + ") received from camera\n";
    EXPECT_EQ(run.output, expected + "Done\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(ContextObjectExists(GetParam().serial));
}

INSTANTIATE_TEST_SUITE_P(Models, SampleUsb20,
                         ::testing::Values(Usb20Model{"U2P5_zek3", 0x00020021, w5sim::Usb2Board::Zek3, "2592x1944"},
                                           Usb20Model{"U2P5_zek1", 0x00020021, w5sim::Usb2Board::Zek1, "2592x1944"},
                                           Usb20Model{"U2J3_mt9j003", 0x00020022, w5sim::Usb2Board::Mt9j003,
                                                      "3856x2764"}),
                         [](const testing::TestParamInfo<Usb20Model>& info) { return std::string(info.param.name); });

} // namespace
