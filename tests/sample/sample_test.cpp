// qvSample as a user runs it: its own process, the shared library, a simulated camera on the bus
// of this test (the test bed lives in this process; the sample reaches it through umockdev).
#include <gtest/gtest.h>

#include <string>

#include "core/context_object.h"
#include "ieee1394/fire_config.h"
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

// The IEEE 1394 models as simcam attaches them (from the factory, streaming on their own):
// ten images each, of the mode the open chose; sizes from the profiles (the za camera's full
// frame is its Hrecord x 2 Vrecord).
struct FireModel {
    const char* camera; // simcam's --ieee1394 keys
    const char* size;
};
class SampleOnIeee1394 : public Sample, public ::testing::WithParamInterface<FireModel> {};

TEST_P(SampleOnIeee1394, ReceivesTenImages) {
    setenv(w5sim::kFireCamerasVariable, GetParam().camera, 1);
    const Outcome run = RunSample();
    unsetenv(w5sim::kFireCamerasVariable);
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

} // namespace
