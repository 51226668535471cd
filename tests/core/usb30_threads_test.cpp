// The threads of a simulated USB 3.0 camera through the za calls. Closing the camera while one
// of them runs, as an application may: every thread works through the handle and the camera
// context, so the close stops and joins it before it frees them (a thread left running writes
// into freed memory, which AddressSanitizer reports). And the bus-speed thread measures the
// link, never more than the link carries.
#include <gtest/gtest.h>

#include <string>

#include "core/camera_context_calls.h"
#include "core/camera_status.h"
#include "device/device_handle.h"
#include "usb/usb_testbed.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kSerial = 0x40042; // the catalogue's monochrome EV76C560 camera

struct ThreadCase {
    const char* name;
    int32_t (*start)(HANDLE handle);
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
    *os << c.name;
}

const ThreadCase kThreads[] = {
    {"AcquisitionWorker", zaStartAcquisition},
    {"BusSpeedThread", zaStartBusSpeed},
    {"CameraStatusThread",
     [](HANDLE handle) { return StartCameraStatus(handle, ToDevice(handle)->camera, 1); }},
};

class CloseDuringThread : public ::testing::TestWithParam<ThreadCase> {
  protected:
    w5sim::UsbTestbed bed;
};

TEST_P(CloseDuringThread, StopsItFirst) {
    w5sim::Usb3CameraConfig config;
    config.serialNumber = kSerial;
    config.modelCode = "U3E5";
    bed.addUsb3Camera(config);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HANDLE handle = W5_NO_DEVICE;
        ASSERT_EQ(zaInitialize(nullptr, kSerial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
        ASSERT_EQ(GetParam().start(handle), ZA_OK);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
        EXPECT_EQ(FindDevLink(kSerial), nullptr); // the last close tore the camera down
    }
}

INSTANTIATE_TEST_SUITE_P(EveryThread, CloseDuringThread, ::testing::ValuesIn(kThreads),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated link carries 3600 Mbit/s (SuperSpeed) or 384 Mbit/s (high speed) of bulk data,
// however fast this process reads, and the measurement is the link's: never more (the 15 to
// 20 Gbit/s the host's reading speed gave wrapped the limit that the CMV300 driver masks to 29
// bits of bytes; a measuring thread that started its clock once the camera sent, late on a busy
// machine, counted what the link had carried meanwhile, up to some 5.6 Gbit/s, which wrapped it
// as well), and not less by the time the host takes to set up its transfers before the camera
// sends (a busy machine's took a tenth of the second and more, and the high-speed measurement
// fell below what a camera's minimum needs with the open's 10 % margin). Here the host takes
// 60 ms for each of the 10 transfers it queues first.
TEST(BusSpeed, TheMeasurementIsTheLinksNotTheHostsReadingSpeed) {
    for (bool superSpeed : {true, false}) {
        SCOPED_TRACE(superSpeed);
        w5sim::UsbTestbed bed;
        w5sim::Usb3CameraConfig config;
        config.serialNumber = kSerial;
        config.modelCode = "U3E5";
        config.superSpeed = superSpeed;
        bed.addUsb3Camera(config);
        HANDLE handle = W5_NO_DEVICE;
        ASSERT_EQ(zaInitialize(nullptr, kSerial, &handle), ZA_OK);
        ASSERT_EQ(zaInitializeHardware(handle), ZA_OK);
        bed.withCamera(0, [](w5sim::Usb3Camera& c) {
            c.port.slowBulkSubmits = 10;
            c.port.slowBulkSubmitTime = std::chrono::milliseconds(60);
        });
        DWORD mbits = 0, errors = 1;
        ASSERT_EQ(zaTuneBusSpeed(handle, &mbits, &errors, 1000), ZA_OK);
        // The link's rate, and a thousandth for the clock's whole milliseconds over the second;
        // at least 85 % of it (a loaded machine's measurement stays above 90 %; the 600 ms of
        // set-up leave about 80 %).
        const DWORD link = superSpeed ? 3600 : 384;
        EXPECT_LE(mbits, link + link / 1000 + 1);
        EXPECT_GE(mbits, link * 85 / 100);
        EXPECT_EQ(errors, 0u);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }
}

} // namespace
