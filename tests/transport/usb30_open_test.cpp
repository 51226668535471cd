// Listing, open and close of USB 3.0 cameras: the request path chosen at open, the shared
// libusb handle and lock, the event thread's life, and unplugging during an open.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "transport/usb/usb_completion.h"
#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "support/wait.h"
#include "transport/usb30_fixture.h"

namespace usb30test {
namespace {

using Usb30Open = Usb30Bed;

std::vector<uint16_t> List(uint32_t maximum = 128) {
    std::vector<uint16_t> ids(std::max<uint32_t>(maximum, 1));
    ids.resize(GetDeviceListUSB30(ids.data(), maximum));
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The product with the fixed model code is neither listed nor, since the shared open takes only
// listed products, opened.
TEST_F(Usb30Open, ListsCamerasButNotTheFixedModelProduct) {
    w5sim::Usb3CameraConfig fixed = NewCamera();
    fixed.productId = usb30::kProductFixedModel;
    const int fixedCam = bed.addUsb3Camera(fixed);
    w5sim::Usb3CameraConfig other = NewCamera();
    other.vendorId = 0x1234;
    bed.addUsb3Camera(other);
    EXPECT_EQ(List(), (std::vector<uint16_t>{bed.deviceId(oldCam), bed.deviceId(newCam)}));
    EXPECT_EQ(List(1).size(), 1u);
    EXPECT_EQ(UsbContext(), nullptr); // listing uses a context of its own
    EXPECT_EQ(open(fixedCam), nullptr);
}

// Counted by the listing set: the boot loader's ids count, the fixed-model product does not;
// with or without the process's context, and a camera pulled out is no longer counted.
TEST_F(Usb30Open, CountsTheAttachedDevicesOfTheListingSet) {
    w5sim::Usb3CameraConfig bootLoader = NewCamera();
    bootLoader.vendorId = 0x04B4;
    bootLoader.productId = 0x00F1;
    bed.addUsb3Camera(bootLoader);
    w5sim::Usb3CameraConfig fixed = NewCamera();
    fixed.productId = usb30::kProductFixedModel;
    bed.addUsb3Camera(fixed);
    EXPECT_EQ(DeviceCountUSB(kUsbKind30), 3);
    EXPECT_EQ(DeviceCountUSB(kUsbKind20), 0);
    EXPECT_EQ(UsbContext(), nullptr);
    ASSERT_NE(open(newCam), nullptr);
    EXPECT_EQ(DeviceCountUSB(kUsbKind30), 3);
    bed.unplug(oldCam);
    EXPECT_EQ(DeviceCountUSB(kUsbKind30), 2);
    EXPECT_EQ(DeviceCountUSB(7), 0);
}

// Real time, bounded: true once `done` holds.
template <typename F> bool Within(int milliseconds, F done) {
    return w5test::WaitUntil(done, milliseconds);
}

int LIBUSB_CALL HoldEventThread(libusb_context*, libusb_device*, libusb_hotplug_event, void* state) {
    auto& s = *static_cast<std::atomic<int>*>(state);
    s.store(1);
    if (!Within(10000, [&] { return s.load() == 2; })) s.store(3); // never let go
    return 1;
}

// An event thread held in a callback: the last close stops waiting for it at the bound, and
// the thread, once back, exits the context left to it while the process goes on with a new one.
TEST_F(Usb30Open, TheLastCloseGivesUpOnAnEventThreadThatDoesNotEnd) {
    {
        auto table = LockUsbTable();
        ASSERT_TRUE(UsbContextStart());
    }
    std::atomic<int> state{0};
    libusb_hotplug_callback_handle callback = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(UsbContext(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                               LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               HoldEventThread, &state, &callback),
              LIBUSB_SUCCESS);
    const int arrived = bed.addUsb3Camera(NewCamera());
    ASSERT_TRUE(Within(5000, [&] { return state.load() == 1; }));
    std::thread clock([] {
        Within(5000, [] { return w5clock::VirtualWaiters() > 0; });
        w5clock::AdvanceVirtualClock(60000);
    });
    {
        auto table = LockUsbTable();
        UsbContextStopIfUnused();
    }
    clock.join();
    EXPECT_EQ(state.load(), 1); // the close came back while the thread was still held
    EXPECT_EQ(UsbContext(), nullptr);
    EXPECT_FALSE(UsbEventThreadRunning());
    state.store(2);
    ASSERT_NE(open(arrived), nullptr);
    EXPECT_TRUE(UsbEventThreadRunning());
}

TEST_F(Usb30Open, ChoosesTheRequestPathAndReadsVersionAndSpeed) {
    struct Case {
        int camera;
        uint32_t tunnel, notSuperSpeed;
        uint8_t minor;
    } cases[] = {{oldCam, 0, 1, 6}, {newCam, 1, 0, 7}};
    for (const Case& c : cases) {
        Usb30Device* d = open(c.camera);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->bulkCommands, c.tunnel);
        EXPECT_EQ(d->notSuperSpeed, c.notSuperSpeed);
        EXPECT_EQ(d->firmwareMajor, 2);
        EXPECT_EQ(d->firmwareMinor, c.minor);
        EXPECT_EQ(d->fixedModel, 0u);
        EXPECT_STREQ(d->instancePath, bed.devicePath(c.camera).c_str());
        for (const auto& r : bed.requests(c.camera))
            EXPECT_EQ(r.tunnel, c.tunnel == 1) << int(r.bRequest);
    }
}

TEST_F(Usb30Open, WaitsUntilTheCameraIsReady) {
    w5sim::Usb3CameraConfig slow = NewCamera();
    slow.readyAfterPolls = 3;
    int cam = bed.addUsb3Camera(slow);
    ASSERT_NE(open(cam), nullptr);
    EXPECT_EQ(countRequests(cam, usb30::kReady), 4);
}

TEST_F(Usb30Open, RefusesListedProductsTheOpenDoesNotTakeAndReleasesThem) {
    w5sim::Usb3CameraConfig listedOnly = NewCamera();
    listedOnly.productId = 0x3000;
    int cam = bed.addUsb3Camera(listedOnly);
    EXPECT_EQ(open(cam), nullptr);
    EXPECT_EQ(UsbUsage(), 0);
    EXPECT_EQ(UsbContext(), nullptr);
    EXPECT_EQ(OpenDeviceUSB30(0x0999), INVALID_HANDLE_VALUE); // no such device
}

TEST_F(Usb30Open, TwoRecordsShareOneHandleAndLockAndTheLastCloseEndsTheEventThread) {
    Usb30Device* a = open(newCam);
    Usb30Device* b = open(newCam);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->usb, b->usb);
    EXPECT_EQ(a->lock, b->lock);
    EXPECT_EQ(UsbUsage(), 2);
    EXPECT_TRUE(UsbEventThreadRunning());

    close(a);
    uint8_t version[2] = {};
    EXPECT_EQ(u3VrReq(*b, usb30::kVersion, 0, 0, version, 2, false, true), 0); // still open
    EXPECT_TRUE(UsbEventThreadRunning());
    close(b);
    EXPECT_EQ(UsbUsage(), 0);
    EXPECT_EQ(UsbContext(), nullptr);
    EXPECT_FALSE(UsbEventThreadRunning());

    Usb30Device* c = open(newCam);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(UsbContext(), nullptr);
    EXPECT_TRUE(UsbEventThreadRunning());
    EXPECT_EQ(u3VrReq(*c, usb30::kVersion, 0, 0, version, 2, false, true), 0);
}

TEST_F(Usb30Open, UnplugDuringTheOpenFailsItAndLeavesTheProcessUsable) {
    // 2.7: probe, initialisation, ready; 2.6: initialisation, ready.
    struct Case {
        int camera;
        unsigned afterRequests;
    } cases[] = {{newCam, 0}, {newCam, 1}, {newCam, 2}, {oldCam, 0}, {oldCam, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "camera " << c.camera << " after " << c.afterRequests);
        int cam = bed.addUsb3Camera(c.camera == oldCam ? OldCamera() : NewCamera());
        bed.unplugAfterRequests(cam, c.afterRequests);
        EXPECT_EQ(OpenDeviceUSB30(bed.deviceId(cam)), INVALID_HANDLE_VALUE);
        EXPECT_TRUE(bed.unplugged(cam));
        EXPECT_EQ(UsbUsage(), 0);
        EXPECT_EQ(UsbContext(), nullptr);
    }
    EXPECT_NE(open(newCam), nullptr);
    EXPECT_NE(open(oldCam), nullptr);
}

// The completion callback records failures and signals them; a wait never outlives the event thread.
TEST_F(Usb30Open, FailedTransfersAreSignalledAndWaitsFailWithoutTheEventThread) {
    Usb30Device* d = open(oldCam); // firmware 2.6 stalls the tunnel endpoint
    ASSERT_NE(d, nullptr);
    UsbOverlapped o{};
    o.event = CreateEvent(nullptr, 0, 0, nullptr);
    uint8_t data[22] = {};
    libusb_transfer* t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, d->usb, usb30::kEpTunnelOut, data, sizeof data, process_event, &o, 1000);
    o.busy = 1;
    ASSERT_EQ(libusb_submit_transfer(t), 0);
    EXPECT_EQ(WaitUsbTransfer(o, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(o.status.load(), LIBUSB_TRANSFER_STALL);
    EXPECT_EQ(o.busy.load(), 0u);
    libusb_free_transfer(t);

    close(d);
    EXPECT_EQ(WaitUsbTransfer(o, 5000), WAIT_FAILED);
    CloseHandle(o.event);
}

} // namespace
} // namespace usb30test
