#include "sim/usb3_sensor_host.h"

namespace simtest {
namespace {

bool vita(Sensor s) {
    return s == Sensor::Vita1300;
}
bool ev76(Sensor s) {
    return s == Sensor::Ev76c560 || s == Sensor::Ev76c570;
}

} // namespace

const char* modelCodeOf(Sensor sensor) {
    switch (sensor) {
    case Sensor::Vita1300:
        return "U3V1";
    case Sensor::Ev76c560:
        return "U3E5";
    case Sensor::Ev76c570:
        return "U3E7";
    case Sensor::Cmv2000:
        return "U3C2";
    case Sensor::Cmv4000:
        return "U3C4";
    case Sensor::Cmv300:
        return "U3C3";
    }
    return "";
}

// The EV76C5x0 takes a 7-bit address and 16 bits, the CMV sensors a 7-bit address and 8 bits,
// the VITA1300 a 9-bit address and 16 bits; values go most significant byte first.
bool writeSensor(Camera& cam, Sensor sensor, unsigned address, uint16_t value) {
    std::vector<uint8_t> frame;
    if (vita(sensor)) {
        frame = {uint8_t(address >> 7 & 3), uint8_t((address & 0x7F) << 1 | 1), uint8_t(value >> 8),
                 uint8_t(value)};
    } else if (ev76(sensor)) {
        frame = {uint8_t(0x80 | address), uint8_t(value >> 8), uint8_t(value)};
    } else {
        frame = {uint8_t(0x80 | address), uint8_t(value)};
    }
    return request(cam, 0xE2, 0, 0, frame);
}

bool writeFpgaFrame(Camera& cam, unsigned address, uint16_t value) {
    const uint8_t frame[] = {uint8_t(0x80 | address), uint8_t(value >> 8), uint8_t(value)};
    return request(cam, 0xE3, 0, 0, frame);
}

// FPGA register 32 = f * 256 - 157 programs f MHz, register 33 = 240 starts the generator.
bool programClock(Camera& cam, unsigned mhz) {
    return writeFpgaFrame(cam, 32, uint16_t(mhz * 256 - 157)) && writeFpgaFrame(cam, 33, 240);
}

bool programWindow(Camera& cam, Sensor s, const Window& w) {
    if (ev76(s)) // columns from register 20, 21 of them; rows from 18, 19 of them; 10 subsampling
        return writeSensor(cam, s, 20, uint16_t(w.x)) && writeSensor(cam, s, 21, uint16_t(w.width)) &&
               writeSensor(cam, s, 18, uint16_t(w.y)) && writeSensor(cam, s, 19, uint16_t(w.height)) &&
               writeSensor(cam, s, 10, 0);
    if (vita(s)) // register 256: first and last group of eight columns; 257 and 258: first and last row
        return writeSensor(cam, s, 256, uint16_t(((w.x + w.width) / 8 - 1) << 8 | (w.x / 8 & 0xFF))) &&
               writeSensor(cam, s, 257, uint16_t(w.y & 0x3FF)) &&
               writeSensor(cam, s, 258, uint16_t((w.y + w.height - 1) & 0x3FF));
    // CMV: the FPGA crops the first and last column (registers 50, 51); the sensor reads the rows
    // of registers 1/2 from the row of registers 3/4, low byte first.
    const uint32_t last = w.x + w.width - 1;
    return writeFpgaFrame(cam, 50, uint16_t(w.x & 0x7FF)) &&
           writeFpgaFrame(cam, 51, uint16_t(last & 0x7FF) | 0x8000) &&
           writeSensor(cam, s, 1, uint16_t(w.height & 0xFF)) &&
           writeSensor(cam, s, 2, uint16_t(w.height >> 8)) && writeSensor(cam, s, 3, uint16_t(w.y & 0xFF)) &&
           writeSensor(cam, s, 4, uint16_t(w.y >> 8));
}

bool programFormat(Camera& cam, uint8_t slot, uint8_t format, uint16_t code) {
    return writeFpgaFrame(cam, 8, uint16_t(slot << 8 | format)) && writeFpgaFrame(cam, 9, code);
}

// The sensor layer's starts: the EV76C5x0 acquires on its own timing with register 11 = 0x144,
// the VITA1300's sequencer runs with bit 0 of register 192 (0x840 besides), and the VITA1300 and
// CMV sensors take their acquisition from FPGA register 98's bits 15 and 13; FPGA register 4 = 2
// runs them free.
bool startFreeRun(Camera& cam, Sensor s) {
    if (!request(cam, 0xD0, 0, 0, {}) || !writeFpgaFrame(cam, 2, 91)) return false;
    if (ev76(s) && !writeSensor(cam, s, 11, 0x144)) return false;
    if (vita(s) && !writeSensor(cam, s, 192, 0x841)) return false;
    if (!ev76(s) && !writeFpgaFrame(cam, 98, 0xA000)) return false;
    return writeFpgaFrame(cam, 4, 2);
}

int readWholeField(Camera& cam, std::vector<uint8_t>& block, size_t room, unsigned timeoutMs) {
    block.assign(room, 0);
    int got = 0;
    const int error = libusb_bulk_transfer(cam.handle, 0x81, block.data(), int(room), &got, timeoutMs);
    block.resize(error ? 0 : size_t(got));
    return error;
}

bool quietFor(Camera& cam, unsigned ms) {
    std::vector<uint8_t> block;
    return readWholeField(cam, block, 4 << 20, ms) == LIBUSB_ERROR_TIMEOUT;
}

Usb3SensorBed::Plugged& Usb3SensorBed::plug(Sensor sensor, bool colour) {
    w5sim::Usb3CameraConfig config;
    config.serialNumber = uint32_t(5000 + plugged.size());
    config.modelCode = modelCodeOf(sensor);
    config.colour = colour;
    const int id = bed.addUsb3Camera(config);
    Camera cam;
    cam.handle = openAt(ctx, bed.deviceId(id));
    cam.tunnel = true;
    plugged.push_back({cam, sensor, id});
    return plugged.back();
}

Usb3SensorBed::Plugged& Usb3SensorBed::plugWindowed(Sensor sensor, unsigned mhz, const Window& window) {
    Plugged& p = plug(sensor);
    EXPECT_TRUE(p.cam.handle);
    EXPECT_TRUE(programClock(p.cam, mhz));
    EXPECT_TRUE(programWindow(p.cam, sensor, window));
    return p;
}

} // namespace simtest
