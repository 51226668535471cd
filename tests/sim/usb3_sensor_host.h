// The host side of the USB 3.0 cameras' image sensors in plain libusb calls: register writes in
// each chip's framing and the programming that gives a picture, as the sensor layer sends them;
// written apart from the simulator.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "sim/usb3_host.h"
#include "usb/usb_testbed.h"

namespace simtest {

enum class Sensor { Vita1300, Ev76c560, Ev76c570, Cmv2000, Cmv4000, Cmv300 };

const char* modelCodeOf(Sensor sensor);

// One sensor register write in the chip's framing (request 0xE2).
bool writeSensor(Camera& cam, Sensor sensor, unsigned address, uint16_t value);
// One FPGA register write (request 0xE3).
bool writeFpgaFrame(Camera& cam, unsigned address, uint16_t value);

// The sensor clock of FPGA register 32 in MHz.
bool programClock(Camera& cam, unsigned mhz);
// A window at sensor coordinates in the chip's own window registers (the VITA1300's columns in
// groups of eight).
struct Window {
    uint32_t x, y, width, height;
};
bool programWindow(Camera& cam, Sensor sensor, const Window& w);
// FPGA registers 8 (mode slot and format) and 9 (data format code), in this order.
bool programFormat(Camera& cam, uint8_t slot, uint8_t format, uint16_t code);
// The controller's stream, the FPGA's video path and the sensor's acquisition running free.
bool startFreeRun(Camera& cam, Sensor sensor);

// One field in one transfer of `room` bytes: each field starts a transfer and ends it short when
// the room is larger. The libusb error of the transfer, else 0.
int readWholeField(Camera& cam, std::vector<uint8_t>& block, size_t room = 4 << 20,
                   unsigned timeoutMs = 5000);
// No field arrives within `ms` milliseconds.
bool quietFor(Camera& cam, unsigned ms);

// A test bed with cameras of the sensors' models, each on SuperSpeed with firmware 2.7 (requests
// through the tunnel).
class Usb3SensorBed : public ::testing::Test {
  protected:
    struct Plugged {
        Camera cam;
        Sensor sensor;
        int id;
    };
    void SetUp() override { ASSERT_EQ(libusb_init(&ctx), 0); }
    void TearDown() override {
        for (Plugged& p : plugged)
            if (p.cam.handle) libusb_close(p.cam.handle);
        libusb_exit(ctx);
    }
    // Plugs in and opens a camera of the sensor's model; its handle is null when the open failed.
    Plugged& plug(Sensor sensor, bool colour = false);
    // The same, with its sensor clock and window programmed.
    Plugged& plugWindowed(Sensor sensor, unsigned mhz, const Window& window);

    w5sim::UsbTestbed bed;
    libusb_context* ctx = nullptr;
    std::deque<Plugged> plugged;
};

} // namespace simtest
