// qvGetImage compares each field's settings with those the setters published last and takes no
// high-level lock for it: a setter that holds the device lock (waiting for its camera, say)
// does not hold the images of another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "qv_sim_camera.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using qvtest::QvImages;

// The setter lets go of the lock once the images came, or after a bound well inside what the
// images would take if each field waited for the lock (three of the lock's 5 s waits).
constexpr auto kHoldBound = 12s;
constexpr int kImages = 3;
constexpr DWORD kImageTimeoutMs = 3000;

TEST_F(QvImages, ImagesArriveWhileASetterHoldsTheDeviceLock) {
    ASSERT_NO_FATAL_FAILURE(open(false, w5sim::StreamPace::RealTime, 100));
    ASSERT_EQ(qvStartAcquisition(handle), QV_OK);
    QV_IMG img = Record();
    ASSERT_EQ(image(img), QV_OK);

    std::atomic<bool> holding{false}, imagesCame{false}, gaveUp{false};
    w5test::Thread setter([&] {
        QvDeviceLock lock(handle);
        holding = lock.held();
        const auto bound = std::chrono::steady_clock::now() + kHoldBound;
        while (!imagesCame && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(2ms);
        gaveUp = !imagesCame;
    });
    ASSERT_TRUE(w5test::WaitUntil([&] { return holding.load() || setter.Done(); }));
    ASSERT_TRUE(holding.load()) << "the setter did not get the device lock";
    for (int i = 0; i < kImages; ++i) {
        EXPECT_EQ(image(img, kImageTimeoutMs), QV_OK) << "image " << i;
        EXPECT_FALSE(gaveUp.load()) << "image " << i << " came only once the setter let go of the lock";
    }
    imagesCame = true;
    setter.Join();
}

} // namespace
