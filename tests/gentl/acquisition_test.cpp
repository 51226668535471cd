// The acquisition thread of a data stream on a simulated USB 3.0 camera: images delivered into
// queued buffers with their frame id, size and pixel format, the count reached, images dropped
// while no buffer waits, buffers too small passed over, stop and close while grabbing, and a
// stop while the thread still holds an image that is the library's own frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/bit_lock.h"
#include "families/family_runtime.h"
#include "families/field_ring.h"
#include "gentl/data_stream.h"
#include "gentl/gentl_api.h"
#include "gentl/gentl_identify.h"
#include "gentl/gentl_records.h"
#include "gentl/remote_registers.h"
#include "gentl_fixture.h"
#include "platform/held_mutex.h"
#include "qv/param_access.h"
#include "sensors/usb30/fpga_registers.h"
#include "support/wait.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace gentltest {
namespace {

using gentl::DeviceRecord;

// Standard error into a file, so that a test can follow trace lines as they are written.
class TraceFile {
  public:
    TraceFile() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) { dup2(fileno(file_), STDERR_FILENO); }
    ~TraceFile() {
        end();
        std::fclose(file_);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    // Standard error goes where it went before.
    void end() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    // How often `text` has been written so far.
    size_t count(const std::string& text) const {
        std::string all;
        char block[4096];
        ssize_t n = 0;
        for (off_t at = 0; (n = pread(fileno(file_), block, sizeof block, at)) > 0; at += n) all.append(block, size_t(n));
        size_t found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++found;
        return found;
    }

  private:
    FILE* file_;
    int saved_;
};

// FPGA register 2's capability bits: the FPGA crops columns (the CMV sensors' column windows),
// and it packs 10-bit samples.
constexpr uint16_t kFpgaCropping = 1u << kFirstCapabilityBit;
constexpr uint16_t kFpgaPacking = 1u << (kFirstCapabilityBit + 1);

// The camera a fixture streams from and the image format its stream delivers: the format, and
// where given the sample depth and the packing of 10-bit samples on their way.
struct StreamCamera {
    uint32_t serial;
    const char* modelCode;
    bool colour = false;
    uint16_t capabilities = 0;
    int32_t format;
    int32_t outputBits = 0; // 0: the depth the open chose
    bool packed = false;
};

// The EV76C560 monochrome camera in the producer's default format for it.
constexpr StreamCamera kEv76Mono{.serial = 0x00040042, .modelCode = "U3E5", .format = QV_MONO8};

class Acquisition : public GenTLSystem {
  protected:
    explicit Acquisition(const StreamCamera& camera = kEv76Mono) : config(camera) {}

    void SetUp() override {
        auto_bandwidth_calculation = 0;
        w5sim::Usb3CameraConfig c;
        c.serialNumber = config.serial;
        c.modelCode = config.modelCode;
        c.colour = config.colour;
        const int simulated = bed.addUsb3Camera(c);
        bed.withCamera(simulated, [&](w5sim::Usb3Camera& cam) {
            cam.model.capabilityBits = config.capabilities;
            return 0;
        });
        GenTLSystem::SetUp();
        auto* iface = static_cast<gentl::InterfaceRecord*>(openInterface("USB3"));
        ASSERT_NE(iface, nullptr);
        device = new DeviceRecord{};
        device->parent = iface;
        std::strcpy(device->tlType, "USB3");
        iface->devices[0] = device;
        ASSERT_EQ(qvOpenDevice(0, &device->camera), QV_OK);
        device->open = 1;
        device->imageTimeoutMs = 1000;
        device->mosaic = gentl::gentl_mosaic(config.serial);
        device->dataBits = 8;
        ASSERT_EQ(qvSetParamInt(device->camera, "imgdataformat", config.format), QV_OK);
        if (config.outputBits) {
            ASSERT_EQ(qvSetParamInt(device->camera, "output_bit_depth", config.outputBits), QV_OK);
        }
        if (config.packed) {
            ASSERT_EQ(qvSetParamInt(device->camera, "output_bit_packing", 1), QV_OK);
        }
        // A small window: the simulated camera's fields travel through the USB simulation.
        ASSERT_EQ(qvSetParamInt(device->camera, "width", 320), QV_OK);
        ASSERT_EQ(qvSetParamInt(device->camera, "height", 240), QV_OK);
        ASSERT_EQ(qvGetParamInt(device->camera, "width", &width), QV_OK);
        ASSERT_EQ(qvGetParamInt(device->camera, "height", &height), QV_OK);
        ASSERT_EQ(DevOpenDataStream(device, "Stream1", &stream), GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    }
    void TearDown() override {
        if (stream) {
            EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(qvCloseDevice(device->camera), QV_OK);
        device->camera = gentl::kNoCamera;
        GenTLSystem::TearDown();
        auto_bandwidth_calculation = 1;
    }
    size_t frameBytes() const {
        return size_t(width) * size_t(height) * gentl::FormatBytesPerPixel(config.format);
    }
    BUFFER_HANDLE queue(size_t size) {
        memory.emplace_back(size, 0);
        BUFFER_HANDLE b = nullptr;
        EXPECT_EQ(DSAnnounceBuffer(stream, memory.back().data(), size, nullptr, &b), GC_ERR_SUCCESS);
        EXPECT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
        return b;
    }
    BUFFER_HANDLE next() {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        EXPECT_EQ(EventGetData(event, &data, &size, 5000), GC_ERR_SUCCESS);
        return data.BufferHandle;
    }
    template <class T> T info(BUFFER_HANDLE b, BUFFER_INFO_CMD command) {
        T value{};
        size_t size = sizeof value;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DSGetBufferInfo(stream, b, command, &type, &value, &size), GC_ERR_SUCCESS) << command;
        return value;
    }
    bool8_t grabbing() {
        bool8_t flag = 9;
        size_t size = 1;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_IS_GRABBING, &type, &flag, &size), GC_ERR_SUCCESS);
        return flag;
    }
    // Takes the stream's lock once the thread holds an image and waits for the lock to deliver
    // it into b. The stream grabs into two buffers: one too small for any image in slot 0, so
    // that every delivery traces one look at it, and b; `trace` has followed the thread from
    // its start. The thread waits with an image when it traced one image more than deliveries
    // and b waits in the pool. Taken while b was just filled, or while the thread waited at the
    // top of its loop, the lock is let go until the thread traced its next image.
    void holdTheThreadWithAnImage(const TraceFile& trace, std::unique_lock<std::mutex>& held, BUFFER_HANDLE b) {
        const auto images = [&] { return trace.count("Got image number"); };
        const auto waitsToDeliver = [&] { return images() == trace.count("Checking Buffer[0]") + 1; };
        for (int attempt = 0; attempt < 5; ++attempt) {
            held.lock();
            if (!static_cast<gentl::BufferRecord*>(b)->input) {
                held.unlock();
                ASSERT_EQ(next(), b);
                ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
                continue;
            }
            // An image comes within a frame period of some milliseconds.
            if (w5test::WaitUntil(waitsToDeliver, 500)) return;
            const size_t seen = images();
            held.unlock();
            ASSERT_TRUE(w5test::WaitUntil([&] { return images() > seen; }));
        }
        FAIL() << "the thread never waited with an image";
    }

    const StreamCamera config;
    w5sim::UsbTestbed bed;
    DeviceRecord* device = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE event = nullptr;
    int32_t width = 0, height = 0;
    std::deque<std::vector<char>> memory;
};

TEST_F(Acquisition, TenBuffersWithFrameIdSizeAndFormatThenTheCountEnds) {
    // Three buffers go round: each is queued again once its delivery is taken.
    BUFFER_HANDLE small = queue(frameBytes() - 1);
    for (int i = 0; i < 3; ++i) queue(frameBytes());
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 10), GC_ERR_SUCCESS);
    EXPECT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, 10), GC_ERR_RESOURCE_IN_USE);
    uint64_t lastFrame = 0;
    for (int i = 0; i < 10; ++i) {
        BUFFER_HANDLE b = next();
        ASSERT_NE(b, nullptr) << "image " << i;
        EXPECT_NE(b, small) << "a buffer too small is passed over";
        const uint64_t frame = info<uint64_t>(b, BUFFER_INFO_FRAMEID);
        if (i > 0) {
            EXPECT_GT(frame, lastFrame);
        }
        lastFrame = frame;
        EXPECT_EQ(info<size_t>(b, BUFFER_INFO_SIZE_FILLED), frameBytes());
        EXPECT_EQ(info<size_t>(b, BUFFER_INFO_WIDTH), size_t(width));
        EXPECT_EQ(info<size_t>(b, BUFFER_INFO_HEIGHT), size_t(height));
        EXPECT_EQ(info<uint64_t>(b, BUFFER_INFO_PIXELFORMAT), uint64_t(gentl::kPfncMono8));
        EXPECT_EQ(info<bool8_t>(b, BUFFER_INFO_IS_QUEUED), 0) << "delivered";
        ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
    }
    ASSERT_TRUE(w5test::WaitUntil([&] { return grabbing() == 0; })) << "the count ends the thread";
    uint64_t delivered = 0;
    size_t size = sizeof delivered;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(delivered, 10u);
    EXPECT_EQ(info<bool8_t>(small, BUFFER_INFO_IS_QUEUED), 1) << "still waiting in the pool";
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    // The stream starts again after a stop.
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_NE(next(), nullptr);
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing(), 0);
}

TEST_F(Acquisition, WithoutQueuedBuffersImagesAreDropped) {
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    EXPECT_EQ(EventGetData(event, &data, &size, 300), GC_ERR_TIMEOUT);
    uint64_t delivered = 1, underrun = 1;
    size = 8;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(DSGetInfo(stream, STREAM_INFO_NUM_UNDERRUN, &type, &underrun, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(underrun, 0u);
    // A buffer queued while grabbing is filled.
    BUFFER_HANDLE b = queue(frameBytes());
    EXPECT_EQ(next(), b);
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(Acquisition, CloseWhileGrabbingStopsTheThreadFirst) {
    for (int i = 0; i < 4; ++i) queue(frameBytes());
    testing::internal::CaptureStderr();
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_NE(next(), nullptr);
    // Buffers still queued and a delivery not taken: the close stops, discards and revokes all.
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS);
    const std::string lines = testing::internal::GetCapturedStderr();
    stream = nullptr;
    EXPECT_EQ(gentl::GetModuleType(event), gentl::ModuleType::None);

    // The thread tells how it found the buffer; the close stops as DSStopAcquisition does and
    // revokes as DSRevokeBuffer does, with their lines.
    const size_t found = lines.find("Buffer is in input pool and is big enough, trying to get access\n");
    ASSERT_NE(found, std::string::npos) << lines;
    EXPECT_NE(lines.find("Access to Buffer granted.\n", found), std::string::npos) << lines;
    const std::string close = "DSStopAcquisition \nDSRevokeBuffer\nDSRevokeBuffer\nDSRevokeBuffer\nDSRevokeBuffer\n"
                              "EventFlush\nGCUnRegisterEvent\nDSClose \n";
    ASSERT_GE(lines.size(), close.size());
    EXPECT_EQ(lines.substr(lines.size() - close.size()), close);
}

// What changes the payload (the window's size, the pixel format, binning) is refused while
// the stream grabs: the buffers announced for the old payload keep coming. The exposure goes on
// changing. (Width written while streaming was taken, and then 0 or 1 of the next 6 buffers
// arrived.)
TEST_F(Acquisition, APayloadChangeWhileGrabbingIsRefusedAndTheBuffersComeOn) {
    for (int i = 0; i < 3; ++i) queue(frameBytes());
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    BUFFER_HANDLE b = next();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
    const auto write = [&](uint32_t address, int32_t value) {
        size_t size = sizeof value;
        return gentl::gentl_setParam(*device, address, 0, &value, &size);
    };
    constexpr uint32_t kWidth = 0x102100, kHeight = 0x102200, kPixelFormat = 0x102300, kBinning = 0x102400;
    for (auto [address, value] : {std::pair{kWidth, width - 16}, {kHeight, height - 16},
                                  {kPixelFormat, int32_t(gentl::kPfncMono12)}, {kBinning, 2}})
        EXPECT_EQ(write(address, value), QV_ACQUISITION_ALREADY_UP) << std::hex << address;
    float exposure = 3000;
    size_t size = sizeof exposure;
    EXPECT_EQ(gentl::gentl_setParam(*device, 0x103400, 0, &exposure, &size), QV_OK);
    for (int i = 0; i < 6; ++i) {
        b = next();
        ASSERT_NE(b, nullptr) << "buffer " << i << " after the changes";
        EXPECT_EQ(info<size_t>(b, BUFFER_INFO_WIDTH), size_t(width));
        EXPECT_EQ(info<size_t>(b, BUFFER_INFO_SIZE_FILLED), frameBytes());
        ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // Stopped, the width changes again.
    EXPECT_EQ(write(kWidth, width - 16), QV_OK);
}

// The stream's registers, read through its port: its id, the buffers announced, the minimum.
TEST_F(Acquisition, StreamRegistersAnswerThroughThePort) {
    queue(frameBytes());
    queue(frameBytes());
    int32_t value = -1;
    size_t size = sizeof value;
    EXPECT_EQ(GCReadPort(stream, 1, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 2);
    size = sizeof value;
    EXPECT_EQ(GCReadPort(stream, 3, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 1);
    char id[64] = {};
    size = sizeof id;
    EXPECT_EQ(GCReadPort(stream, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "Stream1");
    // Writes store nothing.
    size = sizeof value;
    EXPECT_EQ(GCWritePort(stream, 1, &value, &size), GC_ERR_SUCCESS);
}

// A stop while the thread waits for the stream's lock: the stop waits the 3000 ms it allows,
// answers the time-out and still stops the camera.
TEST_F(Acquisition, AStopWhoseThreadDoesNotEndTimesOutAndStopsTheCamera) {
    queue(1);
    BUFFER_HANDLE b = queue(frameBytes());
    TraceFile trace;
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(next(), b);
    ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);
    std::unique_lock held(static_cast<gentl::StreamRecord*>(stream)->lock, std::defer_lock);
    ASSERT_NO_FATAL_FAILURE(holdTheThreadWithAnImage(trace, held, b));
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_TIMEOUT);
    EXPECT_EQ(trace.count("DSStopAcquisition  - Error; Stop Acquisition Timeout.\n"), 1u);
    // Its image is a converted copy, which the camera's stop leaves alone.
    EXPECT_EQ(zaIsAcquisition(device->camera), 0) << "the camera stopped all the same";
    EXPECT_TRUE(static_cast<gentl::StreamRecord*>(stream)->grabbing) << "the thread still runs";
    trace.end();
    held.unlock();
    // The thread delivers its image, sees the stop and ends: the next stop joins it.
    EXPECT_EQ(next(), b);
    EXPECT_EQ(DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing(), 0);
}

// The CMV2000 colour camera with raw 16-bit output of 10-bit samples, packed on their way: its
// full-frame mode has a raw variant, whose images qvGetImage hands out without a copy, as the
// field's unpacked samples in the library's field ring, which the stream's end frees.
constexpr StreamCamera kCmv2000Packed10{.serial = 0x00040045,
                                        .modelCode = "U3C2",
                                        .colour = true,
                                        .capabilities = kFpgaCropping | kFpgaPacking,
                                        .format = QV_RAW16,
                                        .outputBits = 10,
                                        .packed = true};

class RawAcquisition : public Acquisition {
  protected:
    RawAcquisition() : Acquisition(kCmv2000Packed10) {}
};

// A stop while the thread holds such an image but has not copied it yet: the camera's stop
// ends the library's stream, which then frees the image's field, so the stop waits for
// the thread first and stops the camera after it. The test holds the stream's lock while the
// thread waits for it to deliver, and lets it go once a stop of the camera would have freed
// the field: stopped first, the camera would leave the thread reading freed memory.
TEST_F(RawAcquisition, AStopWaitsForTheThreadBeforeTheCameraFreesTheImage) {
    BUFFER_HANDLE small = queue(1);
    BUFFER_HANDLE b = queue(frameBytes());
    TraceFile trace;
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(next(), b);
    EXPECT_EQ(info<bool8_t>(small, BUFFER_INFO_IS_QUEUED), 1);
    ASSERT_EQ(DSQueueBuffer(stream, b), GC_ERR_SUCCESS);

    std::unique_lock held(static_cast<gentl::StreamRecord*>(stream)->lock, std::defer_lock);
    ASSERT_NO_FATAL_FAILURE(holdTheThreadWithAnImage(trace, held, b));
    // The pixels of the image the thread holds, the frame of its last qvGetImage: the unpacked
    // samples of the field it took. Read under the locks that qvGetImage set them under.
    DevLinkEntry& link = *ToDevice(device->camera)->link;
    FieldRing& ring = link.runtime->field;
    const void* pixels = nullptr;
    {
        HeldMutex queue(link.locks.fieldQueueMutex, w5test::kPatienceMs);
        FrameLock frame(link.camera->frameLock);
        ASSERT_TRUE(queue.held() && frame.held());
        pixels = ring.frame->data;
        ASSERT_EQ(pixels, static_cast<void*>(ring.taken->second));
    }

    GC_ERROR stopped = GC_ERR_ERROR;
    w5test::Thread stopper([&] { stopped = DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT); });
    // A stop of the camera ends the library's stream, which frees the field once the stream has
    // settled (100 ms of the USB transfers, then 50 ms): waited for, at most ten times that
    // (with the thread stopped first, the stop does not reach the camera while the thread waits).
    w5test::WaitUntil([&] { return std::atomic_ref(ring.taken).load() == nullptr; }, 1500);
    trace.end();
    held.unlock();
    stopper.Join();
    EXPECT_EQ(stopped, GC_ERR_SUCCESS);
    EXPECT_EQ(trace.count("Throwing away"), 0u) << "every image went to a delivery";
    ASSERT_EQ(next(), b) << "the image held was delivered";
    EXPECT_EQ(static_cast<gentl::BufferRecord*>(b)->image.bp, pixels) << "from the library's frame itself";
    EXPECT_EQ(zaIsAcquisition(device->camera), 0) << "the camera stopped after the thread";
    EXPECT_EQ(grabbing(), 0);
}

} // namespace
} // namespace gentltest
