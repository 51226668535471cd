// Every USB 3.0 catalogue model through the high-level interface on its simulated camera: the
// modes its table offers, the output formats one after another, and the exposure it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "platform/clock.h"
#include "qv/usb3_model_camera.h"
#include "support/image_bytes.h"

namespace {

constexpr DWORD kWaitMs = 5000;

using Model = w5test::Usb3CatalogueModel;

class Usb3Model : public w5test::Usb3ModelCamera {
  protected:
    // One image of the running acquisition: its status, width and height.
    std::tuple<int32_t, uint32_t, uint32_t> Image() {
        QV_IMG img{};
        img.size = sizeof img;
        const int32_t status = qvGetImage(handle, kWaitMs, &img);
        return {status, img.width, img.height};
    }
};

// Each downsampling the table offers, of either type, is set before and while streaming and
// gives images of its size. (The CMV models' table offered a skipping mode their sensor driver
// refuses with 1000.)
TEST_P(Usb3Model, EveryOfferedDownsamplingIsSetAndGivesItsGeometry) {
    const Model& m = GetParam();
    ASSERT_EQ(Int("width"), m.width);
    ASSERT_EQ(Int("height"), m.height);
    const int32_t types = Int("downsampling_type:max");
    for (int32_t type = 0; type <= types; ++type) {
        ASSERT_EQ(qvSetParamInt(handle, "downsampling_type", type), QV_OK) << type;
        const int32_t largest = Int("downsampling:max");
        for (int32_t factor = largest; factor >= 1; --factor) {
            SCOPED_TRACE("type " + std::to_string(type) + " factor " + std::to_string(factor));
            ASSERT_EQ(qvSetParamInt(handle, "downsampling", factor), QV_OK);
            EXPECT_EQ(Int("width"), m.width / factor);
            EXPECT_EQ(Int("height"), m.height / factor);
            ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
            EXPECT_EQ(Image(), std::make_tuple(QV_OK, uint32_t(m.width / factor), uint32_t(m.height / factor)));
            // Back to the full frame while streaming: the images after the change have its size
            // (fields already taken may still have the old one).
            ASSERT_EQ(qvSetParamInt(handle, "downsampling", 1), QV_OK);
            auto image = Image();
            for (int i = 0; i < 10 && std::get<1>(image) != uint32_t(m.width); ++i) image = Image();
            EXPECT_EQ(image, std::make_tuple(QV_OK, uint32_t(m.width), uint32_t(m.height)));
            ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
        }
    }
}

// The output formats in a row, each image of the full frame in its own format. (On the CMV2000
// colour camera 8-bit raw answered 44, and 16-bit raw after it came at half the width: its
// 16-bit raw mode then carries 8-bit samples.)
TEST_P(Usb3Model, EveryFormatAfterEveryOtherGivesTheFullFrame) {
    const Model& m = GetParam();
    const int32_t formats[] = {QV_RAW8,  QV_RAW16,       QV_MONO8, QV_RGB24, QV_RAW8, QV_MONO16,
                               QV_RGB32, QV_RGB_PLANAR, QV_RAW16, QV_MONO8, QV_RAW16};
    for (int32_t format : formats) {
        SCOPED_TRACE("format " + std::to_string(format));
        ASSERT_EQ(qvSetParamInt(handle, "imgdataformat", format), QV_OK);
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
        QV_IMG img{};
        img.size = sizeof img;
        ASSERT_EQ(qvGetImage(handle, kWaitMs, &img), QV_OK);
        EXPECT_EQ(img.frm, format);
        EXPECT_EQ(int32_t(img.width), m.width);
        EXPECT_EQ(int32_t(img.height), m.height);
        const uint32_t bytes = QvBytesPerPixel(format);
        EXPECT_EQ(img.bp_size, uint64_t{bytes} * (m.width + img.padding_x / bytes) * m.height);
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
}

// 16-bit output after 8-bit output has the depth it had before: MONO8 on a monochrome camera
// narrows the output to 8 bits, and leaving it must widen it again. (MONO16 after MONO8 gave
// 8-bit samples until "output_bit_depth" was written.)
TEST_P(Usb3Model, SixteenBitOutputAfterEightBitHasItsDepthBack) {
    // The largest sample of one MONO16 image and the output depth it was made at.
    const auto sixteen = [&](int32_t* depth) {
        EXPECT_EQ(qvSetParamInt(handle, "imgdataformat", QV_MONO16), QV_OK);
        *depth = Int("output_bit_depth");
        EXPECT_EQ(qvStartAcquisition(handle), QV_OK);
        QV_IMG img{};
        img.size = sizeof img;
        uint32_t largest = 0;
        if (qvGetImage(handle, kWaitMs, &img) == QV_OK) {
            const auto* samples = static_cast<const uint16_t*>(img.bp);
            for (size_t i = 0; i < img.bp_size / 2; ++i) largest = std::max<uint32_t>(largest, samples[i]);
        }
        EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
        return largest;
    };
    ASSERT_EQ(qvSetParamInt(handle, "exposure", 20000), QV_OK);
    int32_t before = 0, after = 0;
    const uint32_t first = sixteen(&before);
    ASSERT_EQ(qvSetParamInt(handle, "imgdataformat", QV_MONO8), QV_OK);
    const uint32_t second = sixteen(&after);
    EXPECT_EQ(after, before);
    // The same scene at the same exposure: 8-bit samples would be a quarter of 10-bit ones at
    // most, so anything below half the first image's largest sample is a narrower output.
    EXPECT_GT(first, 255u) << "the scene is bright enough to tell 8 bits from more";
    EXPECT_GT(second * 2, first);
}

// The exposure the camera reports, set again, stays: each start and mode change sets the
// exposure read back, so a conversion that lost a clock step each time would darken the images
// from one acquisition to the next. (The CMV2000 and CMV4000 truncated theirs.)
TEST_P(Usb3Model, TheReportedExposureSetAgainStays) {
    for (int32_t asked : {5000, 10000, 1234, 33333}) {
        SCOPED_TRACE(asked);
        ASSERT_EQ(qvSetParamInt(handle, "exposure", asked), QV_OK);
        const int32_t reported = Int("exposure");
        EXPECT_NEAR(reported, asked, asked / 50);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
            ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
            ASSERT_EQ(qvSetParamInt(handle, "exposure", Int("exposure")), QV_OK);
            EXPECT_EQ(Int("exposure"), reported) << "round " << i;
        }
    }
}

// The least exposure and the bandwidth limits the camera publishes are values it takes, and
// the least exposure is what it integrates: asked for, it reads back. A lower limit slows the
// clock of the sensors that follow it, and the least exposure with it. (The CMV2000 and CMV4000
// published 0 and integrated one exposure step; the VITA1300 published 150 and 300 Mbit/s and
// refused anything below 407 for each 8 bits of a sample.)
TEST_P(Usb3Model, TheLeastExposureAndTheBandwidthLimitsAreTaken) {
    for (const char* end : {"limit_bandwidth:min", "limit_bandwidth:max"}) {
        SCOPED_TRACE(end);
        const int32_t limit = Int(end);
        EXPECT_EQ(qvSetParamInt(handle, "limit_bandwidth", limit), QV_OK);
        EXPECT_EQ(Int("limit_bandwidth"), limit);
        const int32_t least = Int("exposure:min");
        EXPECT_GT(least, 0) << "no sensor integrates nothing";
        ASSERT_EQ(qvSetParamInt(handle, "exposure", least), QV_OK);
        EXPECT_EQ(Int("exposure"), least);
        EXPECT_EQ(qvSetParamInt(handle, "exposure", least - 1), QV_INVALID_ARG);
        EXPECT_EQ(Int("exposure"), least);
    }
    EXPECT_EQ(qvSetParamInt(handle, "limit_bandwidth", Int("limit_bandwidth:min") - 1), QV_WRONG_PARAM_VALUE);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, Usb3Model, ::testing::ValuesIn(w5test::kUsb3Models), w5test::Usb3ModelName);

} // namespace
