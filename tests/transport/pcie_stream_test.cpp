// DMA streaming of a PCI Express camera: frames written page by page through the descriptor
// ring, found through the vector FIFO, a frame that wraps the ring made whole, older frames
// skipped, and every fault answered within its time-out.
#include <cstring>
#include <mutex>
#include <vector>

#include "pcie_fixture.h"
#include "w5api/w5status.h"

namespace {

// Frames of a fixed size, each with its own content.
struct FrameSource {
    size_t bytes = 0;
    uint32_t made = 0;
    static uint8_t Byte(uint32_t frame, size_t i) { return uint8_t(frame * 31 + i * 7 + (i >> 12)); }
    static bool Next(void* self, uint64_t /*startUs*/, std::vector<uint8_t>& frame) {
        auto& s = *static_cast<FrameSource*>(self);
        frame.resize(s.bytes);
        for (size_t i = 0; i < s.bytes; ++i)
            frame[i] = Byte(s.made, i);
        ++s.made;
        return true;
    }
};

class PcieStreamTest : public PcieTest {
  protected:
    // A buffer whose ring holds ringPages pages behind the tail's 3000.
    void Start(uint32_t ringPages, size_t frameBytes, float fps = 30.0f) {
        source.bytes = frameBytes;
        board->sensor.self = &source;
        board->sensor.nextFrame = FrameSource::Next;
        _CAMERA& cam = Camera();
        cam.m_maxBufferSize = (ringPages + 3000 + 1) * kPciePage;
        cam.requestedFps = fps;
        ASSERT_EQ(InitResourcesPCIE(h, &cam, 0, 0, 0), 0);
        ASSERT_EQ(StartImageAcquisitionPCIE(h, &cam, 0), 0);
        ASSERT_EQ(Stream().ringPages, ringPages);
    }
    void Stop() {
        EXPECT_EQ(StopVideoStreamPCIE(h), ZA_ERR_NOT_SUPPORTED) << "no sensor operation to stop";
        EXPECT_EQ(StopImageAcquisitionPCIE(h, camera.get()), 0);
        EXPECT_EQ(FreeResourcesPCIE(h, camera.get()), 0);
        EXPECT_EQ(ReleaseAllocatedMemoryPCIE(h, camera.get()), 0);
        EXPECT_EQ(w5sim::pciePinnedPages(), 0u);
        EXPECT_EQ(w5sim::pcieKernelBlocks(), 0u);
    }
    // The frame handed out now holds frame number `frame` of the source, whole.
    void ExpectFrame(uint32_t frame) {
        ASSERT_NE(area.currentImage, nullptr) << "frame " << frame;
        size_t wrong = 0;
        for (size_t i = 0; i < source.bytes; ++i)
            wrong += area.currentImage[i] != FrameSource::Byte(frame, i);
        EXPECT_EQ(wrong, 0u) << "frame " << frame;
    }
    FrameSource source;
};

TEST_F(PcieStreamTest, StartProgramsTheEngineAndFramesArriveWhole) {
    Start(40, 3 * kPciePage + 100);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x10), Stream().descriptorStart[0]);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x84), 0xB1C0000u);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x50), 0x78001u) << "30 frames per second";
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x28), 0u) << "DMA released";
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x1C), 0x7900u) << "the engine runs";
    for (uint32_t frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0);
        ExpectFrame(frame);
        EXPECT_EQ(Stream().currentStart, frame * 4);
        EXPECT_EQ(Stream().endIndex, frame * 4 + 3);
    }
    Stop();
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x28), 0xFFFEFFAFu);
}

TEST_F(PcieStreamTest, FastFramesSelectTheOtherPacketizerMode) {
    Start(10, 100, 250.0f);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x50), 0x78000u);
    Stop();
}

TEST_F(PcieStreamTest, AFrameThatWrapsTheRingIsMadeWhole) {
    Start(20, 6 * kPciePage);
    // Frames start at pages 0, 6 and 12; the fourth runs from 18 over the end into 0 to 3.
    for (uint32_t frame = 0; frame < 5; ++frame) {
        ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0) << frame;
        ExpectFrame(frame);
    }
    EXPECT_EQ(Stream().currentStart, 4u) << "the fifth frame follows the wrapped one";
    Stop();
}

TEST_F(PcieStreamTest, PendingFramesBeyondTheThresholdGiveWayToTheNewest) {
    Start(40, kPciePage);
    board->autoFrames = false;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(w5sim::pcieDeliverFrame(*board));
    camera->zd.framesInBuffer = 1;
    ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0);
    ExpectFrame(3);
    // Under the threshold every frame is handed out in turn.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(w5sim::pcieDeliverFrame(*board));
    camera->zd.framesInBuffer = 10;
    for (uint32_t frame = 4; frame < 7; ++frame) {
        ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0);
        ExpectFrame(frame);
    }
    Stop();
}

TEST_F(PcieStreamTest, VectorsWithoutAFrameEndHandOutNothing) {
    Start(40, kPciePage);
    board->autoFrames = false;
    int inputs = 0;
    static int* seen;
    seen = &inputs;
    Stream().externalInput = [](DeviceHandle*, _CAMERA*) { ++*seen; };
    struct Case {
        uint32_t vector;
        int32_t result;
        int inputs;
    };
    const Case cases[] = {
        {0x08000000, 0, 1},        // the external input alone
        {0x00000005, 0, 1},        // no kind: nothing
        {0x50000003, 0, 1},        // another kind moves the pages on, no frame
        {0x40000000 | 5000, 9, 1}, // a page beyond the ring
    };
    for (const Case& c : cases) {
        w5sim::pciePushVector(*board, c.vector);
        EXPECT_EQ(AcquireFirstImagePCIE(h, camera.get()), c.result) << std::hex << c.vector;
        EXPECT_EQ(area.currentImage, nullptr) << std::hex << c.vector;
        EXPECT_EQ(inputs, c.inputs) << std::hex << c.vector;
    }
    EXPECT_EQ(Stream().nextStart, 4u) << "after the vector of page 3";
    Stop();
}

TEST_F(PcieStreamTest, ModeChangeDrainsTheFifoAndTheRingMovesOn) {
    Start(40, 2 * kPciePage);
    board->autoFrames = false;
    ASSERT_TRUE(w5sim::pcieDeliverFrame(*board));
    ASSERT_TRUE(w5sim::pcieDeliverFrame(*board));
    ASSERT_EQ(ResetVFifo(h, camera.get()), 0);
    EXPECT_EQ(w5sim::pcieRegister(*board, 0x54), 0u);
    EXPECT_EQ(Stream().nextStart, 4u);
    // The completion words of the drained frames still wake the search, finding nothing.
    board->autoFrames = true;
    for (int wait = 0; wait < 3 && area.currentImage == nullptr; ++wait)
        ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0);
    ExpectFrame(2);
    Stop();
}

TEST_F(PcieStreamTest, EveryCallReturnsWithinItsTimeOutOnFaults) {
    Start(40, kPciePage, 0.0f);
    // A DMA that stops: the wait of a camera without a frame rate ends after 4 seconds,
    // handing out nothing.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::dmaStalled, true);
    uint64_t before = w5clock::MonotonicMs();
    ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0);
    EXPECT_EQ(area.currentImage, nullptr);
    EXPECT_EQ(w5clock::MonotonicMs() - before, 4000u);
    // An engine that will not stop is aborted; the stop ends within its polls.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::dmaWontStop, true);
    before = w5clock::MonotonicMs();
    EXPECT_EQ(StopVideoStreamPCIE(h), ZA_ERR_NOT_SUPPORTED);
    EXPECT_LE(w5clock::MonotonicMs() - before, 6100u);
    EXPECT_LT((w5sim::pcieRegister(*board, 0x1C) >> 8) & 0xF, 8u) << "aborted";
    // A board that disappears: the frame search fails at once, the stop still frees the pages.
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, true);
    before = w5clock::MonotonicMs();
    EXPECT_EQ(AcquireFirstImagePCIE(h, camera.get()), ZA_ERR_READ);
    EXPECT_EQ(ResetVFifo(h, camera.get()), ZA_ERR_READ);
    EXPECT_EQ(IsDeviceExistPCIE(h), 1);
    EXPECT_LE(w5clock::MonotonicMs() - before, 10u);
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, false);
    Stop();
}

// An engine that stalled writes nothing more, whatever it is told, until it is stopped: the
// stop of the stream ends its stall and the next start runs it again.
TEST_F(PcieStreamTest, AStalledEngineRunsAgainAfterItsStop) {
    Start(64, 3 * kPciePage);
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::dmaStalled, true);
    EXPECT_FALSE(w5sim::pcieDeliverFrame(*board));
    Stop();
    Start(64, 3 * kPciePage);
    EXPECT_TRUE(w5sim::pcieDeliverFrame(*board));
    ASSERT_EQ(AcquireFirstImagePCIE(h, camera.get()), 0);
    ExpectFrame(0);
    Stop();
}

// A board that has gone fails every request; one that fails a request has not gone. Taken for
// gone, it ended the camera status thread, and every later mode change of the process waited
// for it in vain.
TEST_F(PcieStreamTest, OneFailedRequestIsNotABoardThatHasGone) {
    {
        std::lock_guard guard(w5sim::pcieBed().lock);
        board->failAfter = 1;
    }
    EXPECT_EQ(IsDeviceExistPCIE(h), 0);
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, true);
    EXPECT_EQ(IsDeviceExistPCIE(h), 1);
    w5sim::pcieSetFault(*board, &w5sim::PcieBoard::gone, false);
}

TEST_F(PcieStreamTest, BuffersTheDriverCannotAddressAreRefused) {
    _CAMERA& cam = Camera();
    cam.m_maxBufferSize = 0;
    EXPECT_EQ(InitResourcesPCIE(h, &cam, 0, 0, 0), ZA_ERR_RESOURCES);
    EXPECT_EQ(StartImageAcquisitionPCIE(h, &cam, 0), ZA_ERR_RESOURCES);
    // Every buffer handed to the driver lies below 4 GiB.
    cam.m_maxBufferSize = 64 * kPciePage;
    ASSERT_EQ(InitResourcesPCIE(h, &cam, 0, 0, 0), 0);
    EXPECT_TRUE(FitsDriverAddress(Stream().buffer + Stream().bufferSize - 1));
    EXPECT_EQ(ReleaseAllocatedMemoryPCIE(h, &cam), 0);
    EXPECT_EQ(FreeResourcesPCIE(h, &cam), 0);
}

} // namespace
