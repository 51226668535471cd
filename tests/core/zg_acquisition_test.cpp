// The zg worker and bus-speed threads behind the za calls, on the virtual camera with a
// transport that lays its transfers out as the USB streaming ring does: fields in place,
// a field across the ring end, an unplugged camera; the bus speed on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "families/packet_header.h"
#include "families/zg/zg_worker.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "support/wait.h"
#include "transport/stream_area.h"
#include "transfer_queue.h"
#include "virtual_camera_test.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kPacket = 64;
constexpr uint32_t kPackets = 64; // configured below the range: the worker takes 64 anyway
constexpr uint32_t kS = kPacket * kPackets;
constexpr uint32_t kTransfers = 4;
constexpr uint32_t kWidth = 100, kHeight = 90; // 9000 bytes: three transfers, the last short

uint8_t Sample(uint32_t field, uint32_t i) {
    return uint8_t(field * 5 + i);
}

// The camera's side: transfers waiting to be taken, and the ring they go into.
struct FakeRing {
    TransferQueue waiting;
    std::vector<uint8_t> sent; // the transfer taken last
    std::vector<uint8_t> memory;
    uint32_t next = 0;
    std::atomic<int32_t> gone{0};
    std::atomic<uint32_t> lengthOnly{0}; // bus test: transfers of this length, no data
};
FakeRing* ring = nullptr;

void Feed(std::vector<uint8_t> transfer) {
    ring->waiting.Push(std::move(transfer));
}

void FeedField(uint32_t number) {
    std::vector<uint8_t> block(16);
    const uint16_t first = kZgFirstWord;
    std::memcpy(&block[0], &first, 2);
    block[8] = 8;
    block[9] = 0;
    const uint16_t marker = kMarkerNormal;
    std::memcpy(&block[10], &marker, 2);
    std::memcpy(&block[12], &number, 4);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i)
        block.push_back(Sample(number, i));
    block.push_back(0xF0);
    block.push_back(0xFF);
    for (size_t offset = 0; offset < block.size(); offset += kS)
        Feed({block.begin() + long(offset),
              block.begin() + long(std::min<size_t>(block.size(), offset + kS))});
}

int32_t FakeCalculate(DeviceHandle*, _CAMERA* cam, uint32_t) {
    cam->m_maxBytesInPacket = kPacket;
    cam->m_maxBufferSize = cam->packetsPerTransfer * kPacket;
    return ZA_OK;
}
int32_t FakeInit(DeviceHandle* h, _CAMERA* cam, int32_t, uint32_t, uint32_t) {
    ring->memory.assign(uint64_t(cam->transferCount) * cam->m_maxBufferSize + 8 * kS, 0);
    ring->next = 0;
    h->link->stream->start = ring->memory.data();
    h->link->stream->end = ring->memory.data() + ring->memory.size();
    return ZA_OK;
}
int32_t FakeOn(DeviceHandle*, int32_t, _CAMERA*) {
    return ZA_OK;
}
int32_t FakeOff(DeviceHandle*) {
    return ZA_OK;
}
int32_t FakeWait(DeviceHandle*, _CAMERA*, uint32_t) {
    if (ring->gone) return int32_t(WAIT_FAILED);
    if (ring->lengthOnly) return int32_t(WAIT_OBJECT_0);
    return ring->waiting.Wait() ? int32_t(WAIT_OBJECT_0) : int32_t(WAIT_TIMEOUT);
}
int32_t FakeTake(DeviceHandle* h, _CAMERA* cam) {
    StreamArea& area = *h->link->stream;
    if (const uint32_t length = ring->lengthOnly) {
        w5clock::AdvanceVirtualClock(1); // one millisecond per transfer
        area.currentImage = ring->memory.data();
        area.currentLength = length;
        return ZA_OK;
    }
    if (!ring->waiting.Take(ring->sent)) return ZA_ERR_NO_IMAGE;
    uint8_t* place = ring->memory.data() + uint64_t(ring->next) * cam->m_maxBufferSize;
    std::memcpy(place, ring->sent.data(), ring->sent.size());
    area.currentImage = place;
    area.currentLength = uint32_t(ring->sent.size());
    ring->next = (ring->next + 1) % cam->transferCount;
    return ZA_OK;
}
int32_t FakeExist(DeviceHandle*) {
    return ring->gone;
}

class ZgAcquisition : public VirtualCameraTest {
  protected:
    void SetUp() override {
        ring = &fake;
        ASSERT_NE(OpenVirtualCamera(), -1);
        ASSERT_EQ(cam()->family, FAMILY_ZG);
        ASSERT_EQ(family().WorkerThread, zg_WorkerThread);
        ASSERT_EQ(family().BusSpeedThread, zg_BusSpeedThread);
        TransportTable& t = h()->ops;
        t.CalculateResources = FakeCalculate;
        t.InitResources = FakeInit;
        t.StartVideoStream = FakeOn;
        t.StartDataStream = FakeOn;
        t.StopVideoStream = FakeOff;
        t.StopDataStream = FakeOff;
        t.WaitForImage = FakeWait;
        t.AcquireFirstImage = FakeTake;
        t.IsDeviceExist = FakeExist;
        cam()->packetsPerTransferBlock = kPackets / 2;
        cam()->transferCount = kTransfers;
        tXMODE& mode = cam()->modeRing[0];
        mode.mode.dwBinX = mode.mode.dwBinY = 1;
        mode.mode.dwRDO = 0x8;
        mode.windowWidth = kWidth;
        mode.windowHeight = kHeight;
        mode.sequence = 1;
        cam()->modeSequence = 1;
        ASSERT_EQ(zaSetNumberFieldBuffers(handle, 4), ZA_OK);
    }
    void TearDown() override {
        VirtualCameraTest::TearDown();
        ring = nullptr;
    }

    void ExpectField(uint32_t number) {
        ASSERT_EQ(zaWaitForField(handle, 5000), ZA_OK);
        FLD* field = nullptr;
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        EXPECT_EQ(field->fieldNumber, int32_t(number));
        const auto* data = reinterpret_cast<const uint8_t*>(field->data);
        for (uint32_t i = 0; i < kWidth * kHeight; ++i)
            ASSERT_EQ(data[i], Sample(number, i)) << "field " << number << " byte " << i;
    }

    FakeRing fake;
};

TEST_F(ZgAcquisition, FieldsArriveInPlaceAndAcrossTheRingEnd) {
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    EXPECT_EQ(cam()->packetsPerTransfer, kPackets);
    EXPECT_EQ(zaWaitForNewMode(handle, 0), ZA_ERR_TIMEOUT);
    // Three transfers a field in a ring of four: every field after the first crosses the end.
    for (uint32_t n = 1; n <= 5; ++n) {
        FeedField(n);
        ExpectField(n);
    }
    EXPECT_EQ(zaWaitForNewMode(handle, 0), ZA_OK);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    EXPECT_EQ(zaIsAcquisition(handle), 0);
    EXPECT_EQ(h()->link->runtime->field.slots, nullptr);

    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK); // again, from a fresh ring
    FeedField(6);
    ExpectField(6);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// The start makes the frame record and the colour work ready, pages and all: the first frame
// is built and converted in those very blocks (a start that made none, or too small ones,
// leaves the first frame to allocate while fields queue up behind it).
TEST_F(ZgAcquisition, TheFirstFrameIsBuiltInTheBuffersTheStartMade) {
    FieldRing& ring = h()->link->runtime->field;
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    const tFLW* frame = ring.frame;
    const CW* work = ring.cw;
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(work, nullptr);
    FeedField(1);
    ASSERT_EQ(zaWaitForField(handle, 5000), ZA_OK);
    FLD* field = nullptr;
    ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
    ASSERT_EQ(zaUpdateFrame(handle, field), ZA_OK);
    ASSERT_EQ(zaProcessFrame(handle), ZA_OK);
    EXPECT_EQ(ring.frame, frame);
    EXPECT_EQ(ring.cw, work);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

TEST_F(ZgAcquisition, AnUnpluggedCameraEndsTheWorkerAndTheProcessStaysUsable) {
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FeedField(1);
    ExpectField(1);
    fake.gone = 1;
    EXPECT_TRUE(w5test::WaitUntil([&] { return zaIsAcquisition(handle) == 0; }));
    EXPECT_EQ(zaWaitForField(handle, 0), ZA_ERR_NOT_ACQUIRING);
    EXPECT_EQ(zaStopAcquisition(handle), 1); // the worker's end: the camera is gone
    fake.gone = 0;
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    FeedField(2);
    ExpectField(2);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

TEST_F(ZgAcquisition, BusSpeedCountsTheBytesReceivedIn64Bits) {
    w5clock::UseVirtualClock(true);
    fake.memory.assign(16, 0);
    // 600,000,000 bytes a millisecond: the bit count of one transfer needs more than 32 bits.
    fake.lengthOnly = 600000000;
    ASSERT_EQ(zaStartBusSpeed(handle), ZA_OK);
    EXPECT_EQ(zaStartAcquisition(handle), ZA_ERR_ACQUIRING);
    // 4,800,000 Mbit/s; a poll of the starter may move the clock by a few milliseconds
    // between the thread's start and its first transfer, which fades as transfers go on.
    DWORD mbits = 0, errors = 1;
    EXPECT_TRUE(w5test::WaitUntil(
        [&] { return zaGetAvailableBusSpeed(handle, &mbits, &errors) == ZA_OK && mbits >= 4700000; }));
    EXPECT_LE(mbits, 4800000u);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(zaStopBusSpeed(handle), ZA_OK);
    EXPECT_EQ(Shared(cam()->busRunning).load(), 0u);
    w5clock::UseVirtualClock(false);
}

} // namespace
