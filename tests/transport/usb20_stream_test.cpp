// Streaming from simulated USB 2.0 cameras through the streaming glue and the USB streaming
// ring: scrambled fields arrive whole and in order, and the library's descrambling gives the
// camera's samples back; the bus-test pattern checks clean and counts the words a damaged
// transfer breaks; an unplug ends the wait with an error within its time-out. Waits run on
// the real clock here: a hang would show as a time-out.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/unpack_grouped.h"
#include "families/ze/ze_scramble.h"
#include "transport/stream_area.h"
#include "transport/streaming_glue.h"
#include "transport/usb20/usb20_transport.h"
#include "transport/usb20_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace usb20test {
namespace {

using w5sim::StreamFormat;
using w5sim::Usb2Camera;

constexpr DWORD kWaitMs = 5000;
constexpr uint32_t kSerial = 0x00020031;
constexpr uint32_t kPacketsPerTransfer = 8;

class Usb20RingStream : public Usb20Bed {
  protected:
    void SetUp() override {
        Usb20Bed::SetUp();
        w5clock::UseVirtualClock(false);
        w5sim::Usb2CameraConfig config = Ready(kSerial);
        config.scene = false; // the stream carries the test's own format
        cam = add(config);
    }
    void TearDown() override {
        for (HANDLE h : handles)
            EXPECT_EQ(zaUninitialize(h), 0);
        Usb20Bed::TearDown();
    }

    DeviceHandle* openCamera(uint32_t transfers, bool largePackets) {
        HANDLE handle = W5_NO_DEVICE;
        if (zaInitialize(nullptr, kSerial, &handle) != ZA_OK) return nullptr;
        handles.push_back(handle);
        DeviceHandle* h = ToDevice(handle);
        h->camera->packetsPerTransfer = kPacketsPerTransfer;
        h->camera->transferCount = transfers;
        h->camera->largePacket = largePackets;
        Usb20Of(h).largePacket = largePackets;
        EXPECT_TRUE(SelectAlternate(Usb20Of(h), StreamingAlternate(Usb20Of(h))));
        return h;
    }
    void setFormat(const StreamFormat& f) {
        sim(cam, [&](Usb2Camera& c) { c.stream.format = f; });
    }

    // Waits and takes until `fields` whole fields have arrived or a call fails; checks each
    // field's layout and hands its descrambled payload to `check`.
    struct Received {
        std::vector<uint32_t> numbers;
        int32_t waitResult = ZA_OK;
        int32_t takeResult = ZA_OK;
    };
    template <typename Check> Received receive(DeviceHandle* h, const StreamFormat& f, size_t fields, Check check) {
        Received r;
        const uint32_t packet = h->camera->m_maxBytesInPacket;
        const size_t payload = w5sim::usb2PayloadLength(f);
        const size_t blockSize = 16 + payload + 2;
        std::vector<uint8_t> block;
        while (r.numbers.size() < fields) {
            r.waitResult = zaWaitForImage(h, h->camera, kWaitMs);
            if (r.waitResult != ZA_OK) break;
            void* image = nullptr;
            r.takeResult = zaAcquireFirstImage(h, h->camera, &image);
            if (r.takeResult != ZA_OK) break;
            const auto* data = static_cast<const uint8_t*>(image);
            const uint32_t length = h->link->stream->currentLength;
            block.insert(block.end(), data, data + length);
            if (block.size() < blockSize) {
                EXPECT_EQ(length, h->camera->m_maxBufferSize) << "a short transfer ends a field";
                continue;
            }
            EXPECT_EQ(block.size(), blockSize);
            uint32_t packets = 0, number = 0;
            std::memcpy(&packets, &block[0], 4);
            std::memcpy(&number, &block[12], 4);
            EXPECT_EQ(packets, (blockSize + packet - 1) / packet);
            EXPECT_EQ(block[8], f.bitsPerSample | 0x10);
            EXPECT_EQ(block[10] | block[11] << 8, 0xDEDA);
            EXPECT_EQ(block[16 + payload] | block[17 + payload] << 8, 0xF000);
            // Room for the descrambling's whole last packet, as in the transfer memory.
            block.resize(blockSize + packet);
            ze_Descramble(std::span(block).subspan(16), uint32_t(payload + 16), packet, packet - 16);
            check(number, std::span<const uint8_t>(block.data() + 16, payload));
            r.numbers.push_back(number);
            block.clear();
        }
        return r;
    }
    int32_t start(DeviceHandle* h) { return zaStartImageStreaming(h, h->camera, kPacketsPerTransfer, 9, 0, 10); }
    int32_t stop(DeviceHandle* h) { return zaStopImageStreaming(h, h->camera); }

    int cam = -1;
    std::vector<HANDLE> handles;
};

bool Consecutive(const std::vector<uint32_t>& numbers) {
    for (size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[0] + i) return false;
    return true;
}

// The counting scene: sample i of field k is (k + i) mod 2^bits.
void ExpectCounting(const StreamFormat& f, uint32_t number, std::span<const uint8_t> payload) {
    const size_t n = size_t(f.width) * f.height;
    std::vector<uint16_t> samples(UnpackedBufferBytes(2 * n) / 2 + 8);
    if (f.bitsPerSample == 8) {
        std::copy_n(payload.begin(), n, samples.begin());
    } else {
        // The unpacker's output must be 16-byte aligned.
        auto* out = reinterpret_cast<uint8_t*>(samples.data());
        out += (16 - reinterpret_cast<uintptr_t>(out) % 16) % 16;
        ASSERT_TRUE(UnpackGrouped_C(f.bitsPerSample, payload, std::span(out, 2 * n + 32), 2 * n));
        std::memcpy(samples.data(), out, 2 * n);
    }
    const uint32_t mask = (1u << f.bitsPerSample) - 1;
    for (size_t i = 0; i < n; ++i)
        if (samples[i] != ((number + i) & mask)) {
            ADD_FAILURE() << "field " << number << " sample " << i << ": " << samples[i];
            return;
        }
}

TEST_F(Usb20RingStream, DescrambledFieldsEqualTheCamerasSamplesOverManyLapsOfTheRing) {
    struct Case {
        unsigned bits;
        bool largePackets;
        uint32_t transfers;
    } cases[] = {{8, false, 8}, {12, false, 13}, {10, true, 8}, {8, true, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, large packets " << c.largePackets << ", "
                                          << c.transfers << " transfers");
        const StreamFormat f{100, 60, c.bits, true};
        setFormat(f);
        DeviceHandle* h = openCamera(c.transfers, c.largePackets);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(start(h), ZA_OK);
        EXPECT_EQ(h->camera->m_maxBytesInPacket, c.largePackets ? 1024u : 512u);
        Received r = receive(h, f, 40, [&](uint32_t number, std::span<const uint8_t> payload) {
            ExpectCounting(f, number, payload);
        });
        EXPECT_EQ(r.waitResult, ZA_OK);
        EXPECT_EQ(r.takeResult, ZA_OK);
        EXPECT_EQ(r.numbers.size(), 40u);
        EXPECT_TRUE(Consecutive(r.numbers));
        EXPECT_EQ(stop(h), ZA_OK);
        EXPECT_EQ(h->link->stream->start, nullptr);
        EXPECT_FALSE(sim(cam, [](Usb2Camera& cam) { return cam.stream.flowing; }));
        handles.erase(std::find(handles.begin(), handles.end(), h));
        EXPECT_EQ(zaUninitialize(h), 0);
    }
}

TEST_F(Usb20RingStream, TheBusPatternChecksCleanAndCountsTheWordsOfADamagedTransfer) {
    struct Case {
        unsigned damaged;
        bool down;
    } cases[] = {{0, false}, {0, true}, {3, false}, {5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.damaged << " damaged words, down " << c.down);
        DeviceHandle* h = openCamera(8, false);
        ASSERT_NE(h, nullptr);
        sim(cam, [&](Usb2Camera& cam) {
            cam.busPattern.down = c.down;
            cam.busPattern.damagedWords = c.damaged;
            cam.busPattern.damagedTransfers = 1;
        });
        ASSERT_EQ(zaStartDataStreaming(h, h->camera, kPacketsPerTransfer, 9, 0, 10), ZA_OK);
        BusPatternCheck check;
        uint32_t errors = 0;
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(zaWaitForImage(h, h->camera, kWaitMs), ZA_OK);
            void* image = nullptr;
            ASSERT_EQ(zaAcquireFirstImage(h, h->camera, &image), ZA_OK);
            ASSERT_EQ(h->link->stream->currentLength, h->camera->m_maxBufferSize);
            errors += ze_CheckBusPattern(
                check, std::span(static_cast<const uint8_t*>(image), h->camera->m_maxBufferSize), 512);
        }
        EXPECT_EQ(errors, c.damaged);
        EXPECT_EQ(check.down, c.down);
        EXPECT_EQ(zaStopDataStreaming(h, h->camera), ZA_OK);
        handles.erase(std::find(handles.begin(), handles.end(), h));
        EXPECT_EQ(zaUninitialize(h), 0);
    }
}

TEST_F(Usb20RingStream, UnplugDuringAcquisitionGivesAnErrorWithinTheTimeOut) {
    const StreamFormat f{64, 32, 8, true};
    setFormat(f);
    DeviceHandle* h = openCamera(8, false);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(start(h), ZA_OK);
    ASSERT_EQ(receive(h, f, 3, [](uint32_t, std::span<const uint8_t>) {}).numbers.size(), 3u);
    bed.unplugUsb2(cam);
    // What the camera sent before stays readable until the wait tells that it is gone.
    int32_t wait = ZA_OK;
    for (int i = 0; i < 20 && wait == ZA_OK; ++i) {
        wait = zaWaitForImage(h, h->camera, kWaitMs);
        void* image = nullptr;
        if (wait == ZA_OK) static_cast<void>(zaAcquireFirstImage(h, h->camera, &image));
    }
    EXPECT_EQ(wait, 1);
    clearRequests(cam);
    EXPECT_EQ(stop(h), ZA_OK);
    EXPECT_TRUE(requests(cam).empty()); // no stop request to a camera that is gone
}

// A camera that is gone before the start: the ring starts anyway, as the USB 2.0 transport
// does, and the first wait tells.
TEST_F(Usb20RingStream, AStartWhoseSubmitsFailReportsTheCameraGoneAtTheFirstWait) {
    DeviceHandle* h = openCamera(8, false);
    ASSERT_NE(h, nullptr);
    bed.unplugUsb2(cam);
    EXPECT_NE(start(h), ZA_OK); // the stream switches cannot reach the camera
    EXPECT_EQ(h->link->stream->start, nullptr);
    ASSERT_EQ(CalculateResourcesUSB20(h, h->camera, 0), ZA_OK);
    ASSERT_EQ(InitResourcesUSB20(h, h->camera, 0, 0, 0), ZA_OK);
    EXPECT_EQ(StartImageAcquisitionUSB20(h, h->camera, 0), ZA_OK);
    EXPECT_EQ(zaWaitForImage(h, h->camera, kWaitMs), 1);
    EXPECT_EQ(stop(h), ZA_OK);
}

} // namespace
} // namespace usb20test
