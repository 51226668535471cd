// Vendor requests: control transfers on every firmware, the bulk tunnel from
// firmware 2.7 on, and the faults a test can ask for.
#include "sim/usb3_fixture.h"

namespace simtest {
namespace {

using SimUsb3Requests = Usb3Bed;
using w5sim::usb3::kReqFlashAnswer;
using w5sim::usb3::kReqInit;
using w5sim::usb3::kReqReady;
using w5sim::usb3::kReqVersion;

TEST_F(SimUsb3Requests, ControlTransfersWorkOnBothFirmwares) {
    openBoth();
    struct Case {
        Camera* cam;
        uint8_t minor;
    } cases[] = {{&older, 6}, {&newer, 7}};
    for (const Case& c : cases) {
        // With the flag cleared, request and requestIn use control transfers on the 2.7 camera as
        // well, so both firmwares answer the same three requests by the same path.
        c.cam->tunnel = false;
        std::vector<uint8_t> in;
        EXPECT_TRUE(request(*c.cam, kReqInit, 0, 0, {}));
        ASSERT_TRUE(requestIn(*c.cam, kReqVersion, 0, 0, in, 2));
        // The version answer carries the minor number first: {6, 2} is firmware 2.6 and {7, 2} is
        // 2.7.
        EXPECT_EQ(in, (std::vector<uint8_t>{c.minor, 2}));
        ASSERT_TRUE(requestIn(*c.cam, kReqReady, 0, 0, in, 1));
        EXPECT_EQ(in, std::vector<uint8_t>{1});
    }
}

TEST_F(SimUsb3Requests, Firmware26RefusesTheTunnel) {
    openBoth();
    TunnelReply r = tunnel(older, 0, kReqInit, 0, 0, {}, 0);
    // The refusal is a stall, which libusb reports as LIBUSB_ERROR_PIPE, so it shows in the
    // transfer's error and not in an answer's status.
    EXPECT_EQ(r.error, LIBUSB_ERROR_PIPE);
}

TEST_F(SimUsb3Requests, Firmware27AnswersThroughTheTunnelMatchingRequestIds) {
    openBoth();
    newer.nextId = 0xFFFE; // the id wraps
    for (int i = 0; i < 3; ++i) {
        TunnelReply r = tunnel(newer, 1, kReqVersion, 0, 0, {}, 2);
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.data, (std::vector<uint8_t>{7, 2}));
    }
    auto log = bed.requests(newCam);
    // Exactly the three version requests are logged, so opening the camera must leave no entries
    // of its own.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].tunnel && log[0].toHost);
}

TEST_F(SimUsb3Requests, PendingAnswersComeBeforeTheRealOne) {
    openBoth();
    bed.pendAnswers(newCam, 2, 250);
    TunnelReply r = tunnel(newer, 1, kReqVersion, 0, 0, {}, 2);
    ASSERT_EQ(r.error, 0);
    // tunnel notes the wait named by each pending answer and reads on, so two pending answers of
    // 250 come before the one that carries the data.
    EXPECT_EQ(r.pendingWaits, (std::vector<uint16_t>{250, 250}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{7, 2}));
}

TEST_F(SimUsb3Requests, FailedRequestsStallOrAnswerFailed) {
    openBoth();
    bed.failRequests(newCam, kReqVersion);
    bed.failRequests(oldCam, kReqVersion);
    // A failed tunnel request is still answered, with status 0x8A, while the same fault on a
    // control transfer is a stall.
    EXPECT_EQ(tunnel(newer, 1, kReqVersion, 0, 0, {}, 2).status, 0x8A);
    uint8_t in[2];
    EXPECT_EQ(control(older.handle, kReqVersion, 0, 0, in, 2, true), LIBUSB_ERROR_PIPE);
    // Only as many as asked for.
    EXPECT_EQ(tunnel(newer, 1, kReqVersion, 0, 0, {}, 2).status, 0);
    // On success control gives the number of bytes moved, here the 2 of the version.
    EXPECT_EQ(control(older.handle, kReqVersion, 0, 0, in, 2, true), 2);
}

TEST_F(SimUsb3Requests, DroppedRequestsTimeOutAndLeaveTheCameraUsable) {
    openBoth();
    bed.dropRequests(newCam, kReqVersion);
    bed.dropRequests(oldCam, kReqVersion);
    EXPECT_EQ(tunnel(newer, 1, kReqVersion, 0, 0, {}, 2, 50).error, LIBUSB_ERROR_TIMEOUT);
    uint8_t in[2];
    EXPECT_EQ(control(older.handle, kReqVersion, 0, 0, in, 2, true, 50), LIBUSB_ERROR_TIMEOUT);
    // The dropped request must leave no late answer behind that this one could take for its own.
    TunnelReply r = tunnel(newer, 1, kReqVersion, 0, 0, {}, 2);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.data, (std::vector<uint8_t>{7, 2}));
    EXPECT_EQ(control(older.handle, kReqVersion, 0, 0, in, 2, true), 2);
}

TEST_F(SimUsb3Requests, TunnelRefusesMoreDataThanItsBufferAndOverflowsSmallReads) {
    openBoth();
    std::vector<uint8_t> big(1015, 0);
    EXPECT_EQ(tunnel(newer, 0, kReqInit, 0, 0, big, 0).status, 0x8A);
    // 1014 data bytes make a 1026-byte answer: more than the host's 1024-byte read.
    std::vector<uint8_t> command = {0x03, 0, 0, 0, 32, 0, 0, 0};
    // The 0xE4 request only hands over the command: read opcode 0x03, a 24-bit address of 0 and
    // the length of the two, 32 bits. The next request fetches the answer.
    ASSERT_TRUE(request(newer, 0xE4, 0, 0, command));
    EXPECT_EQ(tunnel(newer, 1, kReqFlashAnswer, 0, 0, {}, 1014).error, LIBUSB_ERROR_OVERFLOW);
}

TEST_F(SimUsb3Requests, ReadinessCanTakeSomePolls) {
    openBoth();
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.config.readyAfterPolls = 3; });
    std::vector<uint8_t> seen;
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> in;
        ASSERT_TRUE(requestIn(newer, kReqReady, 0, 0, in, 1));
        seen.push_back(in.at(0));
    }
    // The first three polls answer 0, the fourth answers 1, and the camera then stays ready.
    EXPECT_EQ(seen, (std::vector<uint8_t>{0, 0, 0, 1, 1}));
}

} // namespace
} // namespace simtest
