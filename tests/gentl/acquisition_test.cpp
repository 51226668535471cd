// The acquisition thread of a data stream on a simulated USB 3.0 camera: images delivered into
// queued buffers with their frame id, size and pixel format, the count reached, images dropped
// while no buffer waits, buffers too small passed over, stop and close while grabbing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gentl/gentl_api.h"
#include "gentl/gentl_identify.h"
#include "gentl/gentl_records.h"
#include "gentl/remote_registers.h"
#include "gentl_fixture.h"
#include "qv/param_access.h"
#include "support/wait.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"

namespace gentltest {
namespace {

using gentl::DeviceRecord;

constexpr uint32_t kEv76Mono = 0x00040042;

class Acquisition : public GenTLSystem {
  protected:
    void SetUp() override {
        auto_bandwidth_calculation = 0;
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kEv76Mono;
        c.modelCode = "U3E5";
        bed.addUsb3Camera(c);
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
        device->mosaic = gentl::kMosaicMono;
        device->dataBits = 8;
        ASSERT_EQ(qvSetParamInt(device->camera, "imgdataformat", QV_MONO8), QV_OK);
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
    size_t frameBytes() const { return size_t(width) * size_t(height); }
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

} // namespace
} // namespace gentltest
