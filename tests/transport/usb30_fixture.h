// A test bed with the two USB 3.0 cameras of the transport tests: firmware 2.6 on high
// speed (control transfers only) and firmware 2.7 on SuperSpeed (request tunnel). Records
// opened through the fixture are closed at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/pal.h"
#include "transport/usb/usb_core.h"
#include "transport/usb30/usb30_device.h"
#include "usb/usb_testbed.h"

namespace usb30test {

inline constexpr uint32_t kOldSerial = 2600;
inline constexpr uint32_t kNewSerial = 2700;

inline w5sim::Usb3CameraConfig OldCamera() {
    w5sim::Usb3CameraConfig c;
    c.firmwareMinor = 6;
    c.superSpeed = false;
    c.serialNumber = kOldSerial;
    c.modelCode = "U3E5";
    c.userId = "left";
    return c;
}

inline w5sim::Usb3CameraConfig NewCamera() {
    w5sim::Usb3CameraConfig c;
    c.firmwareMinor = 7;
    c.serialNumber = kNewSerial;
    c.modelCode = "U3V1";
    c.hardwareRevision = 0x0203;
    c.hardwareNumber = 0x51;
    c.sensorFraming = 2;
    return c;
}

class Usb30Bed : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sleeps of the transport (ready polls, EEPROM write time, erase polls) pass at once.
        w5clock::UseVirtualClock(true);
        oldCam = bed.addUsb3Camera(OldCamera());
        newCam = bed.addUsb3Camera(NewCamera());
    }
    void TearDown() override {
        for (void* r : opened)
            CloseDeviceUSB30(r);
        EXPECT_EQ(UsbUsage(), 0);
        EXPECT_EQ(UsbContext(), nullptr);
        w5clock::UseVirtualClock(false);
    }

    // Opens through the transport; null when the open fails.
    Usb30Device* open(int camera) {
        void* r = OpenDeviceUSB30(bed.deviceId(camera));
        if (r == INVALID_HANDLE_VALUE) return nullptr;
        opened.push_back(r);
        return static_cast<Usb30Device*>(r);
    }
    void close(Usb30Device* d) {
        opened.erase(std::find(opened.begin(), opened.end(), d));
        EXPECT_EQ(CloseDeviceUSB30(d), 0);
    }
    int countRequests(int camera, uint8_t bRequest) {
        auto log = bed.requests(camera);
        return int(
            std::count_if(log.begin(), log.end(), [&](const auto& r) { return r.bRequest == bRequest; }));
    }

    w5sim::UsbTestbed bed;
    int oldCam = -1, newCam = -1;
    std::vector<void*> opened;
};

} // namespace usb30test
