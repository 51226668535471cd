// Triggers on every USB 3.0 catalogue model through the high-level interface, its simulated
// camera driven as simcam's control channel drives it: software trigger pulses and levels, the
// input line on either edge, the selectors each sensor class takes, and the output line
// following the exposure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "qv/usb3_model_camera.h"
#include "support/stamped_image.h"
#include "usb/usb_controlled_camera.h"

namespace {

constexpr DWORD kWaitMs = 5000;
constexpr DWORD kQuietMs = 300; // no image may come in this time when none is asked for

using Model = w5test::Usb3CatalogueModel;

// The output line as simcam's "outputs" answers it.
struct Output {
    int level = -1;
    unsigned long long pulses = 0, width = 0;
};

class Usb3Trigger : public w5test::Usb3ModelCamera {
  protected:
    // An image within `ms`: its status and camera time stamp in microseconds.
    std::pair<int32_t, uint64_t> Image(DWORD ms = kWaitMs) { return w5test::StampedImage(handle, ms); }
    void ExpectNoImage(const char* why) { EXPECT_EQ(Image(kQuietMs).first, QV_TIMEOUT) << why; }
    void Start(int32_t source) {
        ASSERT_EQ(qvSetParamInt(handle, "trigger_source", source), QV_OK);
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    }
    Output Outputs() {
        Output o;
        const std::string answer = control.readOutputs();
        EXPECT_EQ(std::sscanf(answer.c_str(), "ok 1:%d:%llu:%llu", &o.level, &o.pulses, &o.width), 3)
            << answer;
        return o;
    }
    void Input(bool high) { ASSERT_EQ(control.driveInput(1, high), "ok"); }

    w5sim::Usb3ControlledCamera control{bed, 0};
};

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Nothing before the first trigger, then one image per software trigger and none more; each
// exposed when its trigger came (the camera's time stamps lie at least as far apart as the
// triggers did), and the strobe (output mode 2) pulses once per exposure for the exposure's
// length. Back to free run the stream runs again. (The camera sent nothing at all in
// software-trigger mode: it took only free run for acquisition.)
TEST_P(Usb3Trigger, SoftwareTriggersGiveOneImageEachAndTheStrobeFollows) {
    ASSERT_EQ(qvSetParamInt(handle, "gpo_mode", 2), QV_OK);
    Start(3);
    ExpectNoImage("before the first trigger");
    const Output before = Outputs();
    EXPECT_EQ(before.level, 0);
    constexpr int kTriggers = 3, kApartMs = 100;
    uint64_t last = 0;
    for (int i = 0; i < kTriggers; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) Pause(kApartMs);
        ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 1), QV_OK);
        const auto [status, stamp] = Image();
        ASSERT_EQ(status, QV_OK);
        if (i > 0) {
            EXPECT_GE(stamp - last, uint64_t(kApartMs) * 1000);
        }
        last = stamp;
    }
    ExpectNoImage("after the last trigger");
    const Output after = Outputs();
    EXPECT_EQ(after.pulses - before.pulses, uint64_t(kTriggers));
    EXPECT_EQ(after.level, 0);
    // The exposure the camera reports, within a line time (below 50 us on every model).
    EXPECT_NEAR(double(after.width), double(Int("exposure")), 50.0);

    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    Start(0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Image().first, QV_OK) << "free run, image " << i;
}

// Source 1 triggers on the input's rising edge, source 2 on its falling edge: the other edge
// gives nothing, and input pulses give one image each.
TEST_P(Usb3Trigger, TheInputLineTriggersOnItsEdge) {
    for (int32_t source : {1, 2}) {
        SCOPED_TRACE(source);
        const bool active = source == 1;
        Input(!active);
        Start(source);
        ExpectNoImage("before the first edge");
        for (int i = 0; i < 2; ++i) {
            Input(active);
            EXPECT_EQ(Image().first, QV_OK) << "active edge " << i;
            Input(!active);
            ExpectNoImage("inactive edge");
        }
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
}

// A software trigger while the sensor still exposes for the last one is refused as busy, and
// brings no second image: a missed trigger shows. The second trigger follows the first at once,
// but a loaded machine may carry it past the exposure's end, and the camera then rightly takes
// it: its image must then have been exposed after the first one's exposure (by the camera's
// time stamps), and the pair is sent again, a bounded number of times, until one is refused.
TEST_P(Usb3Trigger, ASoftwareTriggerDuringTheExposureIsRefused) {
    ASSERT_EQ(qvSetParamInt(handle, "exposure", 500000), QV_OK);
    const uint64_t exposure = uint64_t(Int("exposure"));
    Start(3);
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 1), QV_OK);
        refused = qvSetParamInt(handle, "trigger_software", 1) != QV_OK;
        const auto [status, first] = Image();
        ASSERT_EQ(status, QV_OK);
        if (refused) {
            ExpectNoImage("for the refused trigger");
        } else {
            const auto [taken, second] = Image();
            ASSERT_EQ(taken, QV_OK) << "a trigger the camera took brings an image";
            EXPECT_GE(second - first, exposure) << "a trigger taken during the exposure";
        }
    }
    EXPECT_TRUE(refused) << "no trigger sent during the exposure was refused";
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Usb3Trigger, ::testing::ValuesIn(w5test::kUsb3Models),
                         w5test::Usb3ModelName);

// The selectors each sensor class takes, on one model of the class, by software trigger, at a
// fixed frame rate and without: what one trigger (a pulse, or a level held for a while) gives.
// (The sensor layer read its own copies of the selector, the timing mode and the burst count,
// which nothing wrote: every selector acted as 0; the VITA1300 refused selector 1 without a
// fixed frame rate after programming it.)
class Usb3TriggerSelector : public Usb3Trigger {};

TEST_P(Usb3TriggerSelector, EachSelectorActsAsItsClassSays) {
    const std::string code = GetParam().code;
    const bool ev560 = code == "U3E5", ev570 = code == "U3E7";
    for (int32_t timing : {1, 0}) {
        SCOPED_TRACE("acq_timing_mode " + std::to_string(timing));
        ASSERT_EQ(qvSetParamInt(handle, "trigger_selector", 0), QV_OK);
        ASSERT_EQ(qvSetParamInt(handle, "acq_timing_mode", timing), QV_OK);
        // 1 (4 on the EV76C570): the level's time is the exposure: one image when it falls. At a
        // fixed frame rate the sensor layer leaves the FPGA's exposure-by-level flavour (register
        // 98 bits 8 and 9) clear and has the FPGA start frames at its period: the level then
        // gates frames as selector 3 does, each exposed for the sensor's own exposure setting.
        for (int32_t selector : {1, 4}) {
            SCOPED_TRACE("selector " + std::to_string(selector));
            const bool taken = ev570 ? selector == 4 : !ev560 && selector == 1;
            if (!taken) {
                EXPECT_NE(qvSetParamInt(handle, "trigger_selector", selector), QV_OK);
                continue;
            }
            ASSERT_EQ(qvSetParamInt(handle, "trigger_selector", selector), QV_OK);
            Start(3);
            ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 1), QV_OK);
            if (timing == 1) {
                for (int i = 0; i < 2; ++i)
                    EXPECT_EQ(Image().first, QV_OK) << "level image " << i;
                ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 0), QV_OK);
                for (int i = 0; i < 10 && Image(kQuietMs).first == QV_OK; ++i) {
                } // what was under way when it fell
            } else {
                ExpectNoImage("while the level is held");
                ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 0), QV_OK);
                EXPECT_EQ(Image().first, QV_OK);
            }
            ExpectNoImage("after the level fell");
            ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
        }
        // 2: a burst of "acq_frame_burst_count" images per trigger.
        ASSERT_EQ(qvSetParamInt(handle, "trigger_selector", 2), QV_OK);
        ASSERT_EQ(qvSetParamInt(handle, "acq_frame_burst_count", 3), QV_OK);
        Start(3);
        ExpectNoImage("before the trigger");
        ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 1), QV_OK);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Image().first, QV_OK) << "burst image " << i;
        ExpectNoImage("after the burst");
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
        // 3: images run while the level is high, and stop when it falls.
        ASSERT_EQ(qvSetParamInt(handle, "trigger_selector", 3), QV_OK);
        Start(3);
        ExpectNoImage("before the level rises");
        ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 1), QV_OK);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Image().first, QV_OK) << "level image " << i;
        ASSERT_EQ(qvSetParamInt(handle, "trigger_software", 0), QV_OK);
        for (int i = 0; i < 10 && Image(kQuietMs).first == QV_OK; ++i) {
        } // what was under way when it fell
        ExpectNoImage("after the level fell");
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
}

// VITA1300, EV76C560, EV76C570, CMV.
const Model kClasses[] = {w5test::kUsb3Models[0], w5test::kUsb3Models[1], w5test::kUsb3Models[2],
                          w5test::kUsb3Models[3]};

INSTANTIATE_TEST_SUITE_P(SensorClasses, Usb3TriggerSelector, ::testing::ValuesIn(kClasses),
                         w5test::Usb3ModelName);

} // namespace
