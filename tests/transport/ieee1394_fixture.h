// Simulated IEEE 1394 cameras for the transport tests: the bus is emptied before each
// test, and cameras opened through the fixture are closed after it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/camera_context_calls.h"
#include "device/camera_context.h"
#include "device/device_handle.h"
#include "ieee1394/fire_bus.h"
#include "platform/clock.h"
#include "platform/pal.h"
#include "transport/ieee1394/fire_device.h"
#include "transport/ieee1394/fire_transport.h"
#include "support/wait.h"
#include "w5api/za.h"

namespace firetest {

inline w5sim::FireBus& Bus() {
    return w5sim::FireBus::instance();
}

// Waits in real time until ready() holds, for as long as the tests' patience: what it waits
// for comes within a status poll of the camera (a second, the temperatures' step).
template <typename Ready> bool Eventually(Ready ready) {
    return w5test::WaitUntil(ready);
}

class FireBed : public ::testing::Test {
  protected:
    void SetUp() override { Bus().clear(); }
    void TearDown() override {
        for (HANDLE h : opened_)
            EXPECT_EQ(zaUninitialize(h), 0);
        w5clock::UseVirtualClock(false);
        Bus().clear();
    }

    // A camera on a new port; its port number.
    int addCamera(uint32_t serial, uint32_t flashBytes = 0x40000, uint32_t packetSize = 4096,
                  const char* modelCode = "F1ZF") {
        w5sim::FireCameraConfig c;
        c.serialNumber = serial;
        c.modelCode = modelCode;
        c.flashBytes = flashBytes;
        c.packetSize = packetSize;
        const int port = Bus().addCamera(c);
        // Factory data at the mirror test address, so that the two halves of a large flash differ.
        std::vector<uint8_t> factory(32);
        for (unsigned i = 0; i < factory.size(); ++i) factory[i] = uint8_t(i + 1);
        Bus().setFlash(port, 0x8000, factory);
        return port;
    }

    // A camera on a new port (its number in port), opened with its context in cam.
    void addAndOpen(uint32_t serial, int& port, DeviceHandle*& h, _CAMERA*& cam, uint32_t packetSize = 4096) {
        port = addCamera(serial, 0x40000, packetSize);
        h = open(serial);
        ASSERT_NE(h, nullptr);
        cam = camera(h);
    }

    // The writes the camera of port received at a bus address, in order.
    static std::vector<std::vector<uint8_t>> writesTo(int port, uint64_t address) {
        std::vector<std::vector<uint8_t>> out;
        for (const w5sim::FireWrite& w : Bus().writes(port))
            if (w.address == address) out.push_back(w.bytes);
        return out;
    }

    // Opens a camera by serial number through the low-level open; null when it fails.
    DeviceHandle* open(uint32_t serial) {
        HANDLE h = W5_NO_DEVICE;
        if (zaInitialize(nullptr, serial, &h) != 0) return nullptr;
        opened_.push_back(h);
        return ToDevice(h);
    }

    // The handle's camera context for reading and setting fields.
    _CAMERA* camera(DeviceHandle* h) {
        _CAMERA* cam = zaAcquireCameraContext(h, 0);
        zaReleaseCameraContext(h, cam, 0);
        return cam;
    }

  private:
    std::vector<HANDLE> opened_;
};

} // namespace firetest
