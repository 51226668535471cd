// A camera context whose owner id is the opener's own was left by an earlier process of the same
// id: ids are reused, in a container at once when a program is restarted. Nobody runs that
// process any more, so the open clears the context and takes it over, and the camera streams.
// Taken as the opener's own, the context kept what the earlier process left: its acquisition
// flag made the start answer 41, and no image came.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "context_object.h"
#include "support/sim_camera.h"

namespace {

constexpr uint32_t kSerial = 0x40042; // the catalogue's monochrome EV76C560 camera
constexpr uint32_t kMarker = 0xC0FFEE;
constexpr DWORD kWaitMs = 5000;
constexpr DWORD kExposureUs = 15000;
constexpr DWORD kEightBitMode = 2; // 640 x 512, small fields

class StaleOwnId : public w5test::SimCameraTest {};

TEST_F(StaleOwnId, TheContextIsClearedAndTheCameraStreams) {
    // What the earlier process of this id left: itself as the owner with one handle, its
    // acquisition running, its worker's result.
    const uint32_t self = uint32_t(getpid());
    _CAMERA* left = MapContextObject(kSerial, true);
    ASSERT_NE(left, nullptr);
    left->magic = kCameraMagic;
    left->layoutVersion = kCameraLayoutVersion;
    left->ownerProcessId = self;
    left->acquisitionRunning = 1;
    left->acquisitionWorkerResult = kMarker;
    left->attached[0] = {self, 1};
    left->openCount = 1;

    openAndInitialise(w5test::SimUsb3Config(kSerial, "U3E5"));
    EXPECT_EQ(zaCheckPrivileges(handle), ZA_OK);
    EXPECT_EQ(left->acquisitionWorkerResult, 0u) << "cleared";
    EXPECT_EQ(left->openCount, 1u) << "the earlier process's handle is not counted";

    // The stream runs on the real clock: a hang shows as a time-out.
    w5clock::UseVirtualClock(false);
    ASSERT_EQ(zaSetMode(handle, kExposureUs, kEightBitMode, 0, 0, 0, 0), ZA_OK);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    EXPECT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK) << "no field arrived";
    FLD* field = nullptr;
    EXPECT_EQ(zaAcquireField(handle, &field), ZA_OK);
    EXPECT_NE(field, nullptr);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    closeHandle();
    munmap(left, sizeof(_CAMERA));
    EXPECT_FALSE(ContextObjectExists(kSerial)) << "the last close removed it";
}

} // namespace
