// Automatic exposure and gain on the simulated USB 3.0 camera's scene, through the qv calls:
// the image's level reaches the target from a dark and from a bright start within a bounded
// number of images. Streams on the real clock: a hang shows as a time-out.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>

#include "device/qv_device_setup.h"
#include "platform/clock.h"
#include "qv/param_access.h"
#include "qv/qv_state.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

// A serial number whose model key names the EV76C560 monochrome camera.
constexpr uint32_t kMono = 0x00140042;
constexpr DWORD kWaitMs = 5000;
constexpr int kMaxImages = 30; // the controller's bound: a few steps and the images they skip

class AutoControl : public ::testing::Test {
  protected:
    // The bus is not measured: the open streams nothing, and the limit is the assumed one.
    void SetUp() override { auto_bandwidth_calculation = 0; }
    void TearDown() override {
        if (handle != W5_NO_DEVICE) {
            EXPECT_EQ(qvCloseDevice(handle), QV_OK);
        }
        w5clock::UseVirtualClock(false);
        auto_bandwidth_calculation = 1;
    }

    void open(uint32_t serial) {
        w5sim::Usb3CameraConfig c;
        c.serialNumber = serial;
        c.modelCode = "U3E5";
        bed.addUsb3Camera(c);
        // Opening sleeps (bandwidth measurement, settling): on the virtual clock at once.
        w5clock::UseVirtualClock(true);
        ASSERT_EQ(qvOpenDevice(0, &handle), QV_OK);
        w5clock::UseVirtualClock(false);
        setup = qvGetContext(handle);
        ASSERT_NE(setup, nullptr);
    }

    // The next image; its mean level as a share of full scale (8-bit grey images).
    double nextLevel() {
        QV_IMG img{};
        img.size = sizeof img;
        EXPECT_EQ(qvGetImage(handle, kWaitMs, &img), QV_OK);
        if (img.bp == nullptr || img.frm != QV_MONO8) return -1;
        const auto* p = static_cast<const uint8_t*>(img.bp);
        const uint32_t stride = img.width + img.padding_x;
        uint64_t sum = 0;
        for (uint32_t y = 0; y < img.height; ++y)
            sum = std::accumulate(p + size_t(y) * stride, p + size_t(y) * stride + img.width, sum);
        return double(sum) / (double(img.width) * img.height * 255.0);
    }

    w5sim::UsbTestbed bed;
    HANDLE handle = W5_NO_DEVICE;
    QV_DEVICE_SETUP* setup = nullptr;
};

TEST_F(AutoControl, ExposureAndGainReachTheTargetFromADarkAndFromABrightStart) {
    open(kMono);
    ASSERT_EQ(qvSetParamInt(handle, "imgdataformat", QV_MONO8), QV_OK);
    ASSERT_EQ(qvSetParamInt(handle, "aeag", 1), QV_OK);
    ASSERT_EQ(qvSetParamInt(handle, "aeag_level", 40), QV_OK);
    for (const int32_t start : {100, 900000}) {
        SCOPED_TRACE(testing::Message() << "starting at " << start << " us");
        ASSERT_EQ(qvSetParamInt(handle, "exposure", start), QV_OK);
        ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
        double level = nextLevel();
        const double first = level;
        int images = 1;
        // Settled: three images in a row within the band.
        for (int inBand = 0; inBand < 3 && images < kMaxImages; ++images) {
            level = nextLevel();
            inBand = level > 0.30 && level < 0.50 ? inBand + 1 : 0;
        }
        EXPECT_LT(images, kMaxImages) << "first level " << first << ", last " << level;
        EXPECT_NEAR(level, 0.40, 0.10);
        EXPECT_TRUE(start < 1000 ? first < 0.1 : first > 0.7) << first;
        ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    }
}

} // namespace
