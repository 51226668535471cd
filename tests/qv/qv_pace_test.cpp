// Images keep pace with a simulated USB 3.0 camera streaming in real time at its frame rate:
// over 30 seconds no frame is lost, counted by the camera's field numbers.
#include <gtest/gtest.h>

#include <chrono>

#include "qv_sim_camera.h"
#include "w5api/za.h"

namespace {

using namespace std::chrono_literals;
using qvtest::QvImages;

constexpr auto kRun = 30s;

TEST_F(QvImages, ImagesKeepPaceWithTheCameraFor30Seconds) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    setup->exposure = 90000;
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK); // the mode applied
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    // The camera's frame rate with the region and exposure in force.
    float fps = 0;
    ASSERT_EQ(zaGetFPS(handle, &fps), ZA_OK);
    ASSERT_GT(fps, 0);
    ASSERT_TRUE(bed.setStreamPace(camera, w5sim::StreamPace::RealTime, fps));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    ASSERT_EQ(image(img), QV_OK);
    uint64_t images = 1;
    const auto end = std::chrono::steady_clock::now() + kRun;
    while (std::chrono::steady_clock::now() < end) {
        const DWORD previous = img.nframe;
        ASSERT_EQ(image(img, 1000), QV_OK) << "after " << images << " images";
        ASSERT_EQ(img.nframe, previous + 1) << "a frame was lost after " << images << " images";
        ++images;
    }
    EXPECT_GE(double(images), 0.9 * fps * std::chrono::duration<double>(kRun).count());
}

} // namespace
