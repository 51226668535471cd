// The VITA1300 camera (U3V1) through the high-level interface: its sequencer keeps running through
// the changes a user makes while it streams, and long exposures integrate the time asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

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

// 8-bit output of the full-frame mode, which is no 8-bit mode, travels as 8 data bits in 16-bit
// words (FPGA register 9 code 1): under a bandwidth limit the sensor is clocked for two bytes a
// pixel. On paper (the sensor layer's data-rate rule of the VITA1300):
//   - the limit L = 1000 Mbit/s (at least 16 x 407 / 8 = 814, the least at 16 bits a pixel);
//   - clock c = floor((74.4 + 1280 / 4) x L / (16 x 1280)) + 1 = floor(19.26) + 1 = 20, raised
//     to the sensor's least, 25 MHz;
//   - row overhead X = floor(floor(1280 x 16 x 25) / (L x 0.97) - 74.4 - 320)
//     = floor(527.835 - 394.4) = 133;
//   - readout (1024 + 3) x (X + 74.4 + 320) / c = 1027 x 527.4 / 25 = 21665.6 us, and the frame
//     overhead 7100 / c = 284 us: a frame period of 21949.6 us (the 5 ms exposure is shorter than
//     the readout), 45.56 frames a second;
//   - on the link 1280 x 1024 x 16 bits a frame: 955 Mbit/s, within the limit.
// Planned at one byte a pixel the clock would be floor(38.5) + 1 = 39 MHz, X = 17 and the period
// 1027 x 411.4 / 39 + 7100 / 39 = 11015.6 us: 1904 Mbit/s through a link limited to 1000.
TEST_P(Usb3Vita, EightBitOutputOfTheDeepModeIsPlannedAtTwoBytesAPixel) {
    constexpr int32_t kLimitMbps = 1000;
    constexpr double kPeriodUs = 1027 * 527.4 / 25 + 7100.0 / 25;
    constexpr double kFrameBits = 1280.0 * 1024 * 16;
    ASSERT_EQ(qvSetParamInt(handle, "imgdataformat", QV_MONO8), QV_OK);
    ASSERT_EQ(qvSetParamInt(handle, "limit_bandwidth", kLimitMbps), QV_OK);
    EXPECT_EQ(bed.withCamera(0, [](w5sim::Usb3Camera& c) { return uint32_t(c.fpga[9]); }), 1u)
        << "8 data bits in 16-bit words";
    EXPECT_EQ(Int("sensor_pixel_clock_freq_hz"), 25000000);
    float rate = 0;
    ASSERT_EQ(qvGetParamFloat(handle, "framerate", &rate), QV_OK);
    EXPECT_NEAR(rate, 1e6 / kPeriodUs, 0.05);

    // The images come a frame period apart on the camera's clock (a reader that fell behind
    // finds some of them gone, never closer together).
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    uint64_t previous = 0, closest = UINT64_MAX;
    for (int i = 0; i < 8; ++i) {
        QV_IMG img{};
        img.size = sizeof img;
        ASSERT_EQ(qvGetImage(handle, kWaitMs, &img), QV_OK);
        ASSERT_EQ(img.width, 1280u);
        ASSERT_EQ(img.height, 1024u);
        const uint64_t stamp = uint64_t(img.tsSec) * 1000000 + img.tsUSec;
        if (i > 0) closest = std::min(closest, stamp - previous);
        previous = stamp;
    }
    EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
    EXPECT_NEAR(double(closest), kPeriodUs, 2.0);
    EXPECT_LE(kFrameBits / double(closest), double(kLimitMbps)) << "Mbit/s on the link";
}

INSTANTIATE_TEST_SUITE_P(U3V1, Usb3Vita, ::testing::Values(w5test::kUsb3Models[0]), w5test::Usb3ModelName);

} // namespace
