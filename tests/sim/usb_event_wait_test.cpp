// libusb waits for a device's events in poll, which on a kernel's usbdevfs node returns only
// once a URB is ready to reap. The simulated node must do the same: otherwise libusb's event
// thread asks the test bed for a URB over and over and keeps a core busy while a camera is open.
#include <chrono>

#include "sim/usb3_fixture.h"

namespace simtest {
namespace {

using SimUsbEventWait = Usb3Bed;

TEST_F(SimUsbEventWait, AnOpenIdleDeviceLetsTheWaitSleepItsWholeTimeout) {
    openBoth();
    for (int round = 0; round < 2; ++round) {
        // A finished request leaves nothing behind to reap.
        uint8_t status[2] = {0xFF, 0xFF};
        ASSERT_EQ(libusb_control_transfer(newer.handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_STATUS, 0, 0, status,
                                          sizeof status, 1000),
                  2);
        EXPECT_EQ(status[0], 0);
        // A lower bound only: a loaded machine makes the wait longer, never shorter.
        timeval timeout{0, 100000};
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(libusb_handle_events_timeout_completed(ctx, &timeout, nullptr), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "round " << round;
    }
}

} // namespace
} // namespace simtest
