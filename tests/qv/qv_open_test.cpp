// Counting, opening and closing through the high-level interface on simulated USB 3.0
// cameras: the first open's set-up, later opens that only count, the last close, the bus
// limit with and without measurement, and opens that fail leaving nothing behind.
#include <gtest/gtest.h>

#include <cstdio>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "qv/param_access.h"
#include "qv/qv_runtime.h"
#include "qv/qv_state.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace {

constexpr uint32_t kEv76Mono = 0x00140042;

w5sim::Usb3CameraConfig Camera(uint32_t serial, bool superSpeed = true) {
    w5sim::Usb3CameraConfig c;
    c.serialNumber = serial;
    c.modelCode = "U3E5";
    c.superSpeed = superSpeed;
    return c;
}

class QvOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        w5clock::UseVirtualClock(true);
        auto_bandwidth_calculation = 0;
    }
    void TearDown() override {
        for (HANDLE h : handles)
            EXPECT_EQ(qvCloseDevice(h), QV_OK);
        auto_bandwidth_calculation = 1;
        w5clock::UseVirtualClock(false);
    }
    // Opens the camera at index; the handle is closed at the end.
    int32_t Open(DWORD index, HANDLE* h) {
        const int32_t r = qvOpenDevice(index, h);
        if (r == QV_OK) handles.push_back(*h);
        return r;
    }
    static QV_DEVICE_SETUP* Setup(HANDLE h) { return &ToDevice(h)->camera->qv; }

    w5sim::UsbTestbed bed;
    std::vector<HANDLE> handles;
};

TEST_F(QvOpen, NoCameraAttached) {
    DWORD count = 7;
    EXPECT_EQ(qvGetNumberDevices(&count), QV_OK);
    EXPECT_EQ(count, 0u);
    HANDLE h = nullptr;
    EXPECT_EQ(qvOpenDevice(0, &h), QV_NO_DEVICES_FOUND);
    EXPECT_EQ(h, W5_NO_DEVICE);
    h = nullptr;
    EXPECT_EQ(qvOpenDeviceBy(3, "1234", &h), QV_INVALID_HANDLE);
    EXPECT_EQ(qvOpenDeviceBy(0, nullptr, &h), QV_INVALID_ARG);
    EXPECT_EQ(qvCloseDevice(W5_NO_DEVICE), QV_OK);
}

TEST_F(QvOpen, FirstOpenSetsUpLaterOpensOnlyCount) {
    bed.addUsb3Camera(Camera(kEv76Mono));
    DWORD count = 0;
    ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
    ASSERT_EQ(count, 1u);
    HANDLE first = W5_NO_DEVICE;
    ASSERT_EQ(Open(0, &first), QV_OK);
    QV_DEVICE_SETUP* s = Setup(first);
    EXPECT_EQ(s->open_count, 1u);
    EXPECT_EQ(s->serial_number, kEv76Mono);
    EXPECT_EQ(s->family, FAMILY_ZG);
    EXPECT_EQ(std::string(s->model_code, 4), "U3E5");
    EXPECT_EQ(s->mode, 0);
    EXPECT_EQ(s->width, 1280);
    EXPECT_EQ(s->height, 1024);
    EXPECT_EQ(s->aeag_roi_width, 1280);
    EXPECT_EQ(s->image_format, QV_MONO8);
    EXPECT_EQ(s->exposure, zaGetExposure(first)); // what the camera applied
    EXPECT_GT(s->exposure, 0);
    EXPECT_EQ(s->output_bits_max, 10);
    EXPECT_EQ(s->led_mode[0], 3);
    EXPECT_EQ(s->frame_burst_count, 1);
    EXPECT_FLOAT_EQ(float(s->filter.luminanceGamma), 0.47f);
    EXPECT_EQ(s->ag_max_limit, s->gain_max);
    // Not measured: 3600 Mbit/s assumed on SuperSpeed, 10 % margin.
    EXPECT_EQ(s->bandwidth_limit, 3240u);
    EXPECT_EQ(s->bandwidth_max, 3600u);
    EXPECT_NE(QvRuntimeOf(first), nullptr);

    s->aeag_level = 55; // a later open changes no parameter
    HANDLE second = W5_NO_DEVICE;
    ASSERT_EQ(qvOpenDevice(0, &second), QV_OK);
    EXPECT_EQ(s->open_count, 2u);
    EXPECT_EQ(s->aeag_level, 55);
    EXPECT_EQ(Setup(second), s);

    // Closing one keeps the state and the device lock; closing the other gives them back.
    EXPECT_EQ(qvCloseDevice(second), QV_OK);
    EXPECT_EQ(s->open_count, 1u);
    EXPECT_EQ(BlockIt(1, first), 1);
    UnBlockIt(1, first);
}

TEST_F(QvOpen, LastCloseReleasesTheDeviceLockAndTheNextOpenSetsUpAgain) {
    bed.addUsb3Camera(Camera(kEv76Mono));
    HANDLE a = W5_NO_DEVICE, b = W5_NO_DEVICE;
    ASSERT_EQ(qvOpenDevice(0, &a), QV_OK);
    ASSERT_EQ(qvOpenDevice(0, &b), QV_OK);
    QV_DEVICE_SETUP* s = Setup(a);
    ASSERT_EQ(qvCloseDevice(a), QV_OK);
    ASSERT_EQ(qvCloseDevice(b), QV_OK);
    // The context went with the last handle; a new open starts from a zero record.
    HANDLE c = W5_NO_DEVICE;
    ASSERT_EQ(Open(0, &c), QV_OK);
    s = Setup(c);
    EXPECT_EQ(s->open_count, 1u);
    EXPECT_EQ(s->bandwidth_limit, 3240u);
}

TEST_F(QvOpen, HighSpeedPortAssumesTheUsb2Bandwidth) {
    bed.addUsb3Camera(Camera(kEv76Mono, false));
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(Open(0, &h), QV_OK);
    EXPECT_EQ(Setup(h)->bandwidth_limit, 352u); // 392 × 90 / 100
}

// The bus test streams for a second of real time. A link busy with other traffic during the
// first one (as a busy machine reads it late) reads below the camera's minimum: the open
// measures again and the limit comes from the best measurement, never from more than the link
// carries. USB 3.0: margin 10 %, minimum 300 (the EV76C560 group, whose first mode streams 16-bit
// samples); USB 2.0: margin 5 %, minimum 150;
// the busy link carries 100 Mbit/s, so a limit from it would fail the open with 101.
TEST_F(QvOpen, MeasuredBandwidthLessTheMarginBecomesTheLimit) {
    auto_bandwidth_calculation = 1;
    w5clock::UseVirtualClock(false);
    struct Case {
        bool usb2;
        unsigned busyBusTests;
        uint32_t margin, minimum, link;
    } cases[] = {{false, 0, 10, 300, 3600}, {false, 1, 10, 300, 3600}, {true, 1, 5, 150, 384}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.usb2 ? "USB 2.0" : "USB 3.0") << ", busy bus tests " << c.busyBusTests);
        int camera = -1;
        if (c.usb2) {
            w5sim::Usb2CameraConfig config;
            config.serialNumber = 0x00020021;
            camera = bed.addUsb2Camera(config);
            bed.withUsb2Camera(camera, [&](w5sim::Usb2Camera& cam) { cam.busyBusTests = c.busyBusTests; });
            // The first count loads the camera's firmware; it is listed once it has come back.
            DWORD count = 0;
            for (int i = 0; i < 10 && count == 0; ++i)
                ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
        } else {
            camera = bed.addUsb3Camera(Camera(kEv76Mono));
            bed.withCamera(camera, [&](w5sim::Usb3Camera& cam) { cam.busyBusTests = c.busyBusTests; });
        }
        HANDLE h = nullptr;
        ASSERT_EQ(qvOpenDevice(0, &h), QV_OK);
        const QV_DEVICE_SETUP* s = Setup(h);
        EXPECT_EQ(s->bandwidth_min, c.minimum);
        EXPECT_GT(s->bandwidth_measured, 0u);
        // The host starts its clock a few transfers into the test, which the link carried before.
        EXPECT_LE(s->bandwidth_measured, c.link + c.link / 20);
        EXPECT_EQ(s->bandwidth_max, s->bandwidth_measured);
        EXPECT_EQ(s->bandwidth_limit, s->bandwidth_measured * (100 - c.margin) / 100);
        EXPECT_GE(s->bandwidth_limit, s->bandwidth_min);
        EXPECT_EQ(qvCloseDevice(h), QV_OK);
        // The next case's camera is the only one listed.
        if (c.usb2) {
            bed.unplugUsb2(camera);
        } else {
            bed.unplug(camera);
        }
    }
}

TEST_F(QvOpen, FailedFirstOpenRollsTheCountBack) {
    const int camera = bed.addUsb3Camera(Camera(kEv76Mono));
    // A low-level handle keeps the camera context, so a count left raised would stay visible.
    HANDLE raw = W5_NO_DEVICE;
    ASSERT_EQ(zaInitialize(nullptr, kEv76Mono, &raw), ZA_OK);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The camera fails the open's first read of an FPGA register.
        bed.failRequests(camera, w5sim::usb3::kReqFpgaAnswer);
        HANDLE h = nullptr;
        EXPECT_NE(qvOpenDevice(0, &h), QV_OK) << attempt;
        EXPECT_EQ(h, W5_NO_DEVICE);
        EXPECT_EQ(Setup(raw)->open_count, 0u) << attempt;
    }
    // Once the camera answers, the next open is a first open again.
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(Open(0, &h), QV_OK);
    EXPECT_EQ(Setup(h)->open_count, 1u);
    EXPECT_EQ(Setup(h)->bandwidth_limit, 3240u);
    EXPECT_EQ(zaUninitialize(raw), ZA_OK);
}

TEST_F(QvOpen, Usb2CameraAssumesItsBandwidthLessFivePerCent) {
    w5sim::Usb2CameraConfig c;
    c.serialNumber = 0x00020021;
    ASSERT_GE(bed.addUsb2Camera(c), 0);
    // The first count loads the camera's firmware; it is listed once it has come back.
    DWORD count = 0;
    for (int i = 0; i < 10 && count == 0; ++i)
        ASSERT_EQ(qvGetNumberDevices(&count), QV_OK);
    ASSERT_EQ(count, 1u);
    HANDLE h = W5_NO_DEVICE;
    ASSERT_EQ(Open(0, &h), QV_OK);
    const QV_DEVICE_SETUP* s = Setup(h);
    EXPECT_EQ(s->family, FAMILY_ZE);
    EXPECT_EQ(s->bandwidth_limit, 372u); // 392 × 95 / 100
    EXPECT_EQ(s->bandwidth_min, 150u);
    EXPECT_EQ(s->output_bits, 12);
    EXPECT_GT(s->acq_buffer_size, 0);
    EXPECT_EQ(s->acq_buffer_size, s->transport_buffer_size / 256 * 65536);
}

TEST_F(QvOpen, OpenByIdentity) {
    bed.addUsb3Camera(Camera(kEv76Mono));
    HANDLE h = nullptr;
    EXPECT_EQ(qvOpenDeviceBy(3, "anything", &h), QV_NOT_SUPPORTED_PARAM);
    // The serial number is the text of "device_sn", not its integer reading in decimal.
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%u", kEv76Mono);
    EXPECT_EQ(qvOpenDeviceBy(1, decimal, &h), QV_INVALID_HANDLE);
    EXPECT_EQ(h, W5_NO_DEVICE);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", kEv76Mono);
    ASSERT_EQ(qvOpenDeviceBy(1, serial, &h), QV_OK);
    handles.push_back(h);
    EXPECT_EQ(Setup(h)->serial_number, kEv76Mono);
}

} // namespace


