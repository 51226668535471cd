// The streaming glue over a transport that records its slot calls: the order of the start,
// the undoing of a partial start, the stop that spares an unplugged camera, and the
// mapping of transport waits to status codes. Then the virtual camera's slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context_object.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "transport/streaming_glue.h"
#include "platform/pal.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "transport/stream_area.h"

namespace {

// What the fake transport does and what it was asked.
struct Script {
    // Names in the order the slots ran. Tests compare the whole list, so a surplus call fails them
    // just as a missing or misplaced one does.
    std::vector<std::string> calls;
    std::string failing; // the slot that answers `failure`
    int32_t failure = 0;
    int32_t waitResult = 0;
    int32_t present = 0; // IsDeviceExist: 0 present, else gone
    uint32_t packetSize = 0;
    int32_t packetRead = 0;
};
// The slot lambdas capture nothing and find the running test's script through this pointer. SetUp
// points it at the fixture's member and TearDown clears it, so slots may run only between the two.
Script* script = nullptr;

// The call is recorded before the answer is chosen, so the slot that fails still appears in the
// expected lists.
int32_t Slot(const char* name) {
    script->calls.push_back(name);
    return script->failing == name ? script->failure : ZA_OK;
}

// The handle keeps only the address of the link, which stays the caller's and must outlive the
// handle.
DeviceHandle* FakeHandle(DevLinkEntry& link) {
    DeviceHandle* h = NewDeviceHandle();
    h->signature = kHandleSignature;
    h->link = &link;
    TransportTable& t = h->ops;
    t.CalculateResources = [](DeviceHandle*, _CAMERA*, uint32_t) { return Slot("Calculate"); };
    t.InitResources = [](DeviceHandle*, _CAMERA*, int32_t, uint32_t, uint32_t) { return Slot("Init"); };
    t.StartImageAcquisition = [](DeviceHandle*, _CAMERA*, uint32_t) { return Slot("Start"); };
    t.StopImageAcquisition = [](DeviceHandle*, _CAMERA*) { return Slot("Stop"); };
    t.FreeResources = [](DeviceHandle*, _CAMERA*) { return Slot("Free"); };
    t.StartVideoStream = [](DeviceHandle*, int32_t, _CAMERA*) { return Slot("VideoOn"); };
    t.StopVideoStream = [](DeviceHandle*) { return Slot("VideoOff"); };
    t.StartDataStream = [](DeviceHandle*, int32_t, _CAMERA*) { return Slot("DataOn"); };
    t.StopDataStream = [](DeviceHandle*) { return Slot("DataOff"); };
    // The image handed out is the handle's own address, a value the test can recognise. It is
    // stored even when the slot then answers a failure, so a null image after a failed take shows
    // that the glue dropped it.
    t.AcquireFirstImage = [](DeviceHandle* h, _CAMERA*) {
        h->link->stream->currentImage = reinterpret_cast<uint8_t*>(h);
        return Slot("Take");
    };
    // Answers from its own field instead of through Slot, since a wait has several results to tell
    // apart, not just success or one failure.
    t.WaitForImage = [](DeviceHandle*, _CAMERA*, uint32_t) {
        script->calls.push_back("Wait");
        return script->waitResult;
    };
    t.IsDeviceExist = [](DeviceHandle*) {
        script->calls.push_back("Exist");
        return script->present;
    };
    // The value is written even when the read is scripted to fail, so a test can check that the
    // glue ignores it. Register reads are not recorded in the calls.
    t.zaReadQlet = [](DeviceHandle*, uint32_t address, uint32_t* value) {
        if (address != kRegPacketSize) return int32_t(ZA_ERR_NOT_SUPPORTED);
        *value = script->packetSize;
        return script->packetRead;
    };
    return h;
}

class StreamingGlue : public ::testing::Test {
  protected:
    void SetUp() override {
        script = &s;
        h = FakeHandle(link);
        h->camera = &cam;
    }
    // The handle is closed while the script is still set, so a slot that runs during the close
    // still has somewhere to record.
    void TearDown() override {
        CloseDeviceHandle(h);
        script = nullptr;
    }
    using Calls = std::vector<std::string>;
    // Tests reset this by assigning a new Script, which keeps its address, so the global pointer
    // stays good.
    Script s;
    _CAMERA cam{};
    StreamArea stream{};
    DevLinkEntry link{.stream = &stream};
    DeviceHandle* h = nullptr;
};

// Each step undoes only what succeeded before it. A failing Calculate or Init is followed by
// nothing, a failing Start by Free, and a failing stream request by Stop and then Free.
TEST_F(StreamingGlue, StartRunsTheSlotsInOrderAndUndoesWhatAFailingStepLeft) {
    struct Case {
        bool data;
        const char* failing;
        Calls calls;
    } cases[] = {
        {false, "", {"Calculate", "Init", "Start", "VideoOn"}},
        {true, "", {"Calculate", "Init", "Start", "DataOn"}},
        {false, "Calculate", {"Calculate"}},
        {false, "Init", {"Calculate", "Init"}},
        {false, "Start", {"Calculate", "Init", "Start", "Free"}},
        {false, "VideoOn", {"Calculate", "Init", "Start", "VideoOn", "Stop", "Free"}},
        {true, "DataOn", {"Calculate", "Init", "Start", "DataOn", "Stop", "Free"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.data ? "data, " : "image, ") + "failing " + c.failing);
        s = Script{};
        s.failing = c.failing;
        s.failure = 13;
        auto start = c.data ? zaStartDataStreaming : zaStartImageStreaming;
        // The failing step's 13 must come back unchanged, although the undoing slots that run
        // after it answer ZA_OK.
        EXPECT_EQ(start(h, &cam, 4, 9, 0, 10), *c.failing ? 13 : ZA_OK);
        EXPECT_EQ(s.calls, c.calls);
    }
}

// Both edges are tried from each side: 2 and 33 buffers are refused before the first slot, 3 and
// 32 go through.
TEST_F(StreamingGlue, BufferCountsOutside3To32AndForeignHandlesCallNoSlot) {
    struct Case {
        uint32_t buffers;
        int32_t result;
    } cases[] = {{2, ZA_ERR_INVALID_ARGUMENT}, {33, ZA_ERR_INVALID_ARGUMENT}, {3, ZA_OK}, {32, ZA_OK}};
    for (const Case& c : cases) {
        s = Script{};
        EXPECT_EQ(zaStartImageStreaming(h, &cam, 4, 9, 0, c.buffers), c.result) << c.buffers;
        EXPECT_EQ(s.calls.empty(), c.result != ZA_OK) << c.buffers;
    }
    s = Script{};
    // The calls below use a valid count of 10, so ownership alone can refuse them.
    h->ownership = kOwnedElsewhere;
    EXPECT_EQ(zaStartImageStreaming(h, &cam, 4, 9, 0, 10), ZA_ERR_NOT_OWNER);
    EXPECT_EQ(zaWaitForImage(h, &cam, 200), ZA_ERR_NOT_OWNER);
    EXPECT_EQ(zaStopImageStreaming(h, &cam), ZA_ERR_NOT_OWNER);
    EXPECT_TRUE(s.calls.empty());
    // A handle that stands for no device gets its own code, not the one for a foreign owner.
    EXPECT_EQ(zaStartImageStreaming(static_cast<DeviceHandle*>(W5_NO_DEVICE), &cam, 4, 9, 0, 10),
              ZA_ERR_INVALID_HANDLE);
}

// Presence is asked first, and a nonzero answer drops only the VideoOff or DataOff request. Stop
// and Free still run to release what the host holds.
TEST_F(StreamingGlue, StopSendsNoStopRequestToACameraThatIsGone) {
    struct Case {
        bool data;
        int32_t present;
        Calls calls;
    } cases[] = {
        {false, 0, {"Exist", "VideoOff", "Stop", "Free"}},
        {true, 0, {"Exist", "DataOff", "Stop", "Free"}},
        {false, 1, {"Exist", "Stop", "Free"}},
    };
    for (const Case& c : cases) {
        s = Script{};
        s.present = c.present;
        // Stop fails in every case, yet Free must follow it and the 4 must still reach the caller.
        s.failing = "Stop";
        s.failure = 4;
        EXPECT_EQ((c.data ? zaStopDataStreaming : zaStopImageStreaming)(h, &cam), 4);
        EXPECT_EQ(s.calls, c.calls);
    }
}

// The presence answer decides only what a failed wait means: with 0 the result is ZA_ERR_NO_IMAGE,
// with 1 that same 1 is passed on.
TEST_F(StreamingGlue, WaitsTellATimeOutFromAFailureAndFromACameraThatIsGone) {
    struct Case {
        int32_t wait;
        int32_t present;
        int32_t result;
    } cases[] = {
        {0, 0, ZA_OK},
        {int32_t(WAIT_TIMEOUT), 0, ZA_ERR_TIMEOUT},
        {-1, 0, ZA_ERR_NO_IMAGE},
        {-1, 1, 1},
    };
    for (const Case& c : cases) {
        s = Script{};
        s.waitResult = c.wait;
        s.present = c.present;
        EXPECT_EQ(zaWaitForImage(h, &cam, 200), c.result) << c.wait << " " << c.present;
    }
}

TEST_F(StreamingGlue, ATakeHandsOutTheTransportsImageOrNull) {
    // Starts as a non-null pointer, so the null checks below prove that the call overwrites it on
    // failure.
    void* image = &cam;
    EXPECT_EQ(zaAcquireFirstImage(h, &cam, &image), ZA_OK);
    EXPECT_EQ(image, h);
    s.failing = "Take";
    s.failure = ZA_ERR_TRANSFER;
    EXPECT_EQ(zaAcquireFirstImage(h, &cam, &image), ZA_ERR_TRANSFER);
    EXPECT_EQ(image, nullptr);
    // An empty slot is reported as not supported instead of being called, and the image is nulled
    // here too.
    h->ops.AcquireFirstImage = nullptr;
    image = &cam;
    EXPECT_EQ(zaAcquireFirstImage(h, &cam, &image), ZA_ERR_NOT_SUPPORTED);
    EXPECT_EQ(image, nullptr);
}

// A packet size of 0 falls back to 2048 although the read succeeded. A failed read returns its
// error but still fills in 2048, so the caller has a usable size either way.
TEST_F(StreamingGlue, TheChunkSizeIsThePacketSizeOr2048) {
    struct Case {
        uint32_t packet;
        int32_t read;
        uint32_t size;
    } cases[] = {{1024, ZA_OK, 1024}, {0, ZA_OK, 2048}, {1024, ZA_ERR_READ, 2048}};
    for (const Case& c : cases) {
        s.packetSize = c.packet;
        s.packetRead = c.read;
        uint32_t size = 0;
        EXPECT_EQ(zaGetStreamingChunkSize(h, &size), c.read);
        EXPECT_EQ(size, c.size);
    }
    // No use of the camera is left counted, even after the failed read.
    EXPECT_EQ(cam.useCount, 0u);
}

// A camera of the library's own opening: the chunk size and the virtual camera's slots.
class Usb30OpenedCamera : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, kVirtualSerial, &handle), ZA_OK); }
    void TearDown() override { EXPECT_EQ(zaUninitialize(handle), ZA_OK); }
    HANDLE handle = W5_NO_DEVICE;
};

TEST_F(Usb30OpenedCamera, TheVirtualCameraStreamsImagesButHasNoDataPath) {
    DeviceHandle* h = ToDevice(handle);
    EXPECT_EQ(zaStartImageStreaming(h, h->camera, 4, 9, 0, 10), ZA_OK);
    EXPECT_EQ(zaStopImageStreaming(h, h->camera), ZA_OK);
    EXPECT_EQ(zaStartDataStreaming(h, h->camera, 4, 9, 0, 10), ZA_ERR_NOT_SUPPORTED);
    uint32_t size = 0;
    EXPECT_EQ(zaGetStreamingChunkSize(h, &size), ZA_OK);
    // Differs from the 2048 fallback, so a real size was found.
    EXPECT_EQ(size, 5200u);
    EXPECT_EQ(zaGetStreamingChunkSize(h, nullptr), ZA_ERR_INVALID_ARGUMENT);
}

} // namespace
