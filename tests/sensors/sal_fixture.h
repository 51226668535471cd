// A simulated USB 3.0 camera of one sensor model, opened through the library, with one
// plain mode in its camera context, so that the sensor layer's handlers and glue can be
// driven directly and their register traffic read back from the camera's write log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/camera_context.h"
#include "device/device_handle.h"
#include "platform/clock.h"
#include "sensors/usb30/sal.h"
#include "usb/usb_testbed.h"
#include "w5api/za.h"

namespace saltest {

inline constexpr uint32_t kSerial = 3100;
inline constexpr int32_t kWidth = 640, kHeight = 480;

class SalBed : public ::testing::Test {
  protected:
    void TearDown() override {
        if (h != nullptr) {
            EXPECT_EQ(zaUninitialize(h), 0);
        }
        w5clock::UseVirtualClock(false);
    }

    // Plugs in and opens a camera of the model; `adjust` sets up the chip's behaviours first.
    template <typename F = void (*)(w5sim::SensorModel&)>
    void open(const std::string& modelCode, F adjust = [](w5sim::SensorModel&) {}) {
        w5clock::UseVirtualClock(true);
        w5sim::Usb3CameraConfig c;
        c.serialNumber = kSerial;
        c.modelCode = modelCode;
        camera = bed.addUsb3Camera(c);
        bed.withCamera(camera, [&](w5sim::Usb3Camera& cam) {
            adjust(cam.model);
            return 0;
        });
        HANDLE handle = W5_NO_DEVICE;
        ASSERT_EQ(zaInitialize(nullptr, kSerial, &handle), ZA_OK);
        h = ToDevice(handle);
        cam = h->camera;
        ASSERT_NE(cam, nullptr);
        PlainMode();
    }

    // One mode of kWidth x kHeight without margins, the 10-bit sensor at 40 MHz.
    void PlainMode() {
        tMODE& m = cam->profile.Mode[0];
        m = {};
        m.dwCx = kWidth, m.dwCy = kHeight;
        m.dwBinX = m.dwBinY = m.dwSkpX = m.dwSkpY = 1;
        m.skipX = m.skipY = 1;
        m.Htotal = kWidth, m.Vtotal = kHeight;
        cam->profile.ModeCnt = 1;
        cam->sensor.sensorDataBits = 10;
        cam->sensor.bitsPerPixel = 16;
        cam->pixelClockMHz = 40;
        cam->sensor.currentMode.mode = m;
        cam->sensor.currentMode.columns = kWidth;
        cam->sensor.currentMode.lines = kHeight;
    }

    SAL_ctx_t* ctx() {
        return &h->sal;
    }
    SalHandlerTable& handlers() {
        return h->salHandlers;
    }
    template <typename F> auto withModel(F f) {
        return bed.withCamera(camera, [&](w5sim::Usb3Camera& c) { return f(c.model); });
    }
    std::vector<w5sim::RegisterWrite> writes() {
        return withModel([](w5sim::SensorModel& m) { return m.writes; });
    }
    void clearWrites() {
        withModel([](w5sim::SensorModel& m) {
            m.writes.clear();
            return 0;
        });
    }
    // The writes of one chip, in order.
    std::vector<std::pair<unsigned, uint16_t>> writesTo(bool sensor) {
        std::vector<std::pair<unsigned, uint16_t>> out;
        for (const auto& w : writes())
            if (w.sensor == sensor) out.push_back({w.address, w.value});
        return out;
    }
    // The last value written to a register; -1 when none was.
    int lastWrite(bool sensor, unsigned address) {
        int value = -1;
        for (const auto& w : writes())
            if (w.sensor == sensor && w.address == address) value = w.value;
        return value;
    }
    uint16_t fpga(unsigned address) {
        return bed.fpgaRegister(camera, address);
    }

    w5sim::UsbTestbed bed;
    int camera = -1;
    DeviceHandle* h = nullptr;
    _CAMERA* cam = nullptr;
};

inline constexpr bool kSensor = true, kFpga = false;

} // namespace saltest
