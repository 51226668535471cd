// A simulated USB 3.0 camera for the acquisition tests of the high-level interface: the EV76C560
// monochrome or the CMV2000 colour model, with the test's small region (each field one
// transfer), closed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "device/camera_context.h"
#include "device/dev_link.h"
#include "device/device_handle.h"
#include "families/family_runtime.h"
#include "platform/clock.h"
#include "qv/qv_runtime.h"
#include "qv/qv_state.h"
#include "usb/usb_testbed.h"
#include "w5api/qv.h"
#include "w5api/za.h"

namespace qvtest {

// Serial numbers whose model key names the model: EV76C560 monochrome, CMV2000 colour.
constexpr uint32_t kMono = 0x00140042, kColour = 0x00140045;
// FPGA register 2: the FPGA crops columns, which the CMV sensors need for a column window.
constexpr uint16_t kFpgaCropping = 1u << 10;
// A window inside both models' modes: small fields, each in one transfer.
constexpr int32_t kX = 64, kY = 32, kWidth = 320, kHeight = 240;
constexpr DWORD kWaitMs = 5000;

// Both models have a first mode of at least 12-bit samples and an 8-bit mode 2.
constexpr int32_t kDeepMode = 0, kEightBitMode = 2;
constexpr int32_t kExposureUs = 15000;

// The camera is opened through the low-level calls and given the high-level state that an
// open through the high-level interface leaves (mode, exposure, colour flag, filter record and
// this process's runtime), so that these tests depend on acquisition and delivery only.
class QvImages : public ::testing::Test {
  protected:
    void TearDown() override {
        if (handle == W5_NO_DEVICE) return;
        EXPECT_EQ(qvStopAcquisition(handle), QV_OK);
        if (runtime) ReleaseQvResources(*runtime);
        EXPECT_EQ(zaUninitialize(handle), ZA_OK);
    }

    void open(bool colour, w5sim::StreamPace pace = w5sim::StreamPace::HostReads, double fps = 0) {
        w5sim::Usb3CameraConfig c;
        c.serialNumber = colour ? kColour : kMono;
        c.modelCode = colour ? "U3C2" : "U3E5";
        camera = bed.addUsb3Camera(c);
        bed.withCamera(camera, [&](w5sim::Usb3Camera& cam) {
            cam.model.colour = colour;
            cam.model.capabilityBits = kFpgaCropping;
            return 0;
        });
        if (pace != w5sim::StreamPace::HostReads) {
            ASSERT_TRUE(bed.setStreamPace(camera, pace, fps));
        }
        // The sleeps of opening pass at once; the stream runs on the real clock, so that a
        // hang shows as a time-out.
        w5clock::UseVirtualClock(true);
        const int32_t opened = zaInitialize(nullptr, c.serialNumber, &handle);
        const int32_t initialised = opened == ZA_OK ? zaInitializeHardware(handle) : opened;
        w5clock::UseVirtualClock(false);
        ASSERT_EQ(opened, ZA_OK);
        ASSERT_EQ(initialised, ZA_OK);
        runtime = AttachQvRuntime(ToDevice(handle));
        ASSERT_NE(runtime, nullptr);
        setup = qvGetContext(handle);
        ASSERT_NE(setup, nullptr);
        setup->is_color = colour ? 1 : 0;
        setup->exposure = kExposureUs;
        ASSERT_EQ(zaGetFilter(handle, &setup->filter), ZA_OK);
        format(colour ? QV_RAW8 : QV_MONO8);
    }
    // The region the next start applies.
    void window(int32_t width) {
        setup->offset_x = kX;
        setup->offset_y = kY;
        setup->width = width;
        setup->height = kHeight;
    }
    // The output format with the mode the high-level interface chooses for it: the 8-bit mode
    // for 8-bit sensor data. The start chooses the raw-variant modes unless the format needs
    // demosaicing.
    void format(int32_t f) {
        setup->image_format = f;
        const bool eightBit = f == QV_RAW8 || (!setup->is_color && f == QV_MONO8);
        setup->mode = eightBit ? kEightBitMode : kDeepMode;
        window(kWidth);
    }
    void policy(int32_t p) { setup->buffer_policy = p; }
    QV_RETURN image(QV_IMG& img, DWORD timeoutMs = kWaitMs) { return qvGetImage(handle, timeoutMs, &img); }
    static QV_IMG Record(DWORD size = sizeof(QV_IMG)) {
        QV_IMG img{};
        img.size = size;
        return img;
    }
    const tFLW& frame() const { return *ToDevice(handle)->link->runtime->field.frame; }

    w5sim::UsbTestbed bed;
    int camera = -1;
    HANDLE handle = W5_NO_DEVICE;
    QV_DEVICE_SETUP* setup = nullptr;
    QvRuntime* runtime = nullptr;
};

} // namespace qvtest
