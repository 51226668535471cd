// The VITA1300 camera (U3V1) through the high-level interface: its sequencer keeps running through
// the changes a user makes while it streams, and long exposures integrate the time asked for.
#include <gtest/gtest.h>

#include <algorithm>

#include "qv/usb3_model_camera.h"
#include "usb/usb3_camera.h"

namespace {

constexpr DWORD kWaitMs = 5000;

class Usb3Vita : public w5test::Usb3ModelCamera {
  protected:
    // Images of `tries` asked for within the time-out each.
    int Images(int tries) {
        int got = 0;
        for (int i = 0; i < tries; ++i) {
            QV_IMG img{};
            img.size = sizeof img;
            if (qvGetImage(handle, kWaitMs, &img) == QV_OK) ++got;
        }
        return got;
    }
};

// A change that reprograms the trigger while the camera streams stops the sensor's sequencer for
// the time of the change; it must run again afterwards, as nothing else starts it on this sensor.
// 30 ms lies above the readout of the full frame (at most (1024 + 3) x (255 + 74.4 + 320) / 25 us
// = 26.7 ms at the lowest clock, 25 MHz), so the frame rate follows the exposure and the change
// reprograms the frame timing. Output code 3 (a signal on the output) re-applies the output
// port and the trigger with it. (The sequencer stood after either, and no image came.)
TEST_P(Usb3Vita, ImagesKeepComingAfterALongerExposureAndAnOutputChangeWhileStreaming) {
    ASSERT_EQ(qvSetParamInt(handle, "exposure", 10000), QV_OK);
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    ASSERT_EQ(Images(1), 1);
    ASSERT_EQ(qvSetParamInt(handle, "exposure", 30000), QV_OK);
    EXPECT_EQ(Images(3), 3) << "after the exposure change";
    ASSERT_EQ(zaSetGPIO(handle, 1, 3), ZA_OK);
    EXPECT_EQ(Images(3), 3) << "after the output change";
    EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
}

// Above 65.534 ms the exposure counts in units of 4 clocks' worth, above 262.139 ms in 16: 50,
// 100 and 400 ms are 50000 x 1, 25000 x 4 and 25000 x 16 microseconds exactly, so the images'
// mean brightness stands as 1 : 2 : 8 (the scene's light is linear in the exposure and the
// camera adds no black level). A unit left at 1 would integrate 25000 us for both long ones.
// The light is dimmed to a fiftieth so that 400 ms stay below full scale, and the least
// gain keeps it so.
TEST_P(Usb3Vita, LongExposuresGiveBrightnessInProportion) {
    bed.withCamera(0, [](w5sim::Usb3Camera& c) { c.sceneLight = {0.02, 0.02, 0.02}; });
    ASSERT_EQ(qvSetParamInt(handle, "imgdataformat", QV_MONO16), QV_OK);
    // The mean sample of the frame behind an image exposed `us`, and the frame's largest.
    auto brightness = [&](int32_t us, uint32_t* largest, uint32_t* depth) {
        EXPECT_EQ(qvSetParamInt(handle, "exposure", us), QV_OK);
        EXPECT_EQ(Int("exposure"), us);
        EXPECT_EQ(qvStartAcquisition(handle), QV_OK);
        QV_IMG img{};
        img.size = sizeof img;
        double mean = -1;
        if (qvGetImage(handle, kWaitMs, &img) == QV_OK) {
            ZAGETFRAME frame{};
            EXPECT_EQ(zaRetrieveFrame(handle, &frame), ZA_OK);
            // A line's even samples in its first half, its odd ones in the second.
            const auto* samples = static_cast<const uint16_t*>(frame.data);
            const uint32_t half = frame.lineLength / 2;
            double sum = 0;
            *largest = 0;
            for (uint32_t y = 0; y < frame.height; ++y)
                for (uint32_t x = 0; x < frame.width; ++x) {
                    const uint16_t v = samples[size_t{y} * frame.lineLength + (x & 1) * half + x / 2];
                    sum += v;
                    *largest = std::max<uint32_t>(*largest, v);
                }
            mean = sum / (double(frame.width) * frame.height);
            *depth = frame.bitsPerSample;
        }
        EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
        return mean;
    };
    uint32_t largest = 0, depth = 0;
    const double b50 = brightness(50000, &largest, &depth);
    const double b100 = brightness(100000, &largest, &depth);
    const double b400 = brightness(400000, &largest, &depth);
    ASSERT_GT(depth, 0u);
    ASSERT_GT(b50, 8.0) << "well above the sample's step";
    ASSERT_LT(largest, (1u << depth) - 1) << "400 ms clip";
    EXPECT_NEAR(b100 / b50, 2, 0.04);
    EXPECT_NEAR(b400 / b50, 8, 0.16);
}

INSTANTIATE_TEST_SUITE_P(U3V1, Usb3Vita, ::testing::Values(w5test::kUsb3Models[0]), w5test::Usb3ModelName);

} // namespace
