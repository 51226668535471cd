// The zg worker on simulated USB 3.0 cameras, through the za calls, the streaming glue and the
// USB streaming ring: every field the camera sends arrives whole and in order, also across
// the ring's end, for each sample format; an unplugged camera ends the acquisition within the
// waits' time-outs and, plugged in again, streams again; the bus-speed thread measures the
// stream; a field recorded as a raw block plays back through the virtual camera. Waits run on
// the real clock: a hang shows as a time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/family_selection.h"
#include "model_catalogue.h"
#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "families/packet_header.h"
#include "families/zg/zg_worker.h"
#include "image/raw_block.h"
#include "sensors/usb30/sal.h"
#include "support/wait.h"
#include "transport/usb30/usb30_spi.h"
#include "transport/usb30/usb30_transport.h"
#include "transport/usb30_fixture.h"
#include "w5api/w5status.h"
#include "w5api/za.h"

namespace usb30test {
namespace {

using w5sim::StreamFormat;
using w5sim::StreamPace;

constexpr DWORD kWaitMs = 5000;
constexpr uint32_t kTransfers = 9; // fields of 2, 4, 6 or 8 transfers keep crossing the ring's end
constexpr uint64_t kFieldPeriodUs = 100000;
constexpr uint8_t kModeSlot = 3;

bool WriteFpga(Usb30Device& d, uint32_t address, uint16_t value) {
    const uint8_t word[2] = {uint8_t(value), uint8_t(value >> 8)};
    return WriteSPI(d, address, word, 2, kSpiFpga, 0) == 0;
}

// The sensor layer's own start of a free-running stream (trigger set-up, streaming and
// acquisition, each sensor as its driver programs it), after the mode application's write of
// FPGA register 8: fields name mode-ring entry kModeSlot. The sensor layer's stop is the
// camera's own.
int32_t VideoOn(DeviceHandle* h, int32_t unused, _CAMERA* cam) {
    if (!WriteFpga(Usb30Of(h), 8, uint16_t(kModeSlot << 8 | 8))) return ZA_ERR_WRITE;
    return SAL_ZG_W5API_StartVideoStream(h, unused, cam);
}

// Sample i of field n in the camera's counting content, cut to the format's bits.
uint32_t Counted(const StreamFormat& f, uint32_t n, uint32_t i) {
    return (n + i) & ((1u << f.bitsPerSample) - 1);
}

class ZgStream : public Usb30Bed {
  protected:
    void SetUp() override {
        Usb30Bed::SetUp();
        w5clock::UseVirtualClock(false);
    }
    void TearDown() override {
        for (HANDLE h : handles)
            EXPECT_EQ(zaUninitialize(h), ZA_OK);
        Usb30Bed::TearDown();
    }

    // Opens the camera as a zg camera whose mode-ring entry describes the stream's format.
    HANDLE open(uint32_t serial, const StreamFormat& f) {
        HANDLE handle = W5_NO_DEVICE;
        if (zaInitialize(nullptr, serial, &handle) != ZA_OK) return W5_NO_DEVICE;
        handles.push_back(handle);
        DeviceHandle* h = ToDevice(handle);
        _CAMERA* cam = h->camera;
        DWORD model = 0;
        EXPECT_EQ(zaGetModelName(handle, &model), ZA_OK);
        cam->modelCode = model;
        cam->family = FAMILY_ZG;
        FamilyTableOf(h);
        h->sensorOps.StartVideoStream = VideoOn;
        cam->packetsPerTransferBlock = kZgMinPacketsPerTransfer;
        cam->transferCount = kTransfers;
        tXMODE& mode = cam->modeRing[kModeSlot];
        mode.mode.dwBinX = mode.mode.dwBinY = 1;
        mode.mode.dwRDO = f.bitsPerSample == 8 ? 0x8 : 0;
        mode.windowWidth = f.width;
        mode.windowHeight = f.height;
        mode.sequence = cam->modeSequence = 1;
        EXPECT_EQ(zaSetNumberFieldBuffers(handle, 4), ZA_OK);
        return handle;
    }
    // The camera sends fields of format f, one per kFieldPeriodUs of its stream clock, to an
    // acquisition started on it; W5_NO_DEVICE when a step fails.
    HANDLE acquire(int camera, uint32_t serial, const StreamFormat& f) {
        if (!bed.setStreamFormat(camera, f) ||
            !bed.setStreamPace(camera, StreamPace::VirtualTime, 1e6 / kFieldPeriodUs))
            return W5_NO_DEVICE;
        HANDLE handle = open(serial, f);
        if (handle == W5_NO_DEVICE || zaStartAcquisition(handle) != ZA_OK) return W5_NO_DEVICE;
        return handle;
    }
    void close(HANDLE handle) {
        handles.erase(std::find(handles.begin(), handles.end(), handle));
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }

    // Lets the camera send one field and checks it as the worker published it: its number
    // follows the last one and its samples are the camera's.
    void expectField(int camera, HANDLE handle, const StreamFormat& f, uint32_t& last) {
        bed.advanceStreamClock(camera, kFieldPeriodUs);
        ASSERT_EQ(zaWaitForField(handle, kWaitMs), ZA_OK);
        FLD* field = nullptr;
        ASSERT_EQ(zaAcquireField(handle, &field), ZA_OK);
        const uint32_t n = uint32_t(field->fieldNumber);
        if (last != UINT32_MAX) {
            EXPECT_EQ(n, last + 1);
        }
        last = n;
        EXPECT_EQ(field->flags, f.bitsPerSample | (f.packed ? kPacketPacked : 0u));
        if (f.packed) {
            // Groups of 16 samples: their high 8 bits one byte each come first.
            const auto* group = reinterpret_cast<const uint8_t*>(field->data);
            for (uint32_t i = 0; i < 16; ++i)
                ASSERT_EQ(group[i], Counted(f, n, i) >> (f.bitsPerSample - 8)) << "sample " << i;
            EXPECT_NE(field->second, nullptr);
            return;
        }
        const uint32_t samples = f.width * f.height;
        for (uint32_t i = 0; i < samples; ++i) {
            const uint32_t value =
                f.bitsPerSample == 8 ? reinterpret_cast<const uint8_t*>(field->data)[i] : field->data[i];
            ASSERT_EQ(value, Counted(f, n, i)) << "field " << n << " sample " << i;
        }
    }

    std::vector<HANDLE> handles;
};

TEST_F(ZgStream, EveryFieldArrivesWholeAndInOrderAcrossTheRingEnd) {
    const StreamFormat formats[] = {
        {400, 300, 8, false},  // SuperSpeed: 2 transfers; high speed: 4
        {400, 300, 12, false}, // 16-bit words
        {400, 300, 10, true},
        {401, 301, 12, true}, // a last group filled up
    };
    for (const int camera : {newCam, oldCam}) {
        for (const StreamFormat& f : formats) {
            SCOPED_TRACE(testing::Message() << "camera " << camera << ", " << f.bitsPerSample << " bits"
                                            << (f.packed ? " packed" : ""));
            HANDLE handle = acquire(camera, camera == newCam ? kNewSerial : kOldSerial, f);
            ASSERT_NE(handle, W5_NO_DEVICE);
            uint32_t last = UINT32_MAX;
            for (int i = 0; i < 12; ++i)
                expectField(camera, handle, f, last);
            EXPECT_EQ(zaWaitForNewMode(handle, 0), ZA_OK);
            EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
            close(handle);
        }
    }
}

TEST_F(ZgStream, AnUnpluggedCameraEndsTheAcquisitionAndStreamsAgainOncePluggedIn) {
    const StreamFormat f{400, 300, 8, false};
    HANDLE handle = acquire(newCam, kNewSerial, f);
    ASSERT_NE(handle, W5_NO_DEVICE);
    uint32_t last = UINT32_MAX;
    expectField(newCam, handle, f, last);

    bed.unplug(newCam);
    // Every call returns within its time-out while the worker notices and ends.
    const int32_t waited = zaWaitForField(handle, 1000);
    EXPECT_TRUE(waited == ZA_ERR_TIMEOUT || waited == ZA_ERR_NOT_ACQUIRING) << waited;
    EXPECT_TRUE(w5test::WaitUntil([&] { return zaIsAcquisition(handle) == 0; }));
    EXPECT_EQ(zaWaitForField(handle, 1000), ZA_ERR_NOT_ACQUIRING);
    EXPECT_EQ(zaStopAcquisition(handle), 1); // the worker's end: the camera is gone
    close(handle);

    const int again = bed.replug(newCam);
    ASSERT_GE(again, 0);
    handle = acquire(again, kNewSerial, f);
    ASSERT_NE(handle, W5_NO_DEVICE);
    last = UINT32_MAX;
    for (int i = 0; i < 3; ++i)
        expectField(again, handle, f, last);
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

TEST_F(ZgStream, TheBusSpeedThreadMeasuresTheStream) {
    ASSERT_TRUE(bed.setStreamFormat(newCam, {400, 300, 8, false}));
    HANDLE handle = open(kNewSerial, {400, 300, 8, false});
    ASSERT_NE(handle, W5_NO_DEVICE);
    ASSERT_EQ(zaStartBusSpeed(handle), ZA_OK);
    EXPECT_EQ(zaStartAcquisition(handle), ZA_ERR_ACQUIRING);
    // The simulated camera has no test pattern for its data path: it sends its fields.
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.videoStreaming = true; });
    bed.setFpgaRegister(newCam, 2, 91);
    bed.setFpgaRegister(newCam, 4, 2);
    DWORD mbits = 0, errors = 1;
    EXPECT_TRUE(w5test::WaitUntil(
        [&] { return zaGetAvailableBusSpeed(handle, &mbits, &errors) == ZA_OK && mbits != 0; }));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(zaStopBusSpeed(handle), ZA_OK);
    EXPECT_EQ(zaIsAcquisition(handle), 0);
    bed.withCamera(newCam, [](w5sim::Usb3Camera& c) { c.videoStreaming = false; });
    bed.setFpgaRegister(newCam, 4, 0);
    ASSERT_EQ(zaStartAcquisition(handle), ZA_OK); // the stream is free again
    EXPECT_EQ(zaStopAcquisition(handle), ZA_OK);
}

// A field recorded from the camera as a raw block: the block holds the samples the camera sent;
// given to the virtual camera, its header makes the playback camera's field state the recorded
// one, and its data, merged as a field of that state, gives the camera's own frame bit for bit.
TEST_F(ZgStream, ARecordedRawBlockPlaysBackThroughTheVirtualCameraBitForBit) {
    const StreamFormat f{400, 300, 12, false};
    HANDLE camera = acquire(newCam, kNewSerial, f);
    ASSERT_NE(camera, W5_NO_DEVICE);
    bed.advanceStreamClock(newCam, kFieldPeriodUs);
    _RAWMETADATA* block = nullptr;
    ASSERT_EQ(zaRetrieveRaw(camera, kWaitMs, &block, nullptr), ZA_OK);
    ASSERT_NE(block, nullptr) << "the camera's field was not recorded";
    EXPECT_EQ(block->allocated, 1u);
    FLD recorded = ToDevice(camera)->link->runtime->field.current;
    const uint32_t n = uint32_t(recorded.fieldNumber);
    const auto* samples =
        reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(block) + kRawHeaderSize);
    for (uint32_t i = 0; i < f.width * f.height; ++i)
        ASSERT_EQ(samples[i], Counted(f, n, i)) << "sample " << i;
    ASSERT_EQ(zaUpdateFrame(camera, &recorded), ZA_OK);
    ZAGETFRAME original{};
    ASSERT_EQ(zaRetrieveFrame(camera, &original), ZA_OK);
    ASSERT_EQ(original.height, f.height);
    // Lines of lineLength words; the frame is the acquisition's, so it is kept here.
    const auto* frameBytes = static_cast<const uint8_t*>(original.data);
    const std::vector<uint8_t> frame(frameBytes,
                                     frameBytes + size_t{2} * original.lineLength * original.height);
    EXPECT_EQ(zaStopAcquisition(camera), ZA_OK);

    HANDLE playback = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(ZA_VIRTUAL_CAMERA_NAME, w5data::kVirtualSerialNumber, &playback), ZA_OK);
    handles.push_back(playback);
    // Hardware initialisation chooses the zg family; the virtual camera has nothing to set up.
    EXPECT_EQ(zaInitializeHardware(playback), ZA_ERR_NOT_SUPPORTED);
    ASSERT_EQ(zaSetRawData(camera, block), ZA_ERR_NOT_SUPPORTED) << "a real camera plays nothing back";
    ASSERT_EQ(zaSetRawData(playback, block), ZA_OK);
    FLD played = ToDevice(playback)->link->runtime->field.current;
    played.data = const_cast<uint16_t*>(samples);
    played.fieldNumber = recorded.fieldNumber;
    ASSERT_EQ(zaUpdateFrame(playback, &played), ZA_OK);
    ZAGETFRAME replayed{};
    ASSERT_EQ(zaRetrieveFrame(playback, &replayed), ZA_OK);
    ASSERT_EQ(replayed.height, f.height);
    ASSERT_EQ(replayed.lineLength, original.lineLength);
    EXPECT_EQ(std::memcmp(replayed.data, frame.data(), frame.size()), 0) << "the frames' pixels differ";
    replayed.data = original.data;
    EXPECT_EQ(std::memcmp(&replayed, &original, sizeof replayed), 0) << "the frames' descriptions differ";
    EXPECT_EQ(zaReleaseRaw(block), ZA_OK);
}

} // namespace
} // namespace usb30test
