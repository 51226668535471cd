// Vendor requests by both paths: control transfers (firmware 2.6) and the bulk tunnel
// (2.7): length limits, pending and failed answers, answers larger than the caller's
// buffer, requests that are never answered, and an unplugged camera.
#include <array>

#include "transport/usb30/usb30_protocol.h"
#include "transport/usb30/usb30_requests.h"
#include "transport/usb30_fixture.h"

namespace usb30test {
namespace {

using Usb30Requests = Usb30Bed;

// A tunnel camera and its data limit on each bus speed.
struct BusLimit {
    int camera;
    int limit;
};
std::array<BusLimit, 2> BusLimits(w5sim::UsbTestbed& bed, int superSpeedCamera, int superSpeedLimit,
                                  int highSpeedLimit) {
    w5sim::Usb3CameraConfig highSpeed = NewCamera();
    highSpeed.superSpeed = false;
    return {{{superSpeedCamera, superSpeedLimit}, {bed.addUsb3Camera(highSpeed), highSpeedLimit}}};
}

TEST_F(Usb30Requests, TunnelRefusesTooMuchDataWithoutTraffic) {
    for (const BusLimit& c : BusLimits(bed, newCam, 1014, 502)) {
        Usb30Device* d = open(c.camera);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> data(size_t(c.limit) + 1, 0);
        bed.clearRequests(c.camera);
        EXPECT_EQ(u3VrReqBulk(*d, usb30::kRawWrite, 0, 0, data.data(), c.limit + 1, true, true), 1);
        EXPECT_TRUE(bed.requests(c.camera).empty());
        EXPECT_EQ(u3VrReqBulk(*d, usb30::kRawWrite, 0, 0, data.data(), c.limit, true, true), 0);
        EXPECT_EQ(bed.requests(c.camera).size(), 1u);
    }
}

// An answer is one packet of the bus: a read asking for more than its header leaves room
// for could only come back cut short, so it is refused before any traffic.
TEST_F(Usb30Requests, TunnelRefusesReadsLargerThanOneAnswerPacketWithoutTraffic) {
    for (const BusLimit& c : BusLimits(bed, newCam, 1012, 500)) {
        SCOPED_TRACE(c.limit);
        Usb30Device* d = open(c.camera);
        ASSERT_NE(d, nullptr);
        uint8_t command[8] = {usb30::kFlashRead, 0x05, 0x00, 0x00, 32, 0, 0, 0};
        ASSERT_EQ(u3VrReq(*d, usb30::kLoadCommand, 0, 0, command, 8, true, true), 0);
        std::vector<uint8_t> in(size_t(c.limit) + 1, 0xAA);
        bed.clearRequests(c.camera);
        EXPECT_EQ(u3VrReqBulk(*d, usb30::kFlashAnswer, 0, 0, in.data(), c.limit + 1, false, true), 1);
        EXPECT_TRUE(bed.requests(c.camera).empty());
        ASSERT_EQ(u3VrReqBulk(*d, usb30::kFlashAnswer, 0, 0, in.data(), c.limit, false, true), 0);
        std::vector<uint8_t> expected = bed.flash(c.camera, 0x50000, uint32_t(c.limit));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.begin()));
    }
}

TEST_F(Usb30Requests, PendingAnswersAreWaitedForAndFourInARowCountAsSuccess) {
    Usb30Device* d = open(newCam);
    ASSERT_NE(d, nullptr);
    uint8_t version[2] = {};
    bed.pendAnswers(newCam, 3, 5);
    EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 0);
    EXPECT_EQ(version[0], 7);
    bed.pendAnswers(newCam, 4, 5);
    EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 0);
    // The real answer of that exchange is stale now: the next exchange skips it by its id.
    version[0] = 0;
    EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 0);
    EXPECT_EQ(version[0], 7);
}

TEST_F(Usb30Requests, FailedAndUnansweredRequestsFailOnBothPaths) {
    for (int cam : {oldCam, newCam}) {
        Usb30Device* d = open(cam);
        ASSERT_NE(d, nullptr);
        uint8_t version[2] = {};
        bed.failRequests(cam, usb30::kVersion);
        EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 1);
        bed.dropRequests(cam, usb30::kVersion); // the host gives up after its time-outs
        EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 1);
        EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, version, 2, false, true), 0);
    }
}

TEST_F(Usb30Requests, AnswersAreCopiedByTheBytesReceivedAndBoundedByTheBuffer) {
    Usb30Device* d = open(newCam);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> expected = bed.flash(newCam, 0x50000, 1012);
    uint8_t command[8] = {usb30::kFlashRead, 0x05, 0x00, 0x00, 32, 0, 0, 0};
    ASSERT_EQ(u3VrReq(*d, usb30::kLoadCommand, 0, 0, command, 8, true, true), 0);
    // A both-ways exchange answers as much as one packet holds (1012 bytes here).
    std::vector<uint8_t> in(2000, 0xAA);
    ASSERT_EQ(u3VrReqBulkBid(*d, usb30::kFlashAnswer, 0, 0, nullptr, 0, in.data(), int(in.size()), true), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.begin()));
    EXPECT_TRUE(std::all_of(in.begin() + 1012, in.end(), [](uint8_t b) { return b == 0xAA; }));
    // Too small a buffer takes nothing, and the status still counts.
    std::array<uint8_t, 4> small{};
    EXPECT_EQ(u3VrReqBulkBid(*d, usb30::kFlashAnswer, 0, 0, nullptr, 0, small.data(), 4, true), 0);
    EXPECT_EQ(small, (std::array<uint8_t, 4>{}));
}

TEST_F(Usb30Requests, NullDataAndClosedRecordsFailWithoutTraffic) {
    Usb30Device* d = open(oldCam);
    ASSERT_NE(d, nullptr);
    bed.clearRequests(oldCam);
    EXPECT_EQ(u3VrReq(*d, usb30::kVersion, 0, 0, nullptr, 2, false, true), 1);
    Usb30Device closed = *d;
    closed.usb = NoUsbHandle();
    EXPECT_EQ(u3VrReqControl(closed, usb30::kVersion, 0, 0, nullptr, 0, true, true), 1);
    EXPECT_EQ(u3VrReqBulk(closed, usb30::kVersion, 0, 0, nullptr, 0, true, true), 1);
    EXPECT_TRUE(bed.requests(oldCam).empty());
}

TEST_F(Usb30Requests, UnpluggedCameraFailsRequestsAtOnceAndTheOtherGoesOn) {
    Usb30Device* oldDev = open(oldCam);
    Usb30Device* newDev = open(newCam);
    ASSERT_TRUE(oldDev && newDev);
    bed.unplug(newCam);
    uint8_t version[2] = {};
    EXPECT_EQ(u3VrReq(*newDev, usb30::kVersion, 0, 0, version, 2, false, true), 1);
    EXPECT_EQ(u3VrReq(*oldDev, usb30::kVersion, 0, 0, version, 2, false, true), 0);
    uint16_t ids[4];
    EXPECT_EQ(GetDeviceListUSB30(ids, 4), 1u);
}

} // namespace
} // namespace usb30test
