// Streaming as an application does it, through the high-level calls, from simulated USB 3.0
// cameras that send their fields at the period their registers give: four cameras at once in
// one process, every field of one camera at its rate, and a reader that falls behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The VITA1300 monochrome model (1280 x 1024, 10-bit); the key bits of the serial number name
// the model, the others tell the cameras apart.
constexpr uint32_t kVitaMono = 0x00040041;
constexpr DWORD kImageWaitMs = 5000;

w5sim::Usb3CameraConfig Vita(unsigned index) {
    w5sim::Usb3CameraConfig c;
    c.serialNumber = kVitaMono + (index << 8);
    c.modelCode = "U3V1";
    return c;
}

QV_IMG Record() {
    QV_IMG img{};
    img.size = sizeof img;
    return img;
}

uint64_t Micros(const QV_IMG& img) {
    return uint64_t(img.tsSec) * 1000000 + img.tsUSec;
}

class CameraClock : public ::testing::Test {
  protected:
    // The opens take the bus as the camera's link gives it, not as the open's bus test
    // measures it: that measurement is the host's reading speed, which a loaded machine or a
    // sanitizer build pulls below what the sensor accepts (the open then fails with 11).
    void SetUp() override {
        ASSERT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 0), QV_OK);
    }
    void TearDown() override {
        for (HANDLE h : handles) {
            EXPECT_EQ(qvStopAcquisition(h), QV_OK);
            EXPECT_EQ(qvCloseDevice(h), QV_OK);
        }
        EXPECT_EQ(qvSetParamInt(W5_NO_DEVICE, "auto_bandwidth_calculation", 1), QV_OK);
    }
    // Opens the camera at index with 8-bit grey output; closed at the end.
    HANDLE Open(DWORD index) {
        HANDLE h = W5_NO_DEVICE;
        EXPECT_EQ(qvOpenDevice(index, &h), QV_OK);
        if (h == W5_NO_DEVICE) return h;
        handles.push_back(h);
        EXPECT_EQ(qvSetParamInt(h, "imgdataformat", QV_MONO8), QV_OK);
        return h;
    }
    // One camera of the test bed, opened and streaming with this exposure and queue; W5_NO_DEVICE
    // (after a failure) when it does not start.
    HANDLE StartOneCamera(int exposureUs, int queueSize) {
        bed.addUsb3Camera(Vita(0));
        DWORD count = 0;
        EXPECT_EQ(qvGetNumberDevices(&count), QV_OK);
        HANDLE h = Open(0);
        const bool started = h != W5_NO_DEVICE && qvSetParamInt(h, "exposure", exposureUs) == QV_OK &&
                             qvSetParamInt(h, "buffers_queue_size", queueSize) == QV_OK &&
                             qvStartAcquisition(h) == QV_OK;
        EXPECT_TRUE(started);
        return started ? h : W5_NO_DEVICE;
    }

    w5sim::UsbTestbed bed;
    std::vector<HANDLE> handles;
};

// Two cameras in one process once took minutes to start and stop around a short stream, and a
// third never started: the simulated link let a streaming camera take all of it, and every
// camera's conversion held the process-wide mutex that an open needs for each of its calls.
// Each camera starts right after its open, so that every later open runs while the cameras
// before it stream. They stream at some 20 frames/s (50 ms): enough to keep the link and
// the readers busy, cheap enough for a sanitizer build. The bound is far beyond what the
// whole run needs on a loaded machine, and far below those minutes.
TEST_F(CameraClock, FourCamerasOpenStreamAndStopInOneProcess) {
    constexpr unsigned kCameras = 4, kImages = 10;
    const auto bound = Clock::now() + 240s;
    for (unsigned i = 0; i < kCameras; ++i)
        bed.addUsb3Camera(Vita(i));
    DWORD count = 0;
    ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
    ASSERT_EQ(count, kCameras);
    for (DWORD i = 0; i < kCameras; ++i) {
        HANDLE h = Open(i);
        ASSERT_NE(h, W5_NO_DEVICE);
        ASSERT_EQ(qvSetParamInt(h, "exposure", 50000), QV_OK);
        ASSERT_EQ(qvStartAcquisition(h), QV_OK);
    }

    struct Received {
        unsigned images = 0;
        QV_RETURN last = QV_OK;
        bool ascending = true;
    };
    std::vector<Received> received(kCameras);
    {
        std::vector<std::unique_ptr<w5test::Thread>> readers;
        for (unsigned i = 0; i < kCameras; ++i)
            readers.push_back(std::make_unique<w5test::Thread>([&, i] {
                Received& r = received[i];
                QV_IMG img = Record();
                DWORD previous = 0;
                while (r.images < kImages && Clock::now() < bound) {
                    r.last = qvGetImage(handles[i], kImageWaitMs, &img);
                    if (r.last != QV_OK) break;
                    r.ascending = r.ascending && (r.images == 0 || img.nframe > previous);
                    previous = img.nframe;
                    ++r.images;
                }
            }));
        for (auto& reader : readers)
            reader->Join(300000);
    }
    for (unsigned i = 0; i < kCameras; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i));
        EXPECT_EQ(received[i].images, kImages) << "last result " << received[i].last;
        EXPECT_TRUE(received[i].ascending);
    }
    for (HANDLE h : handles)
        EXPECT_EQ(qvStopAcquisition(h), QV_OK);
    for (HANDLE h : handles)
        EXPECT_EQ(qvCloseDevice(h), QV_OK);
    handles.clear();
    EXPECT_LT(Clock::now(), bound);
}

// The camera sends a field every period its registers give, stamped with its own clock; at
// that rate the library hands out every one of them. The rate the library reports for the
// settings is the camera's.
TEST_F(CameraClock, EveryFieldArrivesAtTheCamerasRate) {
    // 100 ms: some 10 fields a second, and a queue that holds all the test reads, so that a
    // reader slowed down by a loaded machine or a sanitizer still keeps up.
    HANDLE h = StartOneCamera(100000, 32);
    ASSERT_NE(h, W5_NO_DEVICE);
    float rate = 0;
    ASSERT_EQ(qvGetParamFloat(h, "framerate", &rate), QV_OK);
    ASSERT_GT(rate, 0.0f);
    const double periodUs = 1e6 / rate;

    QV_IMG img = Record();
    ASSERT_EQ(qvGetImage(h, kImageWaitMs, &img), QV_OK);
    uint32_t missing = 0, late = 0;
    for (int i = 0; i < 30; ++i) {
        const DWORD number = img.nframe;
        const uint64_t stamp = Micros(img);
        ASSERT_EQ(qvGetImage(h, kImageWaitMs, &img), QV_OK);
        missing += img.nframe - number - 1;
        // Whole microseconds of the camera's clock: a field each period, give or take one.
        if (std::fabs(double(Micros(img) - stamp) - periodUs * (img.nframe - number)) > 1 + periodUs / 100) ++late;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(late, 0u) << "the camera's period " << bed.withCamera(0, [](w5sim::Usb3Camera& c) {
        return c.stream.periodMicros;
    }) << " us, the library's " << periodUs;
}

// A reader that falls behind loses fields: the ring keeps the newest, and the frame numbers of
// the images show how many were lost. Nothing is lost silently: every field the camera sent is
// either handed out or counted in a gap.
TEST_F(CameraClock, ASlowReaderLosesFieldsCountedInTheFrameNumbers) {
    HANDLE h = StartOneCamera(20000, 4);
    ASSERT_NE(h, W5_NO_DEVICE);
    QV_IMG img = Record();
    ASSERT_EQ(qvGetImage(h, kImageWaitMs, &img), QV_OK);
    const DWORD before = img.nframe;

    // Held back while the camera sends 12 fields after the one the reader holds: far more than
    // the ring of 4 holds. They count from the held field, not from now: the reader reads that
    // field in place, so the camera's transfers stop when they come round to its buffer, and on
    // a loaded machine a slow first image could already have let most of them go by.
    ASSERT_TRUE(w5test::WaitUntil([&] { return bed.streamStatus(0).fieldsSent >= uint64_t(before) + 1 + 12; }, 60000));
    const uint64_t sentBeforeReading = bed.streamStatus(0).fieldsSent;
    ASSERT_EQ(qvGetImage(h, kImageWaitMs, &img), QV_OK);
    const uint32_t lost = img.nframe - before - 1;
    EXPECT_GE(lost, 12u - 4u);
    // The ring kept the newest fields (3 queued, one the worker may still be filling).
    EXPECT_GE(uint64_t(img.nframe) + 5, sentBeforeReading);
    // The reader keeps up again: the next images follow one another.
    DWORD previous = img.nframe;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(qvGetImage(h, kImageWaitMs, &img), QV_OK);
        EXPECT_GT(img.nframe, previous);
        previous = img.nframe;
    }
}

} // namespace
