// Streaming from simulated USB 3.0 cameras through the streaming glue and the USB streaming
// ring: every byte in order over many laps of the ring, buffers that stay as handed out
// until the next take, stop and restart, and stalls, overflows and unplugs that end in an
// error within the wait's time-out. Waits run on the real clock here: a hang would show
// as a time-out.
#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "sensors/usb30/sal.h"
#include "support/address_sanitizer.h"
#include "transport/streaming_glue.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30/usb30_transport.h"
#include "transport/usb30_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"
#include "transport/stream_area.h"

namespace usb30test {
namespace {

using w5sim::StreamFault;
using w5sim::StreamFormat;
using w5sim::StreamPace;

constexpr DWORD kWaitMs = 5000;
constexpr uint32_t kPacketsPerTransfer = 4;
constexpr uint16_t kField8Bit = 8;             // FPGA register 8: mode-ring slot 0, 8-bit samples
const StreamFormat kFormat{100, 60, 8, false}; // 6018 bytes a field: 2 transfers of 4 KB, 3 of 2 KB

bool WriteFpga(Usb30Device& d, uint32_t address, uint16_t value) {
    const uint8_t word[2] = {uint8_t(value), uint8_t(value >> 8)};
    return WriteSPI(d, address, word, 2, kSpiFpga, 0) == 0;
}

// The sensor layer's own start of a free-running stream (trigger set-up, streaming and
// acquisition, each sensor as its driver programs it), after the mode application's write of
// FPGA register 8. The sensor layer's stop is the camera's own.
int32_t VideoOn(DeviceHandle* h, int32_t unused, _CAMERA* cam) {
    if (!WriteFpga(Usb30Of(h), 8, kField8Bit)) return ZA_ERR_WRITE;
    return SAL_ZG_W5API_StartVideoStream(h, unused, cam);
}

uint32_t FieldBlock(const StreamFormat& f) {
    return 16 + f.width * f.height + 2;
}

class Usb30RingStream : public Usb30Bed {
  protected:
    void SetUp() override {
        Usb30Bed::SetUp();
        w5clock::UseVirtualClock(false);
        ASSERT_TRUE(bed.setStreamFormat(oldCam, kFormat));
        ASSERT_TRUE(bed.setStreamFormat(newCam, kFormat));
    }
    void TearDown() override {
        for (HANDLE h : handles)
            EXPECT_EQ(zaUninitialize(h), 0);
        Usb30Bed::TearDown();
    }

    // Opens through the library, as a family would set the ring's sizes.
    DeviceHandle* open(uint32_t serial, uint32_t transfers) {
        HANDLE handle = W5_NO_DEVICE;
        if (zaInitialize(nullptr, serial, &handle) != ZA_OK) return nullptr;
        handles.push_back(handle);
        DeviceHandle* h = ToDevice(handle);
        h->sensorOps.StartVideoStream = VideoOn;
        h->camera->packetsPerTransfer = kPacketsPerTransfer;
        h->camera->transferCount = transfers;
        return h;
    }
    void close(DeviceHandle* h) {
        handles.erase(std::find(handles.begin(), handles.end(), h));
        EXPECT_EQ(zaUninitialize(h), 0);
    }
    int32_t start(DeviceHandle* h) {
        return zaStartImageStreaming(h, h->camera, kPacketsPerTransfer, 9, 0, 10);
    }
    int32_t stop(DeviceHandle* h) { return zaStopImageStreaming(h, h->camera); }
    size_t urbsWaiting(int camera) {
        return bed.withCamera(camera, [](w5sim::Usb3Camera& c) { return c.port.waiting.size(); });
    }

    // Waits and takes until `fields` whole fields have arrived or a call fails. Each field
    // starts a fresh transfer and fills whole transfers but its last; its samples count on
    // from its number. A buffer handed out must read the same until the next take.
    struct Received {
        std::vector<uint32_t> numbers;
        int32_t waitResult = ZA_OK;
        int32_t takeResult = ZA_OK;
        uint32_t changedBuffers = 0;
    };
    Received receive(DeviceHandle* h, size_t fields) {
        Received r;
        const uint32_t transferSize = h->camera->m_maxBufferSize;
        const uint32_t blockSize = FieldBlock(kFormat);
        std::vector<uint8_t> block, handedOut;
        const uint8_t* last = nullptr;
        while (r.numbers.size() < fields) {
            r.waitResult = zaWaitForImage(h, h->camera, kWaitMs);
            if (r.waitResult != ZA_OK) break;
            if (last != nullptr && std::memcmp(last, handedOut.data(), handedOut.size()) != 0)
                ++r.changedBuffers;
            void* image = nullptr;
            r.takeResult = zaAcquireFirstImage(h, h->camera, &image);
            if (r.takeResult != ZA_OK) break;
            last = static_cast<const uint8_t*>(image);
            const uint32_t length = h->link->stream->currentLength;
            handedOut.assign(last, last + length);
            block.insert(block.end(), last, last + length);
            EXPECT_LE(block.size(), blockSize);
            if (block.size() < blockSize) {
                EXPECT_EQ(length, transferSize) << "a short transfer ends a field";
                continue;
            }
            uint32_t number = 0;
            std::memcpy(&number, &block[12], 4);
            EXPECT_EQ(block[0] | block[1] << 8, 0xFE01);
            EXPECT_EQ(block[10] | block[11] << 8, 0xDEDA);
            for (uint32_t i = 0; i < kFormat.width * kFormat.height; ++i)
                if (block[16 + i] != uint8_t(number + i)) {
                    ADD_FAILURE() << "field " << number << " byte " << i;
                    break;
                }
            EXPECT_EQ(block[blockSize - 2] | block[blockSize - 1] << 8, 0xFFF0);
            r.numbers.push_back(number);
            block.clear();
        }
        return r;
    }
    static bool Consecutive(const std::vector<uint32_t>& numbers) {
        for (size_t i = 1; i < numbers.size(); ++i)
            if (numbers[i] != numbers[0] + i) return false;
        return true;
    }

    std::vector<HANDLE> handles;
};

TEST_F(Usb30RingStream, EveryByteArrivesInOrderOverManyLapsOfTheRing) {
    struct Case {
        int camera;
        uint32_t serial, transfers;
    } cases[] = {{newCam, kNewSerial, 2}, {newCam, kNewSerial, 8}, {oldCam, kOldSerial, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "camera " << c.serial << ", " << c.transfers << " transfers");
        DeviceHandle* h = open(c.serial, c.transfers);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(start(h), ZA_OK);
        EXPECT_EQ(h->camera->m_maxBufferSize, kPacketsPerTransfer * (c.camera == newCam ? 1024u : 512u));
        Received r = receive(h, 150);
        EXPECT_EQ(r.waitResult, ZA_OK);
        EXPECT_EQ(r.takeResult, ZA_OK);
        EXPECT_EQ(r.changedBuffers, 0u);
        EXPECT_TRUE(Consecutive(r.numbers));
        EXPECT_EQ(stop(h), ZA_OK);
        EXPECT_EQ(h->link->stream->start, nullptr);
        close(h);
    }
}

TEST_F(Usb30RingStream, StopCancelsTheTransfersInFlightAndARestartStreamsOn) {
    DeviceHandle* h = open(kNewSerial, 4);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(bed.setStreamPace(newCam, StreamPace::VirtualTime, 10));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(start(h), ZA_OK);
        EXPECT_EQ(urbsWaiting(newCam), 2u); // no field is due: both transfers stay in flight
        bed.advanceStreamClock(newCam, 100000);
        Received r = receive(h, 1);
        ASSERT_EQ(r.numbers.size(), 1u);
        EXPECT_EQ(stop(h), ZA_OK);
        EXPECT_EQ(urbsWaiting(newCam), 0u);
        EXPECT_FALSE(bed.streamStatus(newCam).acquiring);
        EXPECT_EQ(Usb30Of(h).ring.records, nullptr);
    }
    ASSERT_TRUE(bed.setStreamPace(newCam, StreamPace::HostReads));
    ASSERT_EQ(start(h), ZA_OK);
    Received r = receive(h, 30);
    EXPECT_EQ(r.numbers.size(), 30u);
    EXPECT_TRUE(Consecutive(r.numbers));
    EXPECT_EQ(stop(h), ZA_OK);
}

// A transfer that fails reaches the consumer at once; a restart clears a halted endpoint.
TEST_F(Usb30RingStream, StallAndOverflowGiveAnErrorWithinTheTimeOutAndARestartStreamsOn) {
    for (StreamFault fault : {StreamFault::Stall, StreamFault::Overflow}) {
        SCOPED_TRACE(fault == StreamFault::Stall ? "stall" : "overflow");
        DeviceHandle* h = open(kNewSerial, 4);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(start(h), ZA_OK);
        bed.failStream(newCam, fault, 5);
        Received r = receive(h, 100);
        EXPECT_EQ(r.waitResult, ZA_ERR_NO_IMAGE); // failed, the camera still there
        EXPECT_LE(r.numbers.size(), 3u);
        void* image = &r;
        EXPECT_EQ(zaAcquireFirstImage(h, h->camera, &image), ZA_ERR_TRANSFER);
        EXPECT_EQ(image, nullptr);
        EXPECT_EQ(stop(h), ZA_OK);

        ASSERT_EQ(start(h), ZA_OK);
        r = receive(h, 10);
        EXPECT_EQ(r.numbers.size(), 10u) << r.waitResult << " " << r.takeResult;
        EXPECT_TRUE(Consecutive(r.numbers));
        EXPECT_EQ(stop(h), ZA_OK);
        close(h);
    }
}

TEST_F(Usb30RingStream, UnplugGivesAnErrorWithinTheTimeOutAndTheReplugedCameraStreams) {
    for (bool byFault : {true, false}) {
        SCOPED_TRACE(byFault ? "unplugged by a transfer" : "cable pulled between transfers");
        DeviceHandle* h = open(kNewSerial, 4);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(start(h), ZA_OK);
        ASSERT_EQ(receive(h, 3).numbers.size(), 3u);
        if (byFault)
            bed.failStream(newCam, StreamFault::Unplug, 2);
        else
            bed.unplug(newCam);
        // The wait tells that the camera is gone, or a take that cannot give its buffer back
        // fails; what the camera sent before stays readable until the wait tells.
        Received r = receive(h, 100);
        EXPECT_TRUE(r.waitResult == 1 || r.takeResult == ZA_ERR_TRANSFER)
            << r.waitResult << " " << r.takeResult;
        int32_t wait = r.waitResult;
        for (int i = 0; i < 4 && wait == ZA_OK; ++i) {
            void* image = nullptr;
            wait = zaWaitForImage(h, h->camera, kWaitMs);
            if (wait == ZA_OK) static_cast<void>(zaAcquireFirstImage(h, h->camera, &image)); // drains what came before
        }
        EXPECT_EQ(wait, 1);
        EXPECT_TRUE(bed.unplugged(newCam));
        bed.clearRequests(newCam);
        EXPECT_EQ(stop(h), ZA_OK);
        EXPECT_TRUE(bed.requests(newCam).empty()); // no stop request to a camera that is gone
        close(h);
        EXPECT_EQ(UsbUsage(), 0);

        newCam = bed.addUsb3Camera(NewCamera());
        ASSERT_TRUE(bed.setStreamFormat(newCam, kFormat));
        h = open(kNewSerial, 4);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(start(h), ZA_OK);
        r = receive(h, 5);
        EXPECT_EQ(r.numbers.size(), 5u);
        EXPECT_EQ(stop(h), ZA_OK);
        close(h);
    }
}

TEST_F(Usb30RingStream, AStartThatCannotSubmitFailsAndLeavesNothingBehind) {
    DeviceHandle* h = open(kNewSerial, 4);
    ASSERT_NE(h, nullptr);
    bed.unplug(newCam);
    EXPECT_EQ(start(h), ZA_ERR_TRANSFER);
    EXPECT_EQ(Usb30Of(h).ring.records, nullptr);
    EXPECT_EQ(h->link->stream->start, nullptr);
    void* image = &handles;
    EXPECT_EQ(zaAcquireFirstImage(h, h->camera, &image), ZA_ERR_NO_IMAGE);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(zaWaitForImage(h, h->camera, kWaitMs), 1);
}

// Neither has a caller in the library: a transfer of one's own into a ring record, an abort
// that reclaims only its endpoint's transfers, and a reset that does nothing.
TEST_F(Usb30RingStream, BeginDataXferSubmitsOneTransferAndAbortReclaimsItsEndpoint) {
    DeviceHandle* h = open(kNewSerial, 4);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(bed.setStreamPace(newCam, StreamPace::VirtualTime, 10));
    ASSERT_EQ(start(h), ZA_OK); // two transfers in flight, no field due
    UsbStreamRing& ring = Usb30Of(h).ring;
    bed.clearRequests(newCam);
    Reset30(h, 0x81);
    EXPECT_TRUE(bed.requests(newCam).empty());
    EXPECT_EQ(Abort30(h, 0x82), ZA_OK);
    EXPECT_EQ(urbsWaiting(newCam), 2u);
    EXPECT_EQ(Abort30(h, 0x81), ZA_OK);
    EXPECT_EQ(urbsWaiting(newCam), 0u);
    EXPECT_EQ(ring.records[0].overlapped.busy.load() | ring.records[1].overlapped.busy.load(), 0u);

    _SINGLE_TRANSFER& r = ring.records[2];
    std::vector<uint8_t> own(ring.transferSize);
    EXPECT_EQ(BeginDataXfer30(h, &r, own.data(), int(own.size()), &ring.records[3].overlapped), 0);
    EXPECT_EQ(BeginDataXfer30(h, &r, own.data(), 0, &r.overlapped), 0);
    EXPECT_EQ(BeginDataXfer30(h, &r, nullptr, int(own.size()), &r.overlapped), 0);
    EXPECT_EQ(urbsWaiting(newCam), 0u);
    ASSERT_EQ(BeginDataXfer30(h, &r, own.data(), int(own.size()), &r.overlapped), 1);
    EXPECT_EQ(urbsWaiting(newCam), 1u);
    bed.advanceStreamClock(newCam, 100000);
    ASSERT_EQ(WaitUsbTransfer(r.overlapped, kWaitMs), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(r.overlapped.status.load(), LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(r.overlapped.actualLength.load(), int32_t(own.size()));
    EXPECT_EQ(own[0] | own[1] << 8, 0xFE01); // the field's header, in our buffer
    EXPECT_EQ(stop(h), ZA_OK);
}

// The camera's transfers bring the ring's pages in. A start that touched them all first held
// every start of a W5-U3-E5 (126 transfers of 1 MB, 150 MB with the reserve) for up to seconds
// where page faults are slow, before the camera was asked to send.
TEST_F(Usb30RingStream, AStartLeavesTheRingsPagesToTheTransfers) {
    // Under the address sanitiser the stream blocks come from its heap, zeroed by hand.
    if (AddressSanitizerRuns())
        GTEST_SKIP() << "stream blocks on the sanitiser's heap";
    constexpr uint32_t kE5Transfers = 126, kE5PacketsPerTransfer = 1024;
    DeviceHandle* h = open(kNewSerial, kE5Transfers);
    ASSERT_NE(h, nullptr);
    h->camera->packetsPerTransfer = kE5PacketsPerTransfer;
    ASSERT_TRUE(bed.setStreamPace(newCam, StreamPace::VirtualTime, 10)); // nothing is sent yet
    const auto minorFaults = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return uint64_t(u.ru_minflt);
    };
    const uint64_t before = minorFaults();
    ASSERT_EQ(zaStartImageStreaming(h, h->camera, kE5PacketsPerTransfer, 9, 0, 10), ZA_OK);
    const uint64_t faults = minorFaults() - before;
    const StreamArea& area = *h->link->stream;
    const uint64_t ringPages = uint64_t(area.end - area.start) / uint64_t(sysconf(_SC_PAGESIZE));
    EXPECT_GT(ringPages, 30000u);
    EXPECT_LT(faults, ringPages / 10);
    EXPECT_EQ(stop(h), ZA_OK);
}

TEST_F(Usb30RingStream, RingSizesBeyondTheTransportsLimitsAreRefused) {
    struct Case {
        uint32_t packets, transfers;
        int32_t result;
    } cases[] = {{0, 4, ZA_ERR_INVALID_ARGUMENT},
                 {kPacketsPerTransfer, 1, ZA_ERR_INVALID_ARGUMENT},
                 {kPacketsPerTransfer, kMaxStreamBuffers + 1, ZA_ERR_INVALID_ARGUMENT},
                 {0x200000, 4, ZA_ERR_INVALID_ARGUMENT}, // 2 GB a transfer
                 {kPacketsPerTransfer, kMaxStreamBuffers, ZA_OK}};
    DeviceHandle* h = open(kNewSerial, 4);
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.packets << " packets, " << c.transfers << " transfers");
        h->camera->packetsPerTransfer = c.packets;
        h->camera->transferCount = c.transfers;
        EXPECT_EQ(start(h), c.result);
        EXPECT_EQ(Usb30Of(h).ring.records != nullptr, c.result == ZA_OK);
        EXPECT_EQ(stop(h), ZA_OK);
    }
}

} // namespace
} // namespace usb30test
