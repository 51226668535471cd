// Images keep pace with a simulated USB 3.0 camera at its frame rate: over 30 seconds of the
// camera's own clock every frame arrives, once and in order, counted by the camera's field
// numbers. The camera's clock is the test's, so a busy machine slows the run down but never
// loses a frame for it; the speed of the frame path is measured in bench/.
#include <gtest/gtest.h>

#include <cmath>

#include "qv_sim_camera.h"
#include "w5api/za.h"

namespace {

using qvtest::QvImages;

constexpr double kRunSeconds = 30;

TEST_F(QvImages, EveryFrameOf30SecondsOfTheCameraArrivesOnceAndInOrder) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    setup->exposure = 90000;
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK); // the mode applied
    ASSERT_EQ(qvStopAcquisition(handle), QV_OK);
    // The camera's frame rate with the region and exposure in force.
    float fps = 0;
    ASSERT_EQ(zaGetFPS(handle, &fps), ZA_OK);
    ASSERT_GT(fps, 0);
    ASSERT_TRUE(bed.setStreamPace(camera, w5sim::StreamPace::VirtualTime, fps));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);

    // Field k is due k / fps after the start: the clock moves to just past it, one field at a time.
    const double periodUs = 1e6 / fps;
    const auto frames = uint64_t(kRunSeconds * fps);
    uint64_t clockUs = 0;
    QV_IMG img = Record();
    for (uint64_t k = 1; k <= frames; ++k) {
        const auto dueUs = uint64_t(std::floor(double(k) * periodUs)) + 1;
        bed.advanceStreamClock(camera, dueUs - clockUs);
        clockUs = dueUs;
        const DWORD previous = img.nframe;
        ASSERT_EQ(image(img), QV_OK) << "frame " << k << " of " << frames;
        if (k > 1) {
            ASSERT_EQ(img.nframe, previous + 1) << "a frame was lost after " << k - 1 << " frames";
        }
    }
}

} // namespace
