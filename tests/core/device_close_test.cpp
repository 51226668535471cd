// Closing the last client handle of a camera whose status thread runs: the thread holds a
// handle of its own, so the close must stop it, or the camera is never closed.
#include <gtest/gtest.h>

#include "core/camera_context.h"
#include "core/camera_status.h"
#include "core/dev_link.h"
#include "core/device_handle.h"
#include "w5api/za.h"

namespace {

constexpr DWORD kVirtualSerial = 81;

TEST(DeviceCloseTest, LastClientCloseStopsTheStatusThreadAndTearsTheContextDown) {
    HANDLE handle = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
    DeviceHandle* h = ToDevice(handle);
    ASSERT_EQ(StartCameraStatus(h, h->camera, 1), ZA_OK);
    ASSERT_EQ(h->camera->openCount, 2u); // the thread's own handle

    EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    EXPECT_EQ(FindDevLink(kVirtualSerial), nullptr);
}

} // namespace
