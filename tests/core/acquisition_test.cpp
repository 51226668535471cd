// Acquisition end to end on the virtual camera with a test family and a transport that feeds
// blocks of IH packets: start, wait, take, stop; a second start; an empty queue; a start that
// fails; an unplugged camera; and a worker that never ends, on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "context_object.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "core/family_selection.h"
#include "families/field_worker.h"
#include "families/packet_header.h"
#include "device/frame_records.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "public_field.h"
#include "transfer_queue.h"
#include "virtual_camera_test.h"
#include "support/wait.h"
#include "w5api/za.h"
#include "families/family_runtime.h"
#include "transport/stream_area.h"

namespace {

// Fields of 8 x 4 samples, sent as two packets of 16 bytes of 8-bit samples each.
constexpr int32_t kHfield = 8, kVfield = 4;
constexpr uint32_t kPayload = 16;
constexpr uint32_t kPacketSize = sizeof(IH) + kPayload;
constexpr uint32_t kPacketsPerField = 2;
constexpr uint8_t kDepth8 = 8;

uint8_t Sample(int32_t field, uint32_t i) {
    return uint8_t(field * 31 + i);
}

// What the fake transport streams and how it behaves.
struct FakeStream {
    TransferQueue blocks;
    std::vector<uint8_t> current;
    std::atomic<int32_t> gone{0};            // IsDeviceExist
    std::atomic<int32_t> videoFailure{0};    // StartVideoStream
    std::atomic<int32_t> failedTransfers{0}; // transfers that complete with an error, first in line
};
FakeStream* stream = nullptr;

void Feed(std::vector<uint8_t> block) {
    stream->blocks.Push(std::move(block));
}

// A block with the packets of the given fields.
std::vector<uint8_t> FieldsBlock(std::initializer_list<int32_t> fields) {
    std::vector<uint8_t> block;
    for (int32_t field : fields)
        for (uint32_t p = 0; p < kPacketsPerField; ++p) {
            IH header{p, 0, kDepth8, 0, kMarkerNormal, field};
            const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
            block.insert(block.end(), bytes, bytes + sizeof header);
            for (uint32_t i = 0; i < kPayload; ++i)
                block.push_back(Sample(field, p * kPayload + i));
        }
    return block;
}

int32_t FakeCalculate(DeviceHandle*, _CAMERA* cam, uint32_t) {
    cam->m_maxBytesInPacket = kPacketSize;
    return ZA_OK;
}
int32_t FakeVideoOn(DeviceHandle*, int32_t, _CAMERA*) {
    return stream->videoFailure;
}
int32_t FakeWait(DeviceHandle*, _CAMERA*, uint32_t) {
    if (stream->gone || stream->failedTransfers > 0) return int32_t(WAIT_FAILED);
    return stream->blocks.Wait() ? int32_t(WAIT_OBJECT_0) : int32_t(WAIT_TIMEOUT);
}
int32_t FakeTake(DeviceHandle* h, _CAMERA*) {
    if (stream->failedTransfers > 0) {
        --stream->failedTransfers;
        return ZA_ERR_TRANSFER;
    }
    if (!stream->blocks.Take(stream->current)) return ZA_ERR_NO_IMAGE;
    h->link->stream->currentImage = stream->current.data();
    h->link->stream->currentLength = uint32_t(stream->current.size());
    return ZA_OK;
}
int32_t FakeExist(DeviceHandle*) {
    return stream->gone;
}

// The test family: 8-bit samples widened to 16 bits; a field is complete with its last packet.
int32_t Widen(_CAMERA*, FLD*& field, IH* packet) {
    IH header;
    std::memcpy(&header, packet, sizeof header);
    const auto* payload = reinterpret_cast<const uint8_t*>(packet) + sizeof(IH);
    for (uint32_t i = 0; i < kPayload; ++i)
        field->data[header.packetIndex * kPayload + i] = payload[i];
    field->fillCount += kPayload * 2;
    return header.packetIndex + 1 == kPacketsPerField;
}
uint32_t TestWorker(void* h) {
    return RunFieldWorker(static_cast<DeviceHandle*>(h), {0, 0, 0, 4}, kPacketSize);
}

// A worker that reports itself running and then never looks at the flag again.
std::atomic<bool> releaseStuck{false};
uint32_t StuckWorker(void* h) {
    Shared(static_cast<DeviceHandle*>(h)->camera->acquisitionRunning).store(1);
    while (!releaseStuck)
        Sleep(1000);
    return 0;
}

class Acquisition : public VirtualCameraTest {
  protected:
    void SetUp() override {
        stream = &fake;
        ASSERT_EQ(OpenVirtualCamera(), ZA_ERR_NOT_SUPPORTED);
        family().WorkerThread = TestWorker;
        family().U12_16 = Widen;
        TransportTable& t = h()->ops;
        t.CalculateResources = FakeCalculate;
        t.StartVideoStream = FakeVideoOn;
        t.WaitForImage = FakeWait;
        t.AcquireFirstImage = FakeTake;
        t.IsDeviceExist = FakeExist;
        cam()->profile.params.Hfield = kHfield;
        cam()->profile.params.Vfield = kVfield;
        cam()->profile.ModeCnt = 1;
        cam()->modeRing[0].sequence = 1;
        cam()->modeRing[0].modeIndex = 0;
        cam()->modeRing[0].windowWidth = kHfield;
        cam()->modeSequence = 1;
        ASSERT_EQ(zaSetNumberFieldBuffers(handle, 4), ZA_OK);
    }
    void TearDown() override {
        VirtualCameraTest::TearDown();
        stream = nullptr;
    }

    // The next field, taken after its event.
    FLD* NextField() {
        EXPECT_EQ(zaWaitForField(handle, 5000), ZA_OK);
        FLD* field = nullptr;
        EXPECT_EQ(zaAcquireField(handle, &field), ZA_OK);
        return field;
    }

    FakeStream fake;
};

// Read as an application reads it, through the public header alone.
void ExpectField(const FLD* field, int32_t number) {
    ASSERT_NE(field, nullptr);
    std::vector<uint16_t> samples(kPacketsPerField * kPayload);
    const FieldSeen seen = ReadPublicField(field, samples.data(), uint32_t(samples.size()));
    EXPECT_EQ(seen.number, number);
    EXPECT_EQ(seen.fillCount, kPacketsPerField * kPayload * 2);
    EXPECT_EQ(seen.windowWidth, uint32_t(kHfield));
    for (uint32_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], Sample(number, i)) << i;
}

TEST_F(Acquisition, StartWaitTakeStop) {
    EXPECT_EQ(zaIsAcquisition(handle), 0);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    EXPECT_EQ(zaIsAcquisition(handle), 1);
    EXPECT_EQ(zaStartAcquisition(handle), ZA_ERR_ACQUIRING); // starts nothing
    EXPECT_EQ(zaSetNumberFieldBuffers(handle, 8), ZA_ERR_ACQUIRING);
    EXPECT_EQ(zaWaitForNewMode(handle, 0), ZA_ERR_TIMEOUT);

    Feed(FieldsBlock({5, 6}));
    FIELDINFO info{2, uint16_t(sizeof(FIELDINFO)), 0, 0, 0, 0, 0, 0, 0, 0.0f, 0};
    ASSERT_EQ(zaWaitForFieldEx(handle, 5000, &info), ZA_OK);
    EXPECT_EQ(info.fieldNumber, 5u); // the oldest, still queued
    EXPECT_EQ(info.windowWidth, uint16_t(kHfield));
    EXPECT_EQ(zaWaitForNewMode(handle, 0), ZA_OK); // the first field of the newest mode came
    ExpectField(NextField(), 5);
    ExpectField(NextField(), 6);

    // Empty queue: 9 with a null field and the event reset.
    FLD* none = reinterpret_cast<FLD*>(this);
    EXPECT_EQ(zaAcquireField(handle, &none), ZA_ERR_NO_IMAGE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(zaIsFieldReady(handle), ZA_ERR_NO_IMAGE);
    EXPECT_EQ(zaWaitForField(handle, 0), ZA_ERR_TIMEOUT);

    Feed(FieldsBlock({7}));
    ExpectField(NextField(), 7);
    EXPECT_EQ(zaGetFieldInfo(handle, &info), ZA_OK);
    EXPECT_EQ(info.fieldNumber, 7u);

    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
    EXPECT_EQ(zaIsAcquisition(handle), 0);
    EXPECT_EQ(zaWaitForField(handle, 0), ZA_ERR_NOT_ACQUIRING);
    EXPECT_EQ(h()->link->runtime->field.slots, nullptr); // the worker freed its fields
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);         // the last run's word

    // A restart streams again.
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    Feed(FieldsBlock({8}));
    ExpectField(NextField(), 8);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

TEST_F(Acquisition, AResetDropsQueuedFields) {
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    Feed(FieldsBlock({1, 2}));
    ExpectField(NextField(), 1);
    ASSERT_EQ(zaResetFieldBuffersQueue(handle), ZA_OK);
    FLD* field = nullptr;
    EXPECT_EQ(zaAcquireField(handle, &field), ZA_ERR_NO_IMAGE);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

TEST_F(Acquisition, AFailedStartLeavesNothingRunning) {
    struct Case {
        const char* name;
        uint32_t slots;
        int32_t videoFailure;
        bool unpack;
        int32_t expected;
    };
    const Case cases[] = {
        {"no field slots", 0, 0, true, ZA_ERR_INVALID_ARGUMENT},
        {"stream does not start", 4, ZA_ERR_TRANSFER, true, ZA_ERR_TRANSFER},
        {"no packet step", 4, 0, false, ZA_ERR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(zaSetNumberFieldBuffers(handle, c.slots), ZA_OK);
        fake.videoFailure = c.videoFailure;
        family().U12_16 = c.unpack ? Widen : nullptr;
        EXPECT_EQ(zaStartAcquisition(handle), c.expected);
        EXPECT_EQ(zaIsAcquisition(handle), 0);
        EXPECT_EQ(h()->link->runtime->acquisition.worker, nullptr);
    }
    fake.videoFailure = 0;
    family().U12_16 = Widen;
    ASSERT_EQ(zaSetNumberFieldBuffers(handle, 4), ZA_OK);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK); // nothing was left half-started
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

TEST_F(Acquisition, AnUnpluggedCameraEndsTheWorker) {
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    fake.gone = 1;
    EXPECT_TRUE(w5test::WaitUntil([&] { return zaIsAcquisition(handle) == 0; }));
    EXPECT_EQ(zaWaitForField(handle, 0), ZA_ERR_NOT_ACQUIRING);
    EXPECT_EQ(zaStopAcquisition(handle), 1); // the worker ended with the presence error
    fake.gone = 0;
}

TEST_F(Acquisition, FailedTransfersAreSkippedAndABrokenStreamEndsTheWorker) {
    fake.failedTransfers = 3; // e.g. an overflow: the worker takes them and goes on
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    Feed(FieldsBlock({1}));
    ExpectField(NextField(), 1);

    fake.failedTransfers = 1 << 30; // a stalled endpoint fails every transfer
    EXPECT_TRUE(w5test::WaitUntil([&] { return zaIsAcquisition(handle) == 0; }));
    EXPECT_EQ(zaWaitForField(handle, 0), ZA_ERR_NOT_ACQUIRING);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_ERR_NO_IMAGE); // the worker's end code
    fake.failedTransfers = 0;
}

TEST_F(Acquisition, AStopThatTimesOutGives10AndStartsNoSecondWorker) {
    family().WorkerThread = StuckWorker;
    releaseStuck = false;
    w5clock::UseVirtualClock(true);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_ERR_TIMEOUT);       // 31 waits of 10 s, in virtual time
    EXPECT_EQ(h()->link->runtime->acquisition.worker, nullptr); // forgotten
    EXPECT_EQ(zaStopAcquisition(handle), ZA_ERR_TIMEOUT);       // the word of the last run
    EXPECT_EQ(zaStartAcquisition(handle), ZA_ERR_ACQUIRING);
    releaseStuck = true;
    EXPECT_TRUE(
        w5test::WaitUntil([&] { return Shared(h()->link->runtime->acquisition.workerLive).load() == 0; }));
    w5clock::UseVirtualClock(false);
    cam()->acquisitionRunning = 0;
}

TEST_F(Acquisition, CloseStopsTheAcquisitionItsHandleStarted) {
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK);
    Feed(FieldsBlock({3}));
    ExpectField(NextField(), 3);
    // TearDown closes while the worker runs.
}

} // namespace
