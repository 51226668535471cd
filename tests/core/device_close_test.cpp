// Closing the last client handle of a camera whose status thread runs: the thread holds a
// handle of its own, so the close must stop it, or the camera is never closed.
#include <gtest/gtest.h>

#include <atomic>

#include "device/camera_context.h"
#include "core/camera_status.h"
#include "device/dev_link.h"
#include "core/family_selection.h"
#include "device/device_handle.h"
#include "support/wait.h"
#include "w5api/za.h"
#include "families/family_runtime.h"
#include "core/camera_context_calls.h"

namespace {

constexpr DWORD kVirtualSerial = 81;

int32_t Unplugged(DeviceHandle*) {
    return 1;
}

std::atomic<bool> polled{false};

// Runs on the status thread with its own handle: the camera is gone from now on.
int32_t UnplugOnFirstPoll(DeviceHandle* h, _CAMERA*) {
    h->ops.IsDeviceExist = Unplugged;
    polled = true;
    return 0;
}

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

namespace {

// A status thread that ended by itself (the camera was unplugged) leaves its thread handle
// and events with the camera; the last close must release them (the leak shows under asan).
TEST(DeviceCloseTest, LastCloseReleasesWhatAStatusThreadThatEndedByItselfLeft) {
    HANDLE handle = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK);
    DeviceHandle* h = ToDevice(handle);
    _CAMERA* cam = h->camera;
    polled = false;
    FamilyTableOf(h); // builds this process's table, which the thread then reads
    h->link->runtime->family.LoadTG = UnplugOnFirstPoll;
    ASSERT_EQ(StartCameraStatus(h, cam, 1), ZA_OK);
    // The thread closes its handle.
    ASSERT_TRUE(w5test::WaitUntil([&] { return std::atomic_ref<uint32_t>(cam->openCount).load() == 1; }));
    ASSERT_TRUE(polled);
    h->link->runtime->family.LoadTG = nullptr;

    EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    EXPECT_EQ(FindDevLink(kVirtualSerial), nullptr);
}

} // namespace

// A takeover clears the shared open count; a process that still holds two handles keeps its
// mapping at the first close, and the second handle stays usable.
TEST(DeviceCloseTest, AClearedOpenCountKeepsTheMappingWhileThisProcessHoldsHandles) {
    HANDLE first = W5_NO_DEVICE, second = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &first), ZA_OK);
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &second), ZA_OK);
    Shared(ToDevice(first)->camera->openCount).store(0);

    EXPECT_EQ(zaUninitialize(first), ZA_OK);
    ASSERT_NE(FindDevLink(kVirtualSerial), nullptr);
    DWORD serial = 0;
    EXPECT_EQ(zaGetSerialNumber(second, &serial), ZA_OK);
    EXPECT_EQ(serial, kVirtualSerial);
    EXPECT_EQ(zaUninitialize(second), ZA_OK);
    EXPECT_EQ(FindDevLink(kVirtualSerial), nullptr);
}
