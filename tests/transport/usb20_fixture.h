// A test bed for the USB 2.0 transport tests, on the virtual clock (the 2-second wait for a
// re-enumerating camera and the FPGA settle passes at once). Records opened through the
// fixture are closed at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/pal.h"
#include "transport/usb/usb_core.h"
#include "transport/usb20/usb20_device.h"
#include "usb/usb_testbed.h"

namespace usb20test {

inline w5sim::Usb2CameraConfig Blank(w5sim::Usb2Board board) {
    w5sim::Usb2CameraConfig c;
    c.board = board;
    c.firmwareRunning = false;
    c.fpgaConfigured = false;
    return c;
}

inline w5sim::Usb2CameraConfig Ready(uint32_t serial, bool largeEeprom = false) {
    w5sim::Usb2CameraConfig c;
    c.serialNumber = serial;
    c.largeEeprom = largeEeprom;
    return c;
}

class Usb20Bed : public ::testing::Test {
  protected:
    void SetUp() override { w5clock::UseVirtualClock(true); }
    void TearDown() override {
        for (void* r : opened)
            CloseDeviceUSB20(r);
        EXPECT_EQ(UsbUsage(), 0);
        EXPECT_EQ(UsbContext(), nullptr);
        w5clock::UseVirtualClock(false);
    }

    int add(const w5sim::Usb2CameraConfig& config) {
        const int camera = bed.addUsb2Camera(config);
        EXPECT_GE(camera, 0) << "the profile holds no images";
        return camera;
    }
    // Opens through the transport; null when the open answers all-ones.
    Usb20Device* open(int camera) {
        void* r = OpenDeviceUSB20(bed.usb2DeviceId(camera));
        if (r == INVALID_HANDLE_VALUE) return nullptr;
        opened.push_back(r);
        return static_cast<Usb20Device*>(r);
    }
    void close(Usb20Device* d) {
        opened.erase(std::find(opened.begin(), opened.end(), d));
        EXPECT_EQ(CloseDeviceUSB20(d), 0);
    }
    template <typename F> auto sim(int camera, F f) { return bed.withUsb2Camera(camera, f); }
    std::vector<w5sim::RequestRecord> requests(int camera) {
        return sim(camera, [](w5sim::Usb2Camera& c) { return c.requests; });
    }
    void clearRequests(int camera) {
        sim(camera, [](w5sim::Usb2Camera& c) { c.requests.clear(); });
    }

    w5sim::UsbTestbed bed;
    std::vector<void*> opened;
};

} // namespace usb20test
