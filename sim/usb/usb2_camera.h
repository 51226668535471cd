// The simulated USB 2.0 camera: its FX2 controller from the blank boot loader through
// the firmware upload and the re-enumeration to the running camera firmware, the FPGA
// that takes its bitstream on a bulk endpoint, FPGA registers and the I2C boot EEPROM.
// The firmware and bitstream it accepts are the ones its profile text carries.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "usb/bulk_link.h"
#include "usb/request_faults.h"
#include "usb/usb2_protocol.h"
#include "usb/usb2_scene.h"
#include "usb/usb2_stream.h"
#include "usb/usb2_trigger.h"
#include "usb/usb3_camera.h"
#include "usb/usbdevfs_port.h"

namespace w5sim {

// The board, by its pair of device releases (blank, running) and its profile.
enum class Usb2Board { Zek1, Zek3, Mt9j003 };

struct Usb2CameraConfig {
    Usb2Board board = Usb2Board::Zek3;
    bool bare = false;            // an FX2 that reports release 0xA001 until it runs firmware
    bool firmwareRunning = true;  // false: blank, the boot loader waits for firmware
    bool fpgaConfigured = true;
    bool comesBack = true;        // re-enumerates after a good firmware upload
    uint32_t serialNumber = 0x00020021;
    bool largeEeprom = false;     // 16384 bytes with 16-bit addresses, else 2048
    uint16_t vendorId = usb2::kMakerVendorId; // of the running firmware
    uint16_t fpgaVersionHigh = 0x0102, fpgaVersionLow = 0x0304;
    std::string profile; // the profile text with the images; empty: the board's own in data/profiles
    bool scrambled = true; // the FPGA scrambles field payloads
    bool scene = true;     // fields show the scene as the sensor registers say (usb/usb2_scene.h);
                           // false: the test sets the stream's format and content
    bool rowNumbers = false; // the scene's place takes the row-number test pattern (row_numbers.h)
};

struct Usb2Camera {
    Usb2CameraConfig config;
    std::deque<UsbdevfsPort> ports; // one per stay on the bus; the last is the current one
    std::string sysfsPath;
    std::string devicePath;
    uint8_t bus = 0;
    uint8_t address = 0;
    bool unplugged = false;

    // Controller.
    bool firmwareRunning = false;
    bool cpuHeld = false;
    std::vector<uint8_t> ram;
    std::vector<bool> ramWritten;
    std::vector<uint8_t> firmware; // the image the profile holds
    unsigned firmwareUploads = 0;  // uploads that ran the profile's image
    unsigned firmwareRejected = 0; // releases of the CPU over anything else
    std::map<uint16_t, uint8_t> csRegisters;
    std::array<uint8_t, 256> sfr{};
    std::array<uint32_t, 256> masterIds{};
    std::vector<RequestRecord> requests;

    // FPGA.
    std::vector<uint8_t> bitstream; // the image the profile holds
    bool configuring = false;       // after the PROG pulse, until the whole image arrived
    std::vector<uint8_t> received;  // on the bitstream endpoint since the PROG pulse
    unsigned bitstreamLoads = 0;
    std::array<uint16_t, usb2::kFpgaRegisters> fpga{};
    Usb2Io io; // trigger, input and output lines

    // I2C.
    std::vector<uint8_t> eeprom;
    // The image sensor's register file (MT9P031 at 0x48 or, on the MT9J003 board, MT9J003 at
    // 0x10) and every write it took, in order.
    std::map<uint16_t, uint16_t> sensor;
    std::vector<std::pair<uint16_t, uint16_t>> sensorWrites;
    uint8_t temperature = 31;

    // Video endpoint (usb/usb2_stream.h): fields, with the format, content, pace and faults of
    // the USB 3.0 stream, and the bus-test pattern.
    Usb3Stream stream;
    Usb2Picture picture; // what the stream's still picture shows
    Usb2BusPattern busPattern;
    BulkLink busTestLink; // the bus test since the pattern was switched on
    std::vector<uint8_t> answer; // the video transfer answered last
    unsigned busyBusTests = 0; // the next bus tests run on a busy link (kBusyBulkMbps)
    bool busyBusTest = false;  // this one does

    RequestFaults faults;
    long unplugAfterBlocks = -1; // unplug when this many more bitstream blocks have arrived

    // Given by the test bed.
    void (*unplug)(void* owner, Usb2Camera& camera) = nullptr;
    void (*reenumerate)(void* owner, Usb2Camera& camera) = nullptr; // off the bus and back
    void (*scheduleChanged)(void* pacer) = nullptr;                 // a field falls due at another time
    void* owner = nullptr;
    void* pacer = nullptr; // the camera's stream pacer
};

// False when the profile text cannot be read or lacks a section.
bool usb2CameraInit(Usb2Camera& camera, const Usb2CameraConfig& config);
// Release, vendor and product as the camera reports them now.
uint16_t usb2Release(const Usb2Camera& camera);
uint16_t usb2Vendor(const Usb2Camera& camera);
uint16_t usb2Product(const Usb2Camera& camera);
// A fresh port for the camera's next stay on the bus.
UsbdevfsPort& usb2NewPort(Usb2Camera& camera);
// Applies the FPGA's video switches to the stream and answers waiting transfers (lock held).
void usb2StreamUpdate(Usb2Camera& camera);

} // namespace w5sim
