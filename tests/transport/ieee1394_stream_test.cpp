// Isochronous reception of the IEEE 1394 transport on the simulated bus.
#include <atomic>
#include <cstring>
#include <future>

#include "transport/stream_area.h"
#include "transport/streaming_glue.h"
#include "transport/ieee1394_fixture.h"
#include "w5api/w5status.h"

using namespace firetest;

namespace {

constexpr uint32_t kSerial = 1394;
constexpr uint32_t kPacket = 64;
constexpr uint32_t kPerBuffer = 4; // packets per buffer

class StreamTest : public FireBed {
  protected:
    void SetUp() override {
        FireBed::SetUp();
        addAndOpen(kSerial, port, h, cam, kPacket);
    }
    void TearDown() override {
        stop();
        FireBed::TearDown();
    }

    void start(uint32_t buffers = 10) { startOn(h, buffers); }
    void startOn(DeviceHandle* d, uint32_t buffers = 10) {
        ASSERT_EQ(CalculateResources1394(d, cam, kPerBuffer), 0);
        ASSERT_EQ(InitResources1394(d, cam, 0, 9, 0), 0);
        ASSERT_EQ(StartImageAcquisition1394(d, cam, buffers), 0);
        ASSERT_EQ(StartVideoStream1394(d, 0, cam), 0);
        streaming = d;
    }
    void stop() {
        if (streaming == nullptr) return;
        EXPECT_EQ(StopVideoStream1394(streaming), 0);
        EXPECT_EQ(StopImageAcquisition1394(streaming, cam), 0);
        EXPECT_EQ(FreeResources1394(streaming, cam), 0);
        streaming = nullptr;
    }
    // The sequence number the camera stamped on packet i of the current image.
    uint64_t sequenceAt(uint32_t i) const {
        uint64_t s = 0;
        std::memcpy(&s, StreamOf(h)->currentImage + size_t(i) * kPacket, sizeof s);
        return s;
    }
    void sendAndSettle(uint64_t packets, uint64_t dropped = 0) {
        const uint64_t target = Bus().packetsHandled(port) + packets - dropped;
        Bus().sendPackets(port, packets);
        ASSERT_TRUE(Eventually([&] { return Bus().packetsHandled(port) == target; }));
    }

    int port = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
    DeviceHandle* streaming = nullptr; // started and not stopped
};

// A channel the camera did not take is not reported as a started stream: the transmit switch
// stays off and the failure comes back.
TEST_F(StreamTest, AFailedChannelWriteStartsNoTransmission) {
    ASSERT_EQ(CalculateResources1394(h, cam, kPerBuffer), 0);
    ASSERT_EQ(InitResources1394(h, cam, 0, 9, 0), 0);
    ASSERT_EQ(StartImageAcquisition1394(h, cam, 10), 0);
    Bus().clearWrites(port);
    Bus().failTransactions(port, w5sim::FireOp::Write, 1);
    EXPECT_EQ(StartVideoStream1394(h, 0, cam), 3);
    EXPECT_TRUE(writesTo(port, 0xFFFFF0008614ull).empty()) << "no transmit switch after the failed channel";
    EXPECT_EQ(StartVideoStream1394(h, 1, cam), 0);
    EXPECT_EQ(writesTo(port, 0xFFFFF0008614ull), (std::vector<std::vector<uint8_t>>{{0xC0, 0, 0, 0}}));
    streaming = h;
}

TEST_F(StreamTest, PacketSizeRegisterSetsTheBufferGeometry) {
    struct Case {
        uint32_t reg;
        uint32_t packet, buffer;
    };
    for (const Case& c : {Case{1000, 1000, 100000}, Case{1001, 1000, 100100}, Case{0, 2048, 204800}}) {
        const int p = addCamera(c.reg + 10, 0x40000, c.reg);
        DeviceHandle* d = open(c.reg + 10);
        ASSERT_NE(d, nullptr);
        _CAMERA* k = camera(d);
        EXPECT_EQ(CalculateResources1394(d, k, 100), 0);
        EXPECT_EQ(k->m_maxBytesInPacket, c.packet);
        EXPECT_EQ(k->m_maxBufferSize, c.buffer);
        (void)p;
    }
    Bus().failTransactions(port, w5sim::FireOp::Read, 1);
    EXPECT_EQ(CalculateResources1394(h, cam, 100), 2);
    EXPECT_EQ(cam->m_maxBytesInPacket, 2048u);
    EXPECT_EQ(CalculateResources1394(h, cam, 0), 11);
}

TEST_F(StreamTest, StartProgramsChannelAndSpeedAndTransmits) {
    start(4); // warns and still uses ten buffers
    EXPECT_EQ(Bus().channelsHeld(port), 1u);
    EXPECT_EQ(Bus().busQuadlet(port, 0x60C), 0x02000000u); // S400, channel 0
    EXPECT_EQ(Bus().busQuadlet(port, 0x614), 0x80000000u);
    EXPECT_TRUE(Bus().transmitting(port));
    EXPECT_TRUE(Bus().receiving(port));
    stop();
    EXPECT_EQ(Bus().busQuadlet(port, 0x614), 0u);
    EXPECT_FALSE(Bus().receiving(port));
    EXPECT_EQ(Bus().channelsHeld(port), 0u);
}

// Register 0x60C carries the channel in bits 4-7 (bus bits 31-28 of its quadlet), so the camera
// sends on channels 0 to 15 only. Channels another node of the bus holds are passed over; with
// all sixteen held the start gives 5 and holds nothing. Channel 16 went to the register as
// 0x100, the camera sent on channel 0, and no image ever came. Only the channel the owner
// holds is recorded for a next owner, none after a failed allocation.
TEST_F(StreamTest, TheChannelIsOneTheCameraCanSendOn) {
    raw1394handle_t other = raw1394_new_handle_on_port(port);
    ASSERT_NE(other, nullptr);
    for (unsigned channel = 0; channel < 15; ++channel)
        ASSERT_EQ(raw1394_channel_modify(other, channel, RAW1394_MODIFY_ALLOC), 0);
    start();
    EXPECT_EQ(Bus().busQuadlet(port, 0x60C), 0xF2000000u); // S400, channel 15
    EXPECT_EQ(cam->isoChannel.channel, 16u);
    stop();
    ASSERT_EQ(raw1394_channel_modify(other, 15, RAW1394_MODIFY_ALLOC), 0);
    ASSERT_EQ(CalculateResources1394(h, cam, kPerBuffer), 0);
    EXPECT_EQ(InitResources1394(h, cam, 0, 9, 0), 5);
    EXPECT_EQ(Bus().channelsHeld(port), 16u);
    EXPECT_EQ(cam->isoChannel.channel, 0u);
    EXPECT_EQ(cam->isoChannel.generation, 0u);
    raw1394_destroy_handle(other);
}

// An owner killed while streaming never gives its channel back, and the bus keeps it until its
// next reset, which frees every channel. The context records the channel with the generation
// of its allocation, and the next owner gives it back only while that generation lasts: after
// a reset the channel may be another camera's. The dead owner is played by another node that
// holds the channel the library recorded.
TEST_F(StreamTest, ADeadOwnersChannelIsGivenBackOnlyWithinItsBusGeneration) {
    struct Case {
        const char* name;
        bool resetBetween; // and another camera allocated the channel after it
        uint32_t channelRegister, heldWhileStreaming, heldAfter;
    };
    const Case cases[] = {
        {"no reset: given back and taken again", false, 0x02000000, 1, 0},
        {"a reset: the other camera keeps it", true, 0x12000000, 2, 1},
    };
    uint32_t serial = kSerial;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addAndOpen(++serial, port, h, cam, kPacket); // a camera of its own on a port of its own
        start();
        const IsoChannelRecord left = cam->isoChannel;
        EXPECT_EQ(left.channel, 1u);
        EXPECT_EQ(left.generation, Bus().generation(port));
        stop();
        EXPECT_EQ(cam->isoChannel.channel, 0u) << "a channel given back is forgotten";

        raw1394handle_t other = raw1394_new_handle_on_port(port);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(raw1394_channel_modify(other, left.channel - 1, RAW1394_MODIFY_ALLOC), 0);
        cam->isoChannel = left; // as the dead owner left it
        DeviceHandle* next = h;
        if (c.resetBetween) {
            Bus().busReset(port);
            ASSERT_EQ(raw1394_channel_modify(other, left.channel - 1, RAW1394_MODIFY_ALLOC), 0);
            next = open(serial); // the camera opened anew after the reset
            ASSERT_NE(next, nullptr);
        }
        startOn(next);
        EXPECT_EQ(Bus().busQuadlet(port, 0x60C), c.channelRegister);
        EXPECT_EQ(Bus().channelsHeld(port), c.heldWhileStreaming);
        stop();
        EXPECT_EQ(Bus().channelsHeld(port), c.heldAfter);
        raw1394_destroy_handle(other);
    }
}

TEST_F(StreamTest, BuffersArriveInOrderOverManyLapsOfTheRing) {
    start();
    sendAndSettle(kPerBuffer + 1); // a buffer completes when the next one begins
    for (uint64_t image = 0; image < 35; ++image) {
        ASSERT_EQ(WaitForImage1394(h, cam, 5000), 0) << image;
        ASSERT_EQ(AcquireFirstImage1394(h, cam), 0) << image;
        EXPECT_EQ(StreamOf(h)->currentLength, kPacket * kPerBuffer);
        for (uint32_t i = 0; i < kPerBuffer; ++i) ASSERT_EQ(sequenceAt(i), image * kPerBuffer + i) << image;
        sendAndSettle(kPerBuffer);
    }
}

TEST_F(StreamTest, TheNewestTakeSkipsCompletedBuffersAndRequeuesThem) {
    start();
    sendAndSettle(3 * kPerBuffer + 1); // slots 0, 1 and 2 complete
    ASSERT_EQ(AcquireImage1394(h, cam), 0);
    EXPECT_EQ(sequenceAt(0), 2 * kPerBuffer);
    // Slots 3..8 then 0, 1 and 9 follow in the queue: the next buffers in order.
    sendAndSettle(kPerBuffer);
    ASSERT_EQ(AcquireFirstImage1394(h, cam), 0);
    EXPECT_EQ(sequenceAt(0), 3 * kPerBuffer);
}

TEST_F(StreamTest, DroppedPacketsShiftTheImageButNotTheOrder) {
    start();
    Bus().dropPackets(port, 1);
    sendAndSettle(kPerBuffer + 2, 1);
    ASSERT_EQ(AcquireFirstImage1394(h, cam), 0);
    EXPECT_EQ(sequenceAt(0), 1u);
    EXPECT_EQ(sequenceAt(kPerBuffer - 1), kPerBuffer);
}

TEST_F(StreamTest, TakesEndAtTheirTimeOutOrWhenReceptionStops) {
    start();
    w5clock::UseVirtualClock(true);
    auto take = std::async(std::launch::async, [&] { return AcquireFirstImage1394(h, cam); });
    ASSERT_TRUE(Eventually([] { return w5clock::VirtualWaiters() > 0; }));
    w5clock::AdvanceVirtualClock(30001);
    EXPECT_EQ(take.get(), 10);

    auto stopped = std::async(std::launch::async, [&] { return AcquireFirstImage1394(h, cam); });
    ASSERT_TRUE(Eventually([] { return w5clock::VirtualWaiters() > 0; }));
    EXPECT_EQ(StopImageAcquisition1394(h, cam), 0);
    EXPECT_EQ(stopped.get(), 10);
}

TEST_F(StreamTest, ResourceFailuresUndoWhatWasSetUp) {
    ASSERT_EQ(CalculateResources1394(h, cam, kPerBuffer), 0);
    Bus().refuseChannels(port, true);
    EXPECT_EQ(InitResources1394(h, cam, 0, 9, 0), 5);
    EXPECT_EQ(FreeResources1394(h, cam), 0);
    Bus().refuseChannels(port, false);
    Bus().refuseReception(port, true);
    EXPECT_EQ(InitResources1394(h, cam, 0, 9, 0), 4);
    EXPECT_EQ(Bus().channelsHeld(port), 0u);
    EXPECT_EQ(StartImageAcquisition1394(h, cam, 10), 4);
}

// A camera that is gone for its handle sends nothing more: the acquisition worker's wait for
// a buffer answers at once that it is gone (the presence query's 1), whatever its time-out, so
// the worker ends. Gone: unplugged, or its bus reset since the open (the camera may have left;
// a node that answers now has none of the settings it was given). A wait that sat out its
// time-out first held the worker, and every image wait and stop of the program behind it, that
// long. The wait runs on the virtual clock, which nothing here moves: a wait on the time-out
// shows as a waiter of that clock.
TEST_F(StreamTest, TheWaitOnACameraThatIsGoneAnswersAtOnce) {
    struct Case {
        const char* name;
        bool unplug; // else a bus reset with the camera still there
    };
    uint32_t serial = kSerial;
    for (const Case& c : {Case{"bus reset", false}, Case{"unplugged", true}}) {
        SCOPED_TRACE(c.name);
        addAndOpen(++serial, port, h, cam, kPacket); // a camera of its own on a port of its own
        start();
        if (c.unplug)
            Bus().unplug(port);
        else
            Bus().busReset(port);
        EXPECT_EQ(IsDeviceExist1394(h), 1);
        w5clock::UseVirtualClock(true);
        std::atomic<bool> ended{false};
        auto wait = std::async(std::launch::async, [&] {
            const int32_t answer = zaWaitForImage(h, cam, 60000);
            ended = true;
            return answer;
        });
        ASSERT_TRUE(Eventually([&] { return ended.load() || w5clock::VirtualWaiters() > 0; }));
        const bool onTheClock = !ended.load();
        if (onTheClock) w5clock::AdvanceVirtualClock(60001); // lets it go
        EXPECT_FALSE(onTheClock) << "the wait sat on its time-out";
        EXPECT_EQ(wait.get(), 1);
        w5clock::UseVirtualClock(false);
        // The reset cleared the bus's channel allocations: the channel cannot be given back.
        EXPECT_EQ(StopImageAcquisition1394(h, cam), 0);
        EXPECT_EQ(FreeResources1394(h, cam), 5);
        streaming = nullptr;
    }
}

} // namespace
