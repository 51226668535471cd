// A test bed with the two cameras of the USB 3.0 tests: firmware 2.6 on high
// speed (control transfers only) and firmware 2.7 on SuperSpeed (tunnel).
#pragma once

#include <gtest/gtest.h>

#include "sim/usb3_host.h"
#include "usb/usb_testbed.h"

namespace simtest {

class Usb3Bed : public ::testing::Test {
  protected:
    void SetUp() override {
        w5sim::Usb3CameraConfig old;
        old.firmwareMinor = 6;
        old.superSpeed = false;
        old.serialNumber = 2600;
        old.userId = "left";
        w5sim::Usb3CameraConfig current;
        current.serialNumber = 2700;
        current.modelCode = "ZG05";
        current.hardwareRevision = 0x0203;
        current.sensorFraming = 2;
        oldCam = bed.addUsb3Camera(old);
        newCam = bed.addUsb3Camera(current);
        ASSERT_EQ(libusb_init(&ctx), 0);
    }
    void TearDown() override {
        for (Camera* c : {&older, &newer})
            if (c->handle) libusb_close(c->handle);
        libusb_exit(ctx);
    }
    // Opens both cameras as the transport would: the 2.7 one through the tunnel.
    void openBoth() {
        older.handle = openAt(ctx, bed.deviceId(oldCam));
        older.superSpeed = false;
        newer.handle = openAt(ctx, bed.deviceId(newCam));
        newer.tunnel = true;
        ASSERT_TRUE(older.handle && newer.handle);
    }

    w5sim::UsbTestbed bed;
    int oldCam = -1, newCam = -1;
    libusb_context* ctx = nullptr;
    Camera older, newer;
};

} // namespace simtest
