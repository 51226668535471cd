// The host side of the USB 3.0 camera protocol in plain libusb calls, written
// for these tests apart from both the simulator and the library's transport.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <libusb-1.0/libusb.h>

namespace simtest {

struct Camera {
    libusb_device_handle* handle = nullptr;
    bool superSpeed = true;
    bool tunnel = false; // requests go through the bulk tunnel
    uint16_t nextId = 0;
};

// Opens the device at bus/address and claims interface 0; null when it cannot.
libusb_device_handle* openAt(libusb_context* ctx, uint16_t deviceId);

// One vendor control transfer; the libusb result (bytes moved or a negative error).
int control(libusb_device_handle* h, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, uint8_t* data,
            uint16_t length, bool toHost, unsigned timeoutMs = 1000);

struct TunnelReply {
    int error = 0; // libusb error of the last write or read, 0 when an answer came
    uint16_t status = 0;
    uint16_t id = 0;
    std::vector<uint8_t> data;
    unsigned pendingAnswers = 0;
    std::vector<uint16_t> pendingWaits;
};
// One tunnel exchange: the command on 0x02, answers from 0x82 until one is not "pending" (at most 4 reads).
TunnelReply tunnel(Camera& cam, uint16_t direction, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                   std::span<const uint8_t> out, uint16_t inLength, unsigned readTimeoutMs = 1000);

// A vendor request by the camera's path; true on success. `in` is filled for reads.
bool request(Camera& cam, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, std::span<const uint8_t> out);
bool requestIn(Camera& cam, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, std::vector<uint8_t>& in,
               uint16_t length);

// SPI NOR flash through chip select, write and read bytes, deselect (every firmware).
bool flashCommand(Camera& cam, std::span<const uint8_t> command, std::vector<uint8_t>* in = nullptr,
                  uint16_t inLength = 0);
uint8_t flashStatus(Camera& cam);
// Write enable, one page program of the bytes, then status polls until not busy; the polls it took.
int flashProgram(Camera& cam, uint32_t address, std::span<const uint8_t> data);
int flashEraseSector(Camera& cam, uint32_t address);
std::vector<uint8_t> flashReadGeneric(Camera& cam, uint32_t address, uint16_t length);
// Command-word read (0xE4 then 0xE6), firmware 2.7 on.
std::vector<uint8_t> flashReadCommand(Camera& cam, uint32_t address, uint16_t length);

} // namespace simtest
