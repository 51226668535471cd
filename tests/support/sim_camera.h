// A simulated USB 3.0 camera on the test bed, opened through the za calls and closed at the end
// of the test. The virtual clock runs from set-up to tear-down, so the sleeps of opening and
// initialising pass at once; a test that streams switches to the real clock first.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "usb/usb_testbed.h"
#include "w5api/za.h"

namespace w5test {

inline w5sim::Usb3CameraConfig SimUsb3Config(uint32_t serial, const char* modelCode) {
    w5sim::Usb3CameraConfig c;
    c.serialNumber = serial;
    c.modelCode = modelCode;
    return c;
}

class SimCameraTest : public ::testing::Test {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override {
        closeHandle();
        w5clock::UseVirtualClock(false);
    }

    // Plugs the camera in (`adjust` sets it up first) and opens it.
    void open(const w5sim::Usb3CameraConfig& config,
              const std::function<void(w5sim::Usb3Camera&)>& adjust = [](w5sim::Usb3Camera&) {}) {
        camera = bed.addUsb3Camera(config);
        bed.withCamera(camera, [&](w5sim::Usb3Camera& c) {
            adjust(c);
            return 0;
        });
        openHandle(config.serialNumber);
    }
    void openAndInitialise(const w5sim::Usb3CameraConfig& config,
                           const std::function<void(w5sim::Usb3Camera&)>& adjust = [](w5sim::Usb3Camera&) {}) {
        open(config, adjust);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
    }
    // Opens a camera already on the bed.
    void openHandle(uint32_t serial) { ASSERT_EQ(zaInitialize(nullptr, serial, &handle), ZA_OK); }
    void closeHandle() {
        if (handle == W5_NO_DEVICE) return;
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        handle = W5_NO_DEVICE;
    }

    DeviceHandle* h() { return ToDevice(handle); }
    _CAMERA* cam() { return h()->camera; }

    w5sim::UsbTestbed bed;
    int camera = -1; // the bed's number of the camera open() plugged in
    HANDLE handle = W5_NO_DEVICE;
};

} // namespace w5test
