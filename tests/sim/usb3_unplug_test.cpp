// Unplugging: transfers in flight and new ones fail with "no device" at once,
// never by time-out; the process sees the camera gone and keeps the other.
#include "sim/usb3_fixture.h"
#include "support/wait.h"

namespace simtest {
namespace {

class SimUsb3Unplug : public Usb3Bed {
  protected:
    void SetUp() override {
        Usb3Bed::SetUp();
        openBoth();
    }
    bool listed(uint16_t deviceId) {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        bool found = false;
        for (ssize_t i = 0; i < n; ++i)
            found |= (libusb_get_bus_number(list[i]) << 8 | libusb_get_device_address(list[i])) == deviceId;
        libusb_free_device_list(list, 1);
        return found;
    }
    // The hot-plug monitor learns of the removal on its own thread.
    bool goneFromList(uint16_t deviceId) {
        return w5test::WaitUntil([&] { return !listed(deviceId); });
    }
};

void LIBUSB_CALL done(libusb_transfer* t) {
    *static_cast<int*>(t->user_data) = t->status;
}

TEST_F(SimUsb3Unplug, TransferInFlightFailsAndNewOnesFailAtOnce) {
    uint8_t buffer[1024];
    int status = -1;
    libusb_transfer* t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, newer.handle, 0x82, buffer, sizeof buffer, done, &status, 0); // no time-out
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    timeval step{0, 10000};
    libusb_handle_events_timeout(ctx, &step);
    EXPECT_EQ(status, -1);
    bed.unplug(newCam);
    for (int i = 0; i < 500 && status == -1; ++i)
        libusb_handle_events_timeout(ctx, &step);
    EXPECT_EQ(status, LIBUSB_TRANSFER_NO_DEVICE);
    libusb_free_transfer(t);

    uint8_t version[2];
    EXPECT_EQ(control(newer.handle, 0xC0, 0, 0, version, 2, true), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(tunnel(newer, 1, 0xC0, 0, 0, {}, 2).error, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(goneFromList(bed.deviceId(newCam)));
    EXPECT_EQ(openAt(ctx, bed.deviceId(newCam)), nullptr);
    // The other camera goes on.
    EXPECT_EQ(control(older.handle, 0xC0, 0, 0, version, 2, true), 2);
    EXPECT_TRUE(listed(bed.deviceId(oldCam)));
}

TEST_F(SimUsb3Unplug, UnplugInTheMiddleOfASequenceFailsItsRequest) {
    struct Case {
        Camera* cam;
        int camera;
    } cases[] = {{&older, oldCam}, {&newer, newCam}};
    for (const Case& c : cases) {
        // A flash program: write enable (select, write, deselect), then the program's select...
        bed.unplugAfterRequests(c.camera, 3);
        std::vector<uint8_t> data(64, 0);
        EXPECT_EQ(flashProgram(*c.cam, 0x20000, data), -1);
        EXPECT_TRUE(bed.unplugged(c.camera));
        auto log = bed.requests(c.camera);
        EXPECT_EQ(log.size(), 4u); // the fourth request met the pulled cable
        std::vector<uint8_t> in;
        EXPECT_FALSE(requestIn(*c.cam, 0xC0, 0, 0, in, 2));
    }
}

TEST_F(SimUsb3Unplug, UnplugDuringAControlRequestGivesNoDevice) {
    bed.unplugAfterRequests(oldCam, 0);
    uint8_t zero = 0;
    EXPECT_EQ(control(older.handle, 0xB6, 0, 0, &zero, 1, false), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(goneFromList(bed.deviceId(oldCam)));
}

} // namespace
} // namespace simtest
